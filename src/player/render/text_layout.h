#pragma once
// Laying out and drawing a text field's current text: embedded glyphs or a
// device font, hard line breaks and simple word wrap.

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player/display/text_metrics.h"
#include "player/render/library.h"

namespace vantorel::player::render {

// Everything drawing a field needs, in the field's pixel units.
struct FieldLook {
  QRectF box;
  std::string text;  // UTF-8
  bool html = false, wordWrap = false, multiline = false, password = false;
  bool background = false, border = false;
  QColor backgroundColor = Qt::white, borderColor = Qt::black, color = Qt::black;
  double height = 12;  // font size in pixels
  int align = 0;       // 0 left, 1 right, 2 centre, 3 justify (drawn left without `laid`)
  double leftMargin = 0, rightMargin = 0, indent = 0, leading = 0;
  const Font* font = nullptr;  // embedded outlines, else a device font
  std::string fontName;
  bool bold = false, italic = false;
  // The editing caret and selection of a focused field, in characters of
  // the visible text; no caret when negative.
  int caret = -1;
  int selBegin = 0, selEnd = 0;
  // The characters with their formats and the lines scripts measure; when
  // given, text is drawn, and points found, where that layout puts each
  // character rather than by the simple wrap below.
  struct Laid {
    std::u32string chars;
    std::vector<TextFormat> formats;
    TextLayout layout;
    std::vector<const Font*> fonts;  // per character: embedded outlines, or none
    std::vector<QColor> colours;     // per character, the colour transform applied
    int firstLine = 0;               // the field's scroll, from 0
    double hscroll = 0;
  };
  std::shared_ptr<const Laid> laid;
};

// The visible text of a field: HTML reduced to its text with line breaks,
// passwords as asterisks.
std::u16string visibleText(const FieldLook& look);
// Splits text into lines that fit `width` by the given measure (wrapping
// at spaces; a word longer than a line is broken between characters).
std::vector<std::u16string> wrapLines(const std::u16string& text, bool wrap, double width,
                                      const std::function<double(const std::u16string&)>& measure);

// The face device text in `format` is drawn in: the standard face of its
// family (serif like Times, sans like Arial and Helvetica, typewriter like
// Courier), whose advances are the ones the layout places glyphs by, so that
// glyphs and their spacing agree; fontconfig finds the machine's face with
// those metrics. Without antialiasing (low quality) glyphs are aliased too.
QFont deviceFont(const TextFormat& format, bool antialias);

void drawField(QPainter& painter, const FieldLook& look);
// Where each character of a laid-out field's visible lines is drawn: its
// index and its pen position (left edge, baseline) in the field's pixel
// units.
std::vector<std::pair<size_t, QPointF>> characterOrigins(const FieldLook& look);
// The caret position (a character index of the visible text) nearest a
// point of the field, in the field's pixel units.
int indexAtPoint(const FieldLook& look, QPointF point);

}  // namespace vantorel::player::render
