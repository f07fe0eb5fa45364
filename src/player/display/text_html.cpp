#include "player/display/text_html.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "player/avm1/value.h"

namespace vantorel::player {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return;
  out += avm1::utf8Encode(cp);
}

// Named and numeric character references; an unknown one stays as written.
std::string decodeEntities(const std::string& s) {
  static const std::pair<const char*, const char*> kNamed[] = {
      {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    size_t semi = s.find(';', i + 1);
    if (semi == std::string::npos || semi - i > 10) {
      out += s[i++];
      continue;
    }
    std::string name = s.substr(i + 1, semi - i - 1);
    bool done = false;
    if (name.size() > 1 && name[0] == '#') {
      bool hex = name[1] == 'x' || name[1] == 'X';
      std::string digits = name.substr(hex ? 2 : 1);
      uint32_t cp = 0;
      bool ok = !digits.empty();
      for (char c : digits) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : hex && std::isxdigit(static_cast<unsigned char>(c))
                    ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                    : -1;
        if (d < 0 || cp > 0x10ffff) {
          ok = false;
          break;
        }
        cp = cp * (hex ? 16 : 10) + uint32_t(d);
      }
      if (ok) {
        appendUtf8(out, cp);
        done = true;
      }
    } else {
      for (auto& [n, text] : kNamed) {
        if (lower(name) == n) {
          out += text;
          done = true;
          break;
        }
      }
    }
    if (done)
      i = semi + 1;
    else
      out += s[i++];
  }
  return out;
}

struct Tag {
  std::string name;  // lower case
  bool closing = false;
  std::vector<std::pair<std::string, std::string>> attributes;  // names in lower case
  bool malformed = false;
};

// Reads the inside of <...>. A value without quotes is malformed: the
// player stops reading the text there.
Tag readTag(const std::string& inside) {
  Tag t;
  size_t i = 0, n = inside.size();
  while (i < n && isSpace(inside[i])) ++i;
  if (i < n && inside[i] == '/') {
    t.closing = true;
    ++i;
  }
  size_t start = i;
  while (i < n && !isSpace(inside[i]) && inside[i] != '/') ++i;
  t.name = lower(inside.substr(start, i - start));
  while (i < n) {
    while (i < n && (isSpace(inside[i]) || inside[i] == '/')) ++i;
    if (i >= n) break;
    size_t ns = i;
    while (i < n && !isSpace(inside[i]) && inside[i] != '=') ++i;
    std::string name = lower(inside.substr(ns, i - ns));
    while (i < n && isSpace(inside[i])) ++i;
    if (i >= n || inside[i] != '=') {
      t.attributes.push_back({name, ""});
      continue;
    }
    ++i;
    while (i < n && isSpace(inside[i])) ++i;
    if (i >= n || (inside[i] != '"' && inside[i] != '\'')) {
      t.malformed = true;
      return t;
    }
    char q = inside[i++];
    size_t vs = i;
    while (i < n && inside[i] != q) ++i;
    t.attributes.push_back({name, decodeEntities(inside.substr(vs, i - vs))});
    if (i < n) ++i;
  }
  return t;
}

// "#rrggbb": the hexadecimal digits up to the first other character, kept
// to 24 bits; without "#" the colour is black.
uint32_t parseColor(const std::string& s) {
  if (s.empty() || s[0] != '#') return 0;
  uint32_t v = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) break;
    int d = std::isdigit(static_cast<unsigned char>(c))
                ? c - '0'
                : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    v = ((v << 4) | uint32_t(d)) & 0xffffff;
  }
  return v;
}

// A whole number as the player reads attribute numbers: leading digits
// with an optional sign, 0 when there are none.
double parseNumber(const std::string& s) {
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || !std::isfinite(d)) return 0;
  return std::trunc(d);
}

void applyTag(const Tag& t, TextFormat& f) {
  for (const auto& [name, value] : t.attributes) {
    if (t.name == "font") {
      if (name == "face") {
        f.font = value;
      } else if (name == "size") {
        double n = parseNumber(value);
        // "+2" and "-2" are relative to the size around.
        if (!value.empty() && (value[0] == '+' || value[0] == '-')) n += f.size.value_or(12);
        f.size = std::max(n, 0.0);
      } else if (name == "color") {
        f.color = parseColor(value);
      } else if (name == "letterspacing") {
        char* end = nullptr;
        double d = std::strtod(value.c_str(), &end);
        f.letterSpacing = (end == value.c_str() || !std::isfinite(d)) ? 0 : d;
      } else if (name == "kerning") {
        f.kerning = parseNumber(value) != 0;
      }
    } else if (t.name == "p") {
      if (name == "align") {
        std::string a = lower(value);
        for (const char* known : {"left", "right", "center", "justify"})
          if (a == known) f.align = a;
      }
    } else if (t.name == "a") {
      if (name == "href") f.url = value;
      if (name == "target") f.target = value;
    } else if (t.name == "textformat") {
      if (name == "leftmargin") f.leftMargin = std::max(parseNumber(value), 0.0);
      if (name == "rightmargin") f.rightMargin = std::max(parseNumber(value), 0.0);
      if (name == "indent") f.indent = parseNumber(value);
      if (name == "leading") f.leading = parseNumber(value);
      if (name == "blockindent") f.blockIndent = std::max(parseNumber(value), 0.0);
      if (name == "tabstops") {
        std::vector<double> stops;
        size_t at = 0;
        while (at <= value.size()) {
          size_t comma = value.find(',', at);
          if (comma == std::string::npos) comma = value.size();
          std::string item = value.substr(at, comma - at);
          if (!item.empty()) stops.push_back(parseNumber(item));
          at = comma + 1;
        }
        f.tabStops = stops;
      }
    }
  }
  if (t.name == "b") f.bold = true;
  if (t.name == "i") f.italic = true;
  if (t.name == "u") f.underline = true;
  if (t.name == "li") f.bullet = true;
}

bool knownTag(const std::string& n) {
  for (const char* k : {"p", "br", "font", "b", "i", "u", "a", "li", "textformat", "span", "img"})
    if (n == k) return true;
  return false;
}

size_t utf8Length(unsigned char lead) {
  return lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
}

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string number(const std::optional<double>& d) {
  return avm1::numberToString(d.value_or(0));
}

std::string colorText(uint32_t c) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string s = "#";
  for (int shift = 20; shift >= 0; shift -= 4) s += kHex[(c >> shift) & 0xf];
  return s;
}

// The FONT attributes in which `f` differs from `outer` (all of them when
// `outer` is null).
std::string fontAttributes(const TextFormat& f, const TextFormat* outer) {
  std::string s;
  if (!outer || outer->font != f.font) s += " FACE=\"" + escape(f.font.value_or("")) + "\"";
  if (!outer || outer->size != f.size) s += " SIZE=\"" + number(f.size) + "\"";
  if (!outer || outer->color != f.color) s += " COLOR=\"" + colorText(f.color.value_or(0)) + "\"";
  if (!outer || outer->letterSpacing != f.letterSpacing)
    s += " LETTERSPACING=\"" + number(f.letterSpacing) + "\"";
  if (!outer || outer->kerning != f.kerning)
    s += " KERNING=\"" + std::string(f.kerning.value_or(false) ? "1" : "0") + "\"";
  return s;
}

bool sameRun(const TextFormat& a, const TextFormat& b) {
  return a.font == b.font && a.size == b.size && a.color == b.color &&
         a.letterSpacing == b.letterSpacing && a.kerning == b.kerning && a.url == b.url &&
         a.target == b.target && a.bold == b.bold && a.italic == b.italic &&
         a.underline == b.underline;
}

}  // namespace

StyledText parseHtml(const std::string& html, const TextFormat& base, bool multiline,
                     bool condenseWhite, const HtmlStyles* styles) {
  StyledText out;
  struct Open {
    std::string name;
    TextFormat format;
    bool block = false, hidden = false;
  };
  std::vector<Open> open;
  TextFormat cur = base;
  // Elements of display "none" open around the text.
  int hiddenDepth = 0;
  auto styleOf = [&](const std::string& selector) -> const HtmlStyle* {
    if (!styles) return nullptr;
    auto it = styles->find(selector);
    return it == styles->end() ? nullptr : &it->second;
  };
  auto put = [&](const std::string& utf8, const TextFormat& f) {
    if (hiddenDepth > 0) return;
    for (size_t i = 0; i < utf8.size();) {
      size_t len = std::min(utf8Length(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
      out.text.append(utf8, i, len);
      out.formats.push_back(f);
      i += len;
    }
  };
  // Paragraph ends written by tags; a single-line field has none.
  auto breakLine = [&](const TextFormat& f) {
    if (multiline) put("\r", f);
  };
  size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      size_t next = html.find('<', i);
      if (next == std::string::npos) next = html.size();
      std::string raw = html.substr(i, next - i);
      i = next;
      // Text of nothing but white space between tags is dropped.
      bool blank = true;
      for (char c : raw) blank = blank && isSpace(c);
      if (blank) continue;
      std::string text = decodeEntities(raw);
      std::string cooked;
      for (size_t k = 0; k < text.size(); ++k) {
        char c = text[k];
        if (condenseWhite && isSpace(c)) {
          if (cooked.empty() || cooked.back() != ' ') cooked += ' ';
        } else if (c == '\r' || c == '\n') {
          if (c == '\r' && k + 1 < text.size() && text[k + 1] == '\n') ++k;
          cooked += '\r';
        } else {
          cooked += c;
        }
      }
      put(cooked, cur);
      continue;
    }
    size_t close = html.find('>', i);
    if (close == std::string::npos) break;
    Tag t = readTag(html.substr(i + 1, close - i - 1));
    i = close + 1;
    if (t.malformed) break;
    const HtmlStyle* tagStyle = styleOf(t.name);
    if (!knownTag(t.name) && !tagStyle) continue;
    if (t.closing) {
      for (size_t k = open.size(); k-- > 0;) {
        if (open[k].name != t.name) continue;
        TextFormat inside = cur;
        cur = open[k].format;
        bool block = open[k].block;
        for (size_t j = k; j < open.size(); ++j)
          if (open[j].hidden) --hiddenDepth;
        open.resize(k);
        if (block) breakLine(inside);
        break;
      }
      continue;
    }
    if (t.name == "br") {
      breakLine(cur);
      continue;
    }
    if (t.name == "img") continue;
    const HtmlStyle* classStyle = nullptr;
    for (const auto& [name, value] : t.attributes)
      if (name == "class") classStyle = styleOf("." + value);
    std::string display = t.name == "p" || t.name == "li" ? "block" : "inline";
    for (const HtmlStyle* s : {tagStyle, classStyle})
      if (s && s->display) display = *s->display;
    bool block = display == "block";
    if (block && multiline && !out.text.empty() && out.text.back() != '\r') put("\r", cur);
    open.push_back({t.name, cur, block, display == "none"});
    if (display == "none") ++hiddenDepth;
    applyTag(t, cur);
    // Links take the style of unvisited links too.
    const HtmlStyle* linkStyle = t.name == "a" ? styleOf("a:link") : nullptr;
    for (const HtmlStyle* s : {tagStyle, linkStyle, classStyle})
      if (s) cur.apply(s->format);
  }
  return out;
}

std::string writeHtml(const std::string& text, const std::vector<TextFormat>& formats) {
  std::string out;
  size_t n = std::min(formats.size(), text.size());
  if (text.empty() || formats.empty()) return out;
  // Byte offsets of the characters.
  std::vector<size_t> at;
  for (size_t b = 0; b < text.size() && at.size() < n;
       b += std::min(utf8Length(static_cast<unsigned char>(text[b])), text.size() - b))
    at.push_back(b);
  n = at.size();
  at.push_back(text.size());
  size_t start = 0;
  while (start < n) {
    size_t end = start;
    while (end < n && text[at[end]] != '\r') ++end;
    const TextFormat& pf = formats[start];
    std::string block;
    auto blockAttr = [&](const char* name, const std::optional<double>& v) {
      if (v && *v != 0) block += std::string(" ") + name + "=\"" + number(v) + "\"";
    };
    blockAttr("LEFTMARGIN", pf.leftMargin);
    blockAttr("RIGHTMARGIN", pf.rightMargin);
    blockAttr("INDENT", pf.indent);
    blockAttr("LEADING", pf.leading);
    blockAttr("BLOCKINDENT", pf.blockIndent);
    if (pf.tabStops && !pf.tabStops->empty()) {
      block += " TABSTOPS=\"";
      for (size_t k = 0; k < pf.tabStops->size(); ++k)
        block += (k ? "," : "") + avm1::numberToString((*pf.tabStops)[k]);
      block += "\"";
    }
    if (!block.empty()) out += "<TEXTFORMAT" + block + ">";
    bool bullet = pf.bullet.value_or(false);
    std::string align = pf.align.value_or("left");
    for (char& c : align) c = char(std::toupper(static_cast<unsigned char>(c)));
    out += bullet ? "<LI>" : "<P ALIGN=\"" + align + "\">";
    out += "<FONT" + fontAttributes(pf, nullptr) + ">";
    for (size_t k = start; k < end;) {
      size_t r = k;
      while (r < end && sameRun(formats[r], formats[k])) ++r;
      const TextFormat& f = formats[k];
      std::string inner = fontAttributes(f, &pf);
      std::string opens, closes;
      if (!inner.empty()) {
        opens += "<FONT" + inner + ">";
        closes = "</FONT>" + closes;
      }
      if (f.url && !f.url->empty()) {
        opens +=
            "<A HREF=\"" + escape(*f.url) + "\" TARGET=\"" + escape(f.target.value_or("")) + "\">";
        closes = "</A>" + closes;
      }
      if (f.bold.value_or(false)) {
        opens += "<B>";
        closes = "</B>" + closes;
      }
      if (f.italic.value_or(false)) {
        opens += "<I>";
        closes = "</I>" + closes;
      }
      if (f.underline.value_or(false)) {
        opens += "<U>";
        closes = "</U>" + closes;
      }
      out += opens + escape(text.substr(at[k], at[r] - at[k])) + closes;
      k = r;
    }
    out += "</FONT>";
    out += bullet ? "</LI>" : "</P>";
    if (!block.empty()) out += "</TEXTFORMAT>";
    start = end + 1;
  }
  return out;
}

std::string lastParagraphAlign(const StyledText& styled) {
  if (styled.formats.empty()) return "left";
  return styled.formats.back().align.value_or("left");
}

}  // namespace vantorel::player
