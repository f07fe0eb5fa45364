/*
 * Matches file names against Windows-style masks and splits paths into a folder prefix and a last
 * part, working only on the text given and never on the file system. Matching compares A-Z without
 * case, steps "?" over whole UTF-8 characters and handles "*" with a single backtrack point.
 */
#include "platform/files/path_match.h"

namespace vantorel::files {
namespace {

char foldAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Bytes of the UTF-8 character starting at `at` (1 for stray bytes).
size_t charLength(std::string_view s, size_t at) {
  // The lead byte gives the expected length; the loop then counts only the continuation bytes
  // actually present, so a cut-off or stray sequence at the end gives fewer bytes and never reads
  // past the string.
  const auto lead = static_cast<unsigned char>(s[at]);
  size_t n = 1;
  if (lead >= 0xF0)
    n = 4;
  else if (lead >= 0xE0)
    n = 3;
  else if (lead >= 0xC0)
    n = 2;
  size_t have = 1;
  while (have < n && at + have < s.size() &&
         (static_cast<unsigned char>(s[at + have]) & 0xC0) == 0x80)
    ++have;
  return have;
}

}  // namespace

bool hasWildcards(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

bool matchesMask(std::string_view name, std::string_view mask) {
  if (mask == "*.*" || mask == "*") return true;
  // Iterative glob with one backtrack point: linear in practice, never
  // exponential however many "*" the mask holds.
  size_t n = 0, m = 0;
  size_t starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      // A star records where it sits and the name position it started at; a later mismatch comes
      // back here and lets the star swallow one more character.
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && mask[m] == '?') {
      n += charLength(name, n);
      ++m;
    } else if (m < mask.size() && foldAscii(mask[m]) == foldAscii(name[n])) {
      ++n;
      ++m;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      starName += charLength(name, starName);
      n = starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

std::pair<std::string, std::string> splitLastPart(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string(), std::string(path)};
  return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

std::string folderPrefix(std::string_view folder) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  return out;
}

}  // namespace vantorel::files
