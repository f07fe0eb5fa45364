#pragma once
// Where a text field's characters go: lines broken at paragraph ends and,
// with word wrap, at spaces; how wide and high the text is. Embedded fonts
// measure with their own layout tables; device fonts with fixed tables of
// the common faces (serif, sans, typewriter), so that the numbers do not
// depend on the fonts the machine has.

#include <cstddef>
#include <string>
#include <vector>

#include "player/display/text_format.h"

namespace vantorel::player {

class TextField;

struct TextLine {
  size_t first = 0, end = 0;  // character indices; end excludes the line break
  double width = 0;           // pixels, trailing spaces of a wrapped line left out
  double ascent = 0, descent = 0, leading = 0;
  double height() const { return ascent + descent + leading; }
};

struct TextLayout {
  std::vector<TextLine> lines;
  // Each character's advance in pixels, letter spacing and kerning in;
  // line breaks take none. What the renderer places glyphs by.
  std::vector<double> advances;
  double textWidth = 0, textHeight = 0;  // whole pixels, as scripts see them
};

// Ascent, descent and the advance of one character in pixels for a format.
struct FaceMeasure {
  double ascent = 0, descent = 0;
  double advance(char32_t c, char32_t next, bool kerning) const;
  // Set for embedded fonts; else the device table below is used.
  const void* font = nullptr;
  double scale = 0;    // pixels per glyph unit
  int deviceFace = 0;  // 0 serif, 1 sans, 2 typewriter
  double size = 12;
};

// The measure of a format's font in `field`: its embedded font when the
// field uses embedded fonts and the movie has one of that name.
FaceMeasure faceFor(TextField& field, const TextFormat& format);

// The same for text outside any field: device fonts only.
FaceMeasure deviceMeasure(const TextFormat& format);

TextLayout layoutText(TextField& field);

// Fits the field around its text when autoSize asks for it: the width
// (unless it wraps) and the height grow or shrink by the 2-pixel gutter on
// each side, keeping the left edge, the right edge or the centre.
void autoSizeField(TextField& field);

}  // namespace vantorel::player
