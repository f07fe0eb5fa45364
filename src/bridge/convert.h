#pragma once
// Conversions every family shares: strict integers, lenient numbers, colour
// texts, rounding, and the list layouts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// Decimal text with an optional sign and nothing else; anything else throws
// CommandError("'<text>' is not a valid integer value").
int64_t strictInteger(std::string_view text);
// strictInteger limited to the int range (throws the same error outside it).
int strictInt(std::string_view text);

// Never fails: keeps digits and the decimal separator, a "-" anywhere makes
// it negative. `decimalSeparator` and `thousandsSeparator` come from the
// user's locale (see localeSeparators()).
double lenientNumber(std::string_view text, char decimalSeparator = '.',
                     char thousandsSeparator = ',');
// The lenient number with its fraction cut off toward zero.
int64_t lenientInteger(std::string_view text, char decimalSeparator = '.',
                       char thousandsSeparator = ',');
struct Separators {
  char decimal = '.';
  char thousands = ',';
};
Separators localeSeparators();

// "#RRGGBB" (first character ignored) -> 0x00BBGGRR; the empty text gives 0.
// Anything else throws CommandError("'<text>' is not a valid colour value").
uint32_t colourValue(std::string_view text);

// Nearest integer, halves to the even neighbour.
int64_t roundHalfEven(double value);

// Entries each followed by CR LF.
std::string lineList(const std::vector<std::string>& entries);
// Entries joined by `separator`, none after the last.
std::string separatedList(const std::vector<std::string>& entries, std::string_view separator);

// Movie paths accept "\" as a separator.
std::string slashPath(std::string_view path);

std::string boolText(bool value);  // "true" / "false"

// Text of the "ANSI" code page from a file or resource. Valid UTF-8 (the
// code page here) stays as it is; anything else was written on Windows in
// its 8-bit code page and is read as Windows-1252.
std::string ansiText(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

}  // namespace vantorel
