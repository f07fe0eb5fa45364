#pragma once
// The HTML subset text fields read and write: paragraphs, line breaks,
// fonts, bold, italic, underline, links, list items and paragraph
// formatting, turned into characters each with its own format, and
// written back in the player's own spelling.

#include <string>
#include <vector>

#include "player/display/text_css.h"
#include "player/display/text_format.h"

namespace vantorel::player {

struct StyledText {
  std::string text;                 // UTF-8, paragraphs ended by "\r"
  std::vector<TextFormat> formats;  // one per character
};

// Reads `html` with `base` as the format outside every tag. A single-line
// field drops the break after its last paragraph; condenseWhite folds
// runs of white space (line ends included) into one space. With a style
// sheet's styles, each element takes the style of its tag and then that of
// its class attribute (".name"), tags the sheet names are read like the
// known ones, and an element's display makes it a paragraph of its own
// (block), part of the one around (inline) or hidden (none).
StyledText parseHtml(const std::string& html, const TextFormat& base, bool multiline,
                     bool condenseWhite, const HtmlStyles* styles = nullptr);

// Writes characters and their formats back as HTML: one <P> (or <LI>)
// per paragraph, inside <TEXTFORMAT> when it has margins, indents,
// leading or tab stops, with the first character's font around it and
// each differing run's own tags inside.
std::string writeHtml(const std::string& text, const std::vector<TextFormat>& formats);

// The paragraph alignment the last paragraph of `styled` has ("left" when
// there is no text).
std::string lastParagraphAlign(const StyledText& styled);

}  // namespace vantorel::player
