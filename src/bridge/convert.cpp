#include "bridge/convert.h"

#include <QLocale>
#include <cmath>
#include <limits>

#include "bridge/errors.h"
#include "bridge/fields.h"

namespace vantorel {

int64_t strictInteger(std::string_view text) {
  auto fail = [&]() -> int64_t {
    throw CommandError("'" + oneLine(text) + "' is not a valid integer value");
  };
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return fail();
  // Accumulate as a negative number so that the most negative value fits.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return fail();
    const int digit = c - '0';
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return fail();
    value = value * 10 - digit;
  }
  if (!negative) {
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
    if (work[i] == decimalSeparator && i != last) continue;
    digits.push_back(work[i] == decimalSeparator ? '.' : work[i]);
  }
  if (digits.empty()) return 0.0;
  if (digits.front() == '.') digits.insert(digits.begin(), '0');
  if (digits.back() == '.') digits.push_back('0');
  const double value = std::strtod(digits.c_str(), nullptr);
  return negative ? -value : value;
}

int64_t lenientInteger(std::string_view text, char decimalSeparator, char thousandsSeparator) {
  const double value = std::trunc(lenientNumber(text, decimalSeparator, thousandsSeparator));
  if (value >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (value <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

Separators localeSeparators() {
  const QLocale locale = QLocale::system();
  Separators s;
  const QString dec = locale.decimalPoint();
  const QString group = locale.groupSeparator();
  if (dec.size() == 1 && dec[0].unicode() < 128) s.decimal = static_cast<char>(dec[0].unicode());
  if (group.size() == 1 && group[0].unicode() < 128)
    s.thousands = static_cast<char>(group[0].unicode());
  return s;
}

uint32_t colourValue(std::string_view text) {
  if (text.empty()) return 0;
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
  return red | (green << 8) | (blue << 16);
}

int64_t roundHalfEven(double value) {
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

}  // namespace vantorel
