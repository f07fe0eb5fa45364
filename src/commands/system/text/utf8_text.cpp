/*
 * Repairs UTF-8 and does case-insensitive search and replace on it. decodeUtf8 reads each sequence
 * with readSequence, joins surrogate pairs encoded as separate three-byte sequences, replaces
 * anything malformed or unpaired with U+FFFD, and re-encodes with appendUtf8. The search functions
 * decode the repaired text to code points, upper-case both sides one code point at a time and
 * compare there, so matching is by code point, not by byte.
 */
#include "commands/system/text/utf8_text.h"

#include <QChar>
#include <QString>

namespace vantorel::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // Two bytes for U+0080 to U+07FF: 0xE9 gives C3 A9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// One sequence at `at`: its value (surrogates included) and length; a
// malformed or overlong sequence gives kReplacement with length 1.
std::pair<char32_t, size_t> readSequence(std::string_view s, size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  if (lead < 0x80) return {lead, 1};
  size_t length;
  char32_t value;
  char32_t minimum;
  // C0 and C1 are left out since they can only start overlong forms; leads above F4 would exceed
  // U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return {kReplacement, 1};
  }
  if (at + length > s.size()) return {kReplacement, 1};
  for (size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(s[at + i]);
    if ((c & 0xC0) != 0x80) return {kReplacement, 1};
    value = (value << 6) | (c & 0x3F);
  }
  // The minimum catches overlong forms the lead allows: E0 82 A9 gives 0xA9, below 0x800, so one
  // replacement, and the two continuation bytes then give one replacement each.
  if (value < minimum || value > 0x10FFFF) return {kReplacement, 1};
  return {value, length};
}

bool isHighSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

std::u32string codePoints(std::string_view text) {
  const std::string decoded = decodeUtf8(text);
  std::u32string out;
  out.reserve(decoded.size());
  for (size_t i = 0; i < decoded.size();) {
    const auto [c, n] = readSequence(decoded, i);
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string utf8(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) appendUtf8(out, c);
  return out;
}

// Simple (one-to-one) upper-casing keeps positions aligned with the source.
std::u32string upper(const std::u32string& text) {
  std::u32string out(text);
  for (char32_t& c : out) c = QChar::toUpper(c);
  return out;
}

}  // namespace

std::string decodeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    auto [c, n] = readSequence(bytes, i);
    i += n;
    if (isHighSurrogate(c)) {
      if (i < bytes.size()) {
        const auto [low, m] = readSequence(bytes, i);
        if (isLowSurrogate(low)) {
          // ED A0 BD ED B8 80 reads as D83D and DE00, giving 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600, written as four bytes.
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          i += m;
        } else {
          // Only the high surrogate is replaced; i is not advanced, so the following sequence is
          // read again on its own.
          c = kReplacement;
        }
      } else {
        c = kReplacement;
      }
    } else if (isLowSurrogate(c)) {
      c = kReplacement;
    }
    appendUtf8(out, c);
  }
  return out;
}

std::string replaceAllIgnoreCase(std::string_view source, std::string_view find,
                                 std::string_view replacement) {
  // An empty text to find returns the source as it is, without UTF-8 repair.
  if (find.empty()) return std::string(source);
  const std::u32string text = codePoints(source);
  const std::u32string upperText = upper(text);
  const std::u32string upperFind = upper(codePoints(find));
  const std::u32string with = codePoints(replacement);
  std::u32string out;
  out.reserve(text.size());
  size_t i = 0;
  // upper() maps one code point to one, so text and upperText have the same length and i indexes
  // both.
  while (i < text.size()) {
    if (upperText.compare(i, upperFind.size(), upperFind) == 0 &&
        i + upperFind.size() <= text.size()) {
      out += with;
      i += upperFind.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  return utf8(out);
}

int64_t positionIgnoreCase(std::string_view text, std::string_view find) {
  if (find.empty()) return 0;
  const std::u32string source = codePoints(text);
  // Searched in upper-cased code points; the index found is then turned into UTF-16 units.
  const size_t at = upper(source).find(upper(codePoints(find)));
  if (at == std::u32string::npos) return 0;
  int64_t units = 0;
  // Code points past U+FFFF count as two units: in U+1F600 followed by "ab", finding "a" gives
  // index 1, two units, so 3.
  for (size_t i = 0; i < at; ++i) units += source[i] > 0xFFFF ? 2 : 1;
  return units + 1;
}

}  // namespace vantorel::text
