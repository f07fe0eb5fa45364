#include "player/display/text_metrics.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <unordered_map>

#include "player/display/display_object.h"

namespace vantorel::player {

namespace {

// Advances per 1000 units of the em for the printable ASCII characters
// (space to tilde) of the standard serif and sans faces; the typewriter
// face is 600 throughout.
constexpr short kSerif[95] = {
    250, 333, 408, 500, 500, 833, 778, 180, 333, 333, 500, 564, 250, 333, 250, 278, 500, 500, 500,
    500, 500, 500, 500, 500, 500, 500, 278, 278, 564, 564, 564, 444, 921, 722, 667, 667, 722, 611,
    556, 722, 722, 333, 389, 722, 611, 889, 722, 722, 556, 722, 667, 556, 611, 722, 722, 944, 722,
    722, 611, 333, 278, 333, 469, 500, 333, 444, 500, 444, 500, 444, 333, 500, 500, 278, 278, 500,
    278, 778, 500, 500, 500, 500, 333, 389, 278, 500, 500, 722, 500, 500, 444, 480, 200, 480, 541};
constexpr short kSans[95] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333,  278, 278, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667,
    611, 778, 722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667,  611, 722, 667, 944, 667,
    667, 611, 278, 278, 278, 469, 556, 333, 556, 556, 500, 556, 556, 278,  556, 556, 222, 222, 500,
    222, 833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500,  500, 334, 260, 334, 584};
// Ascent and descent per em of the three faces.
constexpr double kAscent[3] = {0.891, 0.905, 0.833};
constexpr double kDescent[3] = {0.216, 0.212, 0.300};

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int deviceFaceOf(const std::string& name) {
  std::string n = lower(name);
  if (n == "_typewriter" || n.find("courier") != std::string::npos ||
      n.find("mono") != std::string::npos)
    return 2;
  if (n == "_sans" || n.find("arial") != std::string::npos ||
      n.find("helvetica") != std::string::npos || n.find("verdana") != std::string::npos ||
      n.find("sans") != std::string::npos || n.find("tahoma") != std::string::npos)
    return 1;
  return 0;
}

// An embedded font's layout with its glyphs found by character code.
struct EmbeddedFace {
  const Character* character = nullptr;
  std::unordered_map<uint16_t, size_t> glyphByCode;
};

std::vector<char32_t> decode(const std::string& s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    char32_t cp = len == 1 ? c : len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
    for (size_t k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out.push_back(cp);
    i += len;
  }
  return out;
}

const EmbeddedFace* embeddedFace(TextField& field, const TextFormat& format) {
  if (!field.embedFonts || !field.movie || !format.font) return nullptr;
  // One table per font character, kept for the life of the process: fonts
  // are immutable once a movie is read.
  static std::map<const Character*, EmbeddedFace> faces;
  const Character* best = nullptr;
  bool bold = format.bold.value_or(false), italic = format.italic.value_or(false);
  for (const auto& [id, c] : field.movie->characters) {
    if (c.kind != CharacterKind::Font || !c.fontLayout || c.fontLayout->advances.empty()) continue;
    if (lower(c.fontName) != lower(*format.font)) continue;
    if (!best || (c.fontLayout->bold == bold && c.fontLayout->italic == italic)) best = &c;
  }
  if (!best) return nullptr;
  auto [it, fresh] = faces.try_emplace(best);
  if (fresh) {
    it->second.character = best;
    for (size_t i = 0; i < best->fontCodes.size(); ++i)
      it->second.glyphByCode.emplace(best->fontCodes[i], i);
  }
  return &it->second;
}

bool isBreak(char32_t c) {
  return c == '\r' || c == '\n';
}

}  // namespace

double FaceMeasure::advance(char32_t c, char32_t next, bool kerning) const {
  if (font) {
    auto* face = static_cast<const EmbeddedFace*>(font);
    const auto& layout = *face->character->fontLayout;
    auto it = face->glyphByCode.find(uint16_t(c));
    // A character the font lacks takes no room, as it is not drawn.
    if (c > 0xffff || it == face->glyphByCode.end() || it->second >= layout.advances.size())
      return 0;
    double a = layout.advances[it->second];
    if (kerning && next) {
      auto k = layout.kerning.find({uint16_t(c), uint16_t(next)});
      if (k != layout.kerning.end()) a += k->second;
    }
    return a * scale;
  }
  double perMille;
  if (deviceFace == 2)
    perMille = 600;
  else if (c >= 0x20 && c <= 0x7e)
    perMille = (deviceFace == 1 ? kSans : kSerif)[c - 0x20];
  else if (c == '\t')
    perMille = (deviceFace == 1 ? kSans : kSerif)[0];
  else
    perMille = 500;
  return perMille * size / 1000.0;
}

FaceMeasure faceFor(TextField& field, const TextFormat& format) {
  FaceMeasure m;
  m.size = std::max(format.size.value_or(12), 0.0);
  if (const EmbeddedFace* face = embeddedFace(field, format)) {
    const auto& layout = *face->character->fontLayout;
    m.font = face;
    m.scale = layout.emUnits > 0 ? m.size / layout.emUnits : 0;
    m.ascent = layout.ascent * m.scale;
    m.descent = layout.descent * m.scale;
    return m;
  }
  return deviceMeasure(format);
}

FaceMeasure deviceMeasure(const TextFormat& format) {
  FaceMeasure m;
  m.size = std::max(format.size.value_or(12), 0.0);
  m.deviceFace = deviceFaceOf(format.font.value_or("Times New Roman"));
  m.ascent = kAscent[m.deviceFace] * m.size;
  m.descent = kDescent[m.deviceFace] * m.size;
  return m;
}

TextLayout layoutText(TextField& field) {
  TextLayout out;
  std::vector<TextFormat>& formats = field.formats();
  std::vector<char32_t> chars = decode(field.text);
  size_t n = std::min(chars.size(), formats.size());
  // Measures by format, as runs of characters mostly share one.
  std::vector<std::pair<const TextFormat*, FaceMeasure>> measures;
  auto measureOf = [&](const TextFormat& f) -> const FaceMeasure& {
    for (auto& [fmt, m] : measures)
      if (*fmt == f) return m;
    measures.push_back({&f, faceFor(field, f)});
    return measures.back().second;
  };
  std::vector<double> advances(n);
  for (size_t i = 0; i < n; ++i) {
    const TextFormat& f = formats[i];
    if (isBreak(chars[i])) continue;
    char32_t next = i + 1 < n ? chars[i + 1] : 0;
    advances[i] = measureOf(f).advance(chars[i], next, f.kerning.value_or(false)) +
                  f.letterSpacing.value_or(0);
  }
  auto finish = [&](size_t first, size_t end, double width, const TextFormat& paragraph) {
    TextLine line;
    line.first = first;
    line.end = end;
    line.width = width;
    line.leading = paragraph.leading.value_or(0);
    if (first == end) {
      const FaceMeasure& m = measureOf(paragraph);
      line.ascent = m.ascent;
      line.descent = m.descent;
    }
    for (size_t i = first; i < end; ++i) {
      const FaceMeasure& m = measureOf(formats[i]);
      line.ascent = std::max(line.ascent, m.ascent);
      line.descent = std::max(line.descent, m.descent);
    }
    out.lines.push_back(line);
  };
  size_t start = 0;
  while (start <= n) {
    size_t end = start;
    while (end < n && !isBreak(chars[end])) ++end;
    // The paragraph's own format: that of its first character, or of its
    // break, or of new text at the very end.
    const TextFormat& pf = start < n ? formats[start] : field.newFormat;
    double room = field.width - 4 - pf.leftMargin.value_or(0) - pf.rightMargin.value_or(0) -
                  pf.blockIndent.value_or(0);
    size_t lineStart = start;
    bool firstLine = true;
    double x = 0;
    size_t lastSpace = SIZE_MAX;
    for (size_t i = start; i < end; ++i) {
      double avail = room - (firstLine ? pf.indent.value_or(0) : 0);
      bool space = chars[i] == ' ';
      if (field.wordWrap && !space && i > lineStart && x + advances[i] > avail) {
        // Break after the last space of the line, else between characters.
        size_t breakAt = lastSpace != SIZE_MAX && lastSpace >= lineStart ? lastSpace + 1 : i;
        size_t visibleEnd = breakAt;
        while (visibleEnd > lineStart && chars[visibleEnd - 1] == ' ') --visibleEnd;
        double w = 0;
        for (size_t k = lineStart; k < visibleEnd; ++k) w += advances[k];
        finish(lineStart, breakAt, w, pf);
        lineStart = breakAt;
        firstLine = false;
        lastSpace = SIZE_MAX;
        x = 0;
        for (size_t k = lineStart; k < i; ++k) x += advances[k];
      }
      if (space) lastSpace = i;
      x += advances[i];
    }
    finish(lineStart, end, x, pf);
    if (end >= n) break;
    start = end + 1;
  }
  double width = 0, height = 0;
  for (const TextLine& l : out.lines) {
    width = std::max(width, l.width);
    // Each line takes whole pixels.
    height += std::floor(l.height() + 1e-9);
  }
  if (n == 0) height = 0;
  out.textWidth = std::floor(width + 1e-9);
  out.textHeight = height;
  out.advances = std::move(advances);
  return out;
}

void autoSizeField(TextField& field) {
  if (field.autoSize == "none") return;
  TextLayout layout = layoutText(field);
  const TextFormat& f = field.newFormat;
  double h = 4;
  for (const TextLine& l : layout.lines) h += l.height();
  if (field.text.empty()) h = 4 + (layout.lines.empty() ? 0 : layout.lines[0].height());
  // Heights are kept in twips, as positions are.
  field.height = std::round(h * 20) / 20;
  if (field.wordWrap) return;
  double w = 4 + f.leftMargin.value_or(0) + f.rightMargin.value_or(0);
  double widest = 0;
  for (const TextLine& l : layout.lines) widest = std::max(widest, l.width);
  w = std::round((w + widest) * 20) / 20;
  double grow = w - field.width;
  if (field.autoSize == "right")
    field.matrix.tx -= std::round(grow * 20);
  else if (field.autoSize == "center")
    field.matrix.tx -= std::round(grow * 10);
  field.width = w;
}

}  // namespace vantorel::player
