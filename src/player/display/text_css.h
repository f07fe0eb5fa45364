#pragma once
// The style sheets text fields take: CSS text read into rules the way the
// player reads it, and a style (property names in their script spelling,
// fontSize rather than font-size) turned into a character format.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "player/display/text_format.h"

namespace vantorel::player {

struct CssRule {
  std::string selector;
  // Property names as scripts see them ("font-size" becomes "fontSize"),
  // in the order written.
  std::vector<std::pair<std::string, std::string>> properties;
};

// Reads a whole style sheet; nothing when any part of it is malformed (a
// selector with a space in it, a property without a colon, a value that
// runs to the end), so that a bad sheet changes nothing.
std::optional<std::vector<CssRule>> parseCss(const std::string& css);

// "font-size" -> "fontSize": each hyphen dropped and the character after
// it written in capitals.
std::string cssScriptName(const std::string& cssName);

// The format a style gives its text: only the properties the player knows
// (color, display, fontFamily, fontSize, fontStyle, fontWeight, kerning,
// leading, letterSpacing, marginLeft, marginRight, textAlign,
// textDecoration, textIndent) with values it understands; every other
// attribute stays unset.
TextFormat cssStyleFormat(const std::vector<std::pair<std::string, std::string>>& style);

// What a field's HTML is formatted with: the styles of a sheet by
// selector ("p", "a:link", ".note"), each with its display ("block",
// "inline" or "none") when the style gives one.
struct HtmlStyle {
  TextFormat format;
  std::optional<std::string> display;
};
using HtmlStyles = std::map<std::string, HtmlStyle>;

// The styles of a TextField.StyleSheet object as they are now: the
// formats its transform made, tag selectors matched without regard to case.
HtmlStyles sheetStyles(avm1::Vm& vm, avm1::Object* sheet);

}  // namespace vantorel::player
