#pragma once
// Character formatting of text fields as scripts see it through TextFormat:
// every attribute may be unset (null), which in a query over several
// characters means they differ.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/avm1/object.h"

namespace vantorel::player {

struct TextFormat {
  std::optional<std::string> font, url, target, align;
  std::optional<double> size, leftMargin, rightMargin, indent, leading, blockIndent;
  std::optional<double> letterSpacing;
  std::optional<uint32_t> color;
  std::optional<bool> bold, italic, underline, bullet, kerning;
  std::optional<std::vector<double>> tabStops;
  std::string display = "block";

  // What a text field starts with when the movie says nothing else.
  static TextFormat fieldDefaults();
  // Takes over the attributes `other` sets.
  void apply(const TextFormat& other);
  // Unsets the attributes in which `other` differs.
  void keepCommon(const TextFormat& other);
  bool operator==(const TextFormat&) const = default;
};

// The TextFormat a script object carries; null for other objects.
TextFormat* textFormatOf(avm1::Object* o);
// A new TextFormat script object holding `format`.
avm1::Object* makeTextFormatObject(avm1::Vm& vm, const TextFormat& format);

}  // namespace vantorel::player
