#include "player/avm1/value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantorel::player::avm1 {

std::string numberToString(double n) {
  if (std::isnan(n)) return "NaN";
  if (std::isinf(n)) return n > 0 ? "Infinity" : "-Infinity";
  if (n == 0) return "0";
  if (n >= -2147483648.0 && n <= 2147483647.0 && n == std::floor(n)) {
    return std::to_string(int64_t(n));
  }
  // Fifteen significant digits, then the player's choice between plain
  // and exponent notation.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", n);
  std::string s(buf);
  bool negative = s[0] == '-';
  if (negative) s.erase(0, 1);
  size_t e = s.find('e');
  int exponent = std::atoi(s.c_str() + e + 1);
  std::string digits;
  for (size_t i = 0; i < e; ++i)
    if (s[i] != '.') digits += s[i];
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = negative ? "-" : "";
  if (exponent >= 15 || exponent < -5) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent >= 0 ? "e+" : "e-";
    out += std::to_string(std::abs(exponent));
  } else if (exponent < 0) {
    out += "0." + std::string(size_t(-exponent - 1), '0') + digits;
  } else {
    if (digits.size() <= size_t(exponent) + 1) {
      out += digits + std::string(size_t(exponent) + 1 - digits.size(), '0');
    } else {
      out += digits.substr(0, size_t(exponent) + 1) + "." + digits.substr(size_t(exponent) + 1);
    }
  }
  return out;
}

std::string numberToStringRadix(double n, int radix) {
  if (radix == 10 || radix < 2 || radix > 36) return numberToString(n);
  if (std::isnan(n)) return "NaN";
  if (std::isinf(n)) return n > 0 ? "Infinity" : "-Infinity";
  int64_t v = int64_t(toInt32(n));
  bool neg = v < 0;
  uint64_t u = uint64_t(neg ? -v : v);
  std::string out;
  do {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[u % uint64_t(radix)]);
    u /= uint64_t(radix);
  } while (u);
  if (neg) out.insert(out.begin(), '-');
  return out;
}

static bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

double stringToNumber(const std::string& str, int version) {
  const char* p = str.c_str();
  const char* end = p + str.size();
  while (p < end && isSpace(*p)) ++p;
  if (p == end) return std::nan("");
  // Hexadecimal: "0x1F", with an optional sign in front for SWF 6+.
  {
    const char* q = p;
    bool neg = false;
    if (version >= 6 && (*q == '-' || *q == '+')) {
      neg = *q == '-';
      ++q;
    }
    if (end - q >= 2 && q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) {
      q += 2;
      if (q == end) return std::nan("");
      uint32_t v = 0;
      for (; q < end; ++q) {
        int d;
        if (*q >= '0' && *q <= '9')
          d = *q - '0';
        else if (*q >= 'a' && *q <= 'f')
          d = *q - 'a' + 10;
        else if (*q >= 'A' && *q <= 'F')
          d = *q - 'A' + 10;
        else
          return std::nan("");
        v = (v << 4) | uint32_t(d);
      }
      double r = double(int32_t(v));
      return neg ? -r : r;
    }
  }
  const char* q = p;
  if (*q == '-' || *q == '+') ++q;
  bool any = false;
  while (q < end && *q >= '0' && *q <= '9') ++q, any = true;
  if (q < end && *q == '.') {
    ++q;
    while (q < end && *q >= '0' && *q <= '9') ++q, any = true;
  }
  if (!any) {
    // "Infinity" is not read by the player; only digits count.
    return std::nan("");
  }
  if (q < end && (*q == 'e' || *q == 'E')) {
    const char* r = q + 1;
    if (r < end && (*r == '-' || *r == '+')) ++r;
    bool expDigits = false;
    while (r < end && *r >= '0' && *r <= '9') ++r, expDigits = true;
    if (expDigits) q = r;
  }
  const char* tail = q;
  while (tail < end && isSpace(*tail)) ++tail;
  if (tail != end) return std::nan("");
  return std::strtod(std::string(p, q).c_str(), nullptr);
}

double stringToNumberSwf4(const std::string& str) {
  const char* p = str.c_str();
  while (isSpace(*p)) ++p;
  char* endp = nullptr;
  // Only decimal notation counts; hex prefixes stop at the "x".
  const char* q = p;
  if (*q == '-' || *q == '+') ++q;
  if (!(*q >= '0' && *q <= '9') && !(*q == '.' && q[1] >= '0' && q[1] <= '9')) return 0;
  std::string digits;
  const char* r = p;
  if (*r == '-' || *r == '+') digits += *r++;
  while (*r >= '0' && *r <= '9') digits += *r++;
  if (*r == '.') {
    digits += *r++;
    while (*r >= '0' && *r <= '9') digits += *r++;
  }
  if (*r == 'e' || *r == 'E') {
    std::string exp(1, *r);
    const char* s = r + 1;
    if (*s == '-' || *s == '+') exp += *s++;
    if (*s >= '0' && *s <= '9') {
      while (*s >= '0' && *s <= '9') exp += *s++;
      digits += exp;
    }
  }
  double v = std::strtod(digits.c_str(), &endp);
  return v;
}

int32_t toInt32(double d) {
  if (!std::isfinite(d)) return 0;
  d = std::trunc(d);
  double m = std::fmod(d, 4294967296.0);
  if (m < 0) m += 4294967296.0;
  uint32_t u = uint32_t(m);
  return int32_t(u);
}

}  // namespace vantorel::player::avm1
