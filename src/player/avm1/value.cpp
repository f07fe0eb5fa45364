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
  if (std::isnan(n)) {
    // The player makes NaN the smallest 32-bit integer and negates it,
    // which overflows: every remainder is zero or negative and its digit
    // comes out at or below '0'.
    int64_t v = -2147483648LL;
    std::string out;
    do {
      int64_t q = v / radix;
      out.insert(out.begin(), char('0' + (v - q * radix)));
      v = q;
    } while (v);
    return "-" + out;
  }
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
  if (version >= 6) {
    // Hexadecimal and octal forms count only from the first character: a
    // blank or a sign before "0x" makes the string no number, one before a
    // leading zero makes it decimal. The hexadecimal digits may carry a
    // sign of their own ("0x-10" is -16); both forms wrap to 32 bits.
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      const char* q = p + 2;
      bool neg = false;
      if (q < end && (*q == '-' || *q == '+')) neg = *q++ == '-';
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
    const char* q = p;
    bool neg = false;
    if (q < end && (*q == '-' || *q == '+')) neg = *q++ == '-';
    if (end - q >= 2 && q[0] == '0') {
      const char* o = q + 1;
      while (o < end && *o >= '0' && *o <= '7') ++o;
      if (o == end) {
        uint32_t v = 0;
        for (const char* d = q + 1; d < end; ++d) v = (v << 3) | uint32_t(*d - '0');
        double r = double(int32_t(v));
        return neg ? -r : r;
      }
    }
  }
  while (p < end && isSpace(*p)) ++p;
  if (p == end) return std::nan("");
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
    if (expDigits) {
      q = r;
    } else if (r == end) {
      // An "e" that ends the text, alone or with a sign, is read as no
      // exponent ("2e" and "2e-" are 2).
      return std::strtod(std::string(p, q).c_str(), nullptr);
    }
  }
  // Leading white space is skipped, trailing white space is not.
  if (q != end) return std::nan("");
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

namespace vantorel::player::avm1 {

std::u16string toUtf16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t n = 1;
    auto cont = [&](size_t k) {
      return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
    };
    if (c >= 0xf0 && c < 0xf8 && cont(1) && cont(2) && cont(3)) {
      cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3fu) << 12) | ((s[i + 2] & 0x3fu) << 6) |
           (s[i + 3] & 0x3fu);
      n = 4;
    } else if (c >= 0xe0 && c < 0xf0 && cont(1) && cont(2)) {
      cp = ((c & 0xfu) << 12) | ((s[i + 1] & 0x3fu) << 6) | (s[i + 2] & 0x3fu);
      n = 3;
    } else if (c >= 0xc0 && c < 0xe0 && cont(1)) {
      cp = ((c & 0x1fu) << 6) | (s[i + 1] & 0x3fu);
      n = 2;
    }
    if (cp > 0x10ffff) cp = 0xfffd;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xd800 + (cp >> 10)));
      out.push_back(char16_t(0xdc00 + (cp & 0x3ff)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += n;
  }
  return out;
}

std::string utf8Encode(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xc0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += char(0xe0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3f));
    out += char(0x80 | (cp & 0x3f));
  } else {
    out += char(0xf0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3f));
    out += char(0x80 | ((cp >> 6) & 0x3f));
    out += char(0x80 | (cp & 0x3f));
  }
  return out;
}

std::string fromUtf16(const std::u16string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < s.size() && s[i + 1] >= 0xdc00 &&
        s[i + 1] <= 0xdfff) {
      cp = 0x10000 + ((cp - 0xd800) << 10) + (s[i + 1] - 0xdc00);
      ++i;
    }
    // A lone half of a pair keeps its own three-byte form, so that cutting
    // a string and joining the pieces gives the character back.
    out += utf8Encode(cp);
  }
  return out;
}

size_t utf16Length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    // Characters beyond the first plane take a pair of units; the decoder
    // says how stray bytes count.
    if (c >= 0xf0) return toUtf16(s).size();
    if ((c & 0xc0) != 0x80) ++n;
  }
  return n;
}

}  // namespace vantorel::player::avm1
