/*
 * Turns parameter texts into numbers, colours and strings for the command handlers, and turns
 * lists back into text. The strict parsers throw CommandError quoting the offending text through
 * oneLine, while the lenient parsers never fail and fall back to zero. Integer results near the
 * int64 limits are clamped instead of overflowing. ansiText calls isValidUtf8 to decide whether
 * bytes are kept as they are or re-encoded from the 8-bit code page.
 */
#include "bridge/convert.h"

#include <QLocale>
#include <cmath>
#include <limits>

#include "bridge/errors.h"
#include "bridge/fields.h"

namespace vantorel {

int64_t strictInteger(std::string_view text) {
  // Declared to return int64_t only so each failing branch can be written as return fail(); it
  // always throws.
  auto fail = [&]() -> int64_t {
    throw CommandError("'" + oneLine(text) + "' is not a valid integer value");
  };
  size_t i = 0;
  bool negative = false;
  // At most one leading sign is taken; the empty text, "+" alone and "-" alone all fail at the
  // next check.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return fail();
  // Accumulate as a negative number so that the most negative value fits.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return fail();
    const int digit = c - '0';
    // Overflow test before the multiply. Integer division truncates toward zero, which is a
    // ceiling for negatives, so value * 10 - digit stays at or above the minimum exactly when this
    // test passes.
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return fail();
    value = value * 10 - digit;
  }
  if (!negative) {
    // Only the minimum has no positive counterpart, so "9223372036854775808" without a minus fails
    // here while "-9223372036854775808" is accepted.
    if (value == std::numeric_limits<int64_t>::min()) return fail();
    value = -value;
  }
  return value;
}

int strictInt(std::string_view text) {
  const int64_t value = strictInteger(text);
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    throw CommandError("'" + oneLine(text) + "' is not a valid integer value");
  return static_cast<int>(value);
}

double lenientNumber(std::string_view text, char decimalSeparator, char thousandsSeparator) {
  std::string work;
  work.reserve(text.size());
  bool negative = false;
  for (char c : text) {
    // Both separators become the decimal one, so with the defaults "1,234.5" turns into "1.234.5";
    // every other character, letters and blanks included, is dropped.
    if (c == thousandsSeparator) c = decimalSeparator;
    if (c == '-') {
      negative = true;
      continue;
    }
    if ((c >= '0' && c <= '9') || c == decimalSeparator) work.push_back(c);
  }
  // Only the last decimal separator counts.
  const size_t last = work.rfind(decimalSeparator);
  std::string digits;
  for (size_t i = 0; i < work.size(); ++i) {
    // Earlier separators are skipped: "1.234.5" becomes "1234.5" and gives 1234.5, while "12,5"
    // becomes "12.5".
    if (work[i] == decimalSeparator && i != last) continue;
    digits.push_back(work[i] == decimalSeparator ? '.' : work[i]);
  }
  if (digits.empty()) return 0.0;
  // A bare separator at either end is padded, so ".5" reads as 0.5 and "5." reads as 5.0.
  if (digits.front() == '.') digits.insert(digits.begin(), '0');
  if (digits.back() == '.') digits.push_back('0');
  const double value = std::strtod(digits.c_str(), nullptr);
  return negative ? -value : value;
}

int64_t lenientInteger(std::string_view text, char decimalSeparator, char thousandsSeparator) {
  const double value = std::trunc(lenientNumber(text, decimalSeparator, thousandsSeparator));
  // 9.2e18 lies just under 2^63, so the cast below stays in range; larger magnitudes, an infinite
  // strtod result included, clamp to the int64 limits.
  if (value >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (value <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

Separators localeSeparators() {
  const QLocale locale = QLocale::system();
  Separators s;
  const QString dec = locale.decimalPoint();
  const QString group = locale.groupSeparator();
  // Only a single ASCII character fits the char fields; a longer or non-ASCII separator leaves the
  // default in place.
  if (dec.size() == 1 && dec[0].unicode() < 128) s.decimal = static_cast<char>(dec[0].unicode());
  if (group.size() == 1 && group[0].unicode() < 128)
    s.thousands = static_cast<char>(group[0].unicode());
  return s;
}

uint32_t colourValue(std::string_view text) {
  if (text.empty()) return 0;
  // Reads two hex digits at the given offset; a position past the end reads as NUL and throws, so
  // "#FFF" fails at green.
  auto hex = [&](size_t at) -> uint32_t {
    uint32_t v = 0;
    for (size_t i = at; i < at + 2; ++i) {
      const char c = i < text.size() ? text[i] : '\0';
      uint32_t d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else throw CommandError("'" + oneLine(text) + "' is not a valid colour value");
      v = v * 16 + d;
    }
    return v;
  };
  const uint32_t red = hex(1), green = hex(3), blue = hex(5);
  // Red goes to the low byte: "#FF8000" gives 0xFF | 0x80 << 8 | 0 << 16 = 0x000080FF.
  return red | (green << 8) | (blue << 16);
}

int64_t roundHalfEven(double value) {
  // NaN has no integer value and maps to 0, and the bounds keep the cast in range; otherwise 2.5
  // gives 2 and 3.5 gives 4.
  if (std::isnan(value)) return 0;
  if (value >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (value <= -9.2e18) return std::numeric_limits<int64_t>::min();
  // The default floating-point rounding mode rounds halves to even.
  return static_cast<int64_t>(std::nearbyint(value));
}

std::string lineList(const std::vector<std::string>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += e;
    // An empty list gives the empty text; a non-empty one always ends with CR LF.
    out += "\r\n";
  }
  return out;
}

std::string separatedList(const std::vector<std::string>& entries, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += separator;
    out += entries[i];
  }
  return out;
}

std::string slashPath(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string boolText(bool value) { return value ? "true" : "false"; }

bool isValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    int length;
    uint32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07;
    } else {
      return false;  // a continuation byte, an overlong lead (C0, C1) or past U+10FFFF
    }
    // Checked before the loop so continuation bytes are never read past the end of the input.
    if (bytes.size() - i < static_cast<size_t>(length)) return false;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms and invalid values: E0 80 80 decodes to 0, below 0x800; ED A0 80
    // decodes to 0xD800, a surrogate; F4 90 80 80 decodes to 0x110000, past the limit.
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
      return false;
    i += static_cast<size_t>(length);
  }
  return true;
}

std::string ansiText(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  // Windows-1252 where it differs from Latin-1 (0x80 to 0x9F); the five
  // bytes it leaves free stay the C1 controls of the same number, as
  // Windows reads them.
  static constexpr uint16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes outside 0x80 to 0x9F keep their own value as the code point; every table entry is
    // below 0x10000, so three output bytes always suffice.
    const uint32_t code = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b;
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      // Two-byte form: byte 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

}  // namespace vantorel
