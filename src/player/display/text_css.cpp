#include "player/display/text_css.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace vantorel::player {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The number a value starts with ("12px" is 12); units are not read, so
// pixels and points are the same.
std::optional<double> leadingNumber(const std::string& value) {
  std::string s = trim(value);
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<bool> keyword(const std::string& value, const char* no, const char* yes) {
  std::string s = lower(trim(value));
  if (s == yes) return true;
  if (s == no) return false;
  return std::nullopt;
}

// "#rrggbb" only: colour names are not understood.
std::optional<uint32_t> hexColor(const std::string& value) {
  std::string s = trim(value);
  if (s.size() < 2 || s[0] != '#') return std::nullopt;
  uint32_t v = 0;
  size_t digits = 0;
  for (size_t i = 1; i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])); ++i) {
    char c = s[i];
    int d = std::isdigit(static_cast<unsigned char>(c))
                ? c - '0'
                : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    v = ((v << 4) | uint32_t(d)) & 0xffffff;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return v;
}

// The first face of a comma-separated list; the generic families stand
// for the player's device fonts.
std::string firstFamily(const std::string& value) {
  std::string first = trim(value.substr(0, value.find(',')));
  if (first.size() >= 2 && (first.front() == '"' || first.front() == '\'') &&
      first.back() == first.front())
    first = first.substr(1, first.size() - 2);
  std::string l = lower(first);
  if (l == "mono") return "_typewriter";
  if (l == "sans-serif") return "_sans";
  if (l == "serif") return "_serif";
  return first;
}

}  // namespace

std::string cssScriptName(const std::string& cssName) {
  std::string out;
  for (size_t i = 0; i < cssName.size(); ++i) {
    if (cssName[i] != '-') {
      out += cssName[i];
    } else if (i + 1 < cssName.size()) {
      out += char(std::toupper(static_cast<unsigned char>(cssName[++i])));
    }
  }
  return out;
}

std::optional<std::vector<CssRule>> parseCss(const std::string& css) {
  std::vector<CssRule> rules;
  size_t i = 0, n = css.size();
  // White space and comments between the parts of a rule.
  auto skip = [&]() {
    for (;;) {
      while (i < n && isSpace(css[i])) ++i;
      if (i + 1 < n && css[i] == '/' && css[i + 1] == '*') {
        size_t close = css.find("*/", i + 2);
        i = close == std::string::npos ? n : close + 2;
        continue;
      }
      return;
    }
  };
  skip();
  while (i < n) {
    // Selectors: names without spaces, separated by commas, before "{".
    std::vector<std::string> selectors;
    for (;;) {
      skip();
      size_t start = i;
      while (i < n && !isSpace(css[i]) && css[i] != ',' && css[i] != '{') ++i;
      if (i == start) return std::nullopt;
      selectors.push_back(css.substr(start, i - start));
      skip();
      if (i >= n) return std::nullopt;
      if (css[i] == '{') {
        ++i;
        break;
      }
      if (css[i] != ',') return std::nullopt;
      ++i;
    }
    // Declarations: a name up to ":" and a value up to ";" or "}"; a block
    // the text ends in is closed there, but not in the middle of one.
    std::vector<std::pair<std::string, std::string>> properties;
    for (;;) {
      skip();
      if (i >= n) break;
      if (css[i] == '}') {
        ++i;
        break;
      }
      size_t colon = css.find(':', i);
      if (colon == std::string::npos) return std::nullopt;
      std::string name = css.substr(i, colon - i);
      // Spaces may follow a name but not split it.
      size_t firstSpace = 0;
      while (firstSpace < name.size() && !isSpace(name[firstSpace])) ++firstSpace;
      for (size_t k = firstSpace; k < name.size(); ++k)
        if (!isSpace(name[k])) return std::nullopt;
      i = colon + 1;
      while (i < n && isSpace(css[i])) ++i;
      size_t valueStart = i;
      while (i < n && css[i] != ';' && css[i] != '}') ++i;
      if (i >= n) return std::nullopt;
      std::string value = css.substr(valueStart, i - valueStart);
      bool closes = css[i] == '}';
      ++i;
      if (!name.empty()) properties.emplace_back(cssScriptName(name), value);
      if (closes) break;
    }
    for (const std::string& s : selectors) rules.push_back({s, properties});
    skip();
  }
  return rules;
}

TextFormat cssStyleFormat(const std::vector<std::pair<std::string, std::string>>& style) {
  TextFormat f;
  for (const auto& [name, value] : style) {
    if (name == "color") {
      if (auto c = hexColor(value)) f.color = *c;
    } else if (name == "display") {
      std::string d = lower(trim(value));
      if (d == "block" || d == "inline" || d == "none") f.display = d;
    } else if (name == "fontFamily") {
      std::string face = firstFamily(value);
      if (!face.empty()) f.font = face;
    } else if (name == "fontSize") {
      if (auto d = leadingNumber(value)) f.size = std::max(*d, 0.0);
    } else if (name == "fontStyle") {
      if (auto b = keyword(value, "normal", "italic")) f.italic = *b;
    } else if (name == "fontWeight") {
      if (auto b = keyword(value, "normal", "bold")) f.bold = *b;
    } else if (name == "kerning") {
      if (auto b = keyword(value, "false", "true")) f.kerning = *b;
    } else if (name == "leading") {
      if (auto d = leadingNumber(value)) f.leading = *d;
    } else if (name == "letterSpacing") {
      if (auto d = leadingNumber(value)) f.letterSpacing = *d;
    } else if (name == "marginLeft") {
      if (auto d = leadingNumber(value)) f.leftMargin = std::max(*d, 0.0);
    } else if (name == "marginRight") {
      if (auto d = leadingNumber(value)) f.rightMargin = std::max(*d, 0.0);
    } else if (name == "textAlign") {
      std::string a = lower(trim(value));
      for (const char* known : {"left", "center", "right", "justify"})
        if (a == known) f.align = a;
    } else if (name == "textDecoration") {
      if (auto b = keyword(value, "none", "underline")) f.underline = *b;
    } else if (name == "textIndent") {
      if (auto d = leadingNumber(value)) f.indent = *d;
    }
  }
  return f;
}

}  // namespace vantorel::player
