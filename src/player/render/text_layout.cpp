/*
 * Lays out and draws a text field's contents, and maps a pointer position back to a character
 * index, in two ways. When the field carries a measured layout (`laid`), placeLines positions its
 * lines using each paragraph's margins, indent, alignment and justification, and drawLaid,
 * laidIndexAtPoint and characterOrigins all walk those placed lines. Otherwise the plain text has
 * its markup stripped and password masking applied. It is then wrapped by wrapLines, using a
 * measure from metricsFor that is based on either the field's embedded glyph font or a Qt font.
 * drawField chooses between the two ways. Drawing and hit-testing share one set-up on each way, so
 * the caret falls where the text is drawn.
 */
#include "player/render/text_layout.h"

#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace vantorel::player::render {
namespace {

// The gap Flash leaves between a field's edge and its text.
constexpr double kGutter = 2;

// Everything from '<' to the next '>' is dropped. br in its three spellings, /p and /li become
// line breaks, and six named entities are decoded. For example, "a&lt;b<BR>c" gives "a<b\nc". A
// tag with attributes, such as "<br class=x>", matches none of these and vanishes.
std::u16string stripHtml(const std::u16string& in) {
  std::u16string out;
  for (size_t i = 0; i < in.size();) {
    char16_t c = in[i];
    if (c == u'<') {
      size_t end = in.find(u'>', i);
      // A '<' with no closing '>' ends the output there.
      if (end == std::u16string::npos) break;
      std::u16string tag = in.substr(i + 1, end - i - 1);
      for (auto& ch : tag)
        if (ch >= u'A' && ch <= u'Z') ch = char16_t(ch + 32);
      if (tag == u"br" || tag == u"br/" || tag == u"br /" || tag == u"/p" || tag == u"/li")
        out.push_back(u'\n');
      i = end + 1;
      continue;
    }
    if (c == u'&') {
      static const std::pair<std::u16string, char16_t> entities[] = {
          {u"&lt;", u'<'},   {u"&gt;", u'>'},    {u"&amp;", u'&'},
          {u"&quot;", u'"'}, {u"&apos;", u'\''}, {u"&nbsp;", u'\u00a0'}};
      bool done = false;
      for (const auto& [name, ch] : entities) {
        if (in.compare(i, name.size(), name) == 0) {
          out.push_back(ch);
          i += name.size();
          done = true;
          break;
        }
      }
      // An unknown entity keeps its '&', and the text after it is copied as it stands.
      if (done) continue;
    }
    out.push_back(c);
    ++i;
  }
  // A trailing paragraph end adds no empty line.
  if (!out.empty() && out.back() == u'\n') out.pop_back();
  return out;
}

}  // namespace

// The field's UTF-8 text is converted to UTF-16. Password masking turns every code unit except CR
// and LF into '*', so the line structure is kept. A surrogate pair becomes two stars.
std::u16string visibleText(const FieldLook& look) {
  std::u16string text = QString::fromStdString(look.text).toStdU16String();
  if (look.html) text = stripHtml(text);
  if (look.password) {
    for (auto& c : text)
      if (c != u'\n' && c != u'\r') c = u'*';
  }
  return text;
}

// Splits the text at CR, LF or CRLF into paragraphs, and each paragraph becomes one line when
// wrapping is off. With wrapping on, words split at single spaces are added greedily, and the
// space at a break is dropped. Empty text gives one empty line, and "a\n" gives "a" and "".
std::vector<std::u16string> wrapLines(const std::u16string& text, bool wrap, double width,
                                      const std::function<double(const std::u16string&)>& measure) {
  std::vector<std::u16string> lines;
  std::u16string para;
  auto flush = [&](const std::u16string& p) {
    if (!wrap) {
      lines.push_back(p);
      return;
    }
    std::u16string line;
    size_t i = 0;
    // The `<=` makes an empty paragraph, or a trailing empty word, run once. Setting i = sp + 1
    // past the end then stops the loop.
    while (i <= p.size()) {
      size_t sp = p.find(u' ', i);
      if (sp == std::u16string::npos) sp = p.size();
      std::u16string word = p.substr(i, sp - i);
      std::u16string candidate = line.empty() ? word : line + u' ' + word;
      // The first word on a line is always taken, even if too wide, and the loop below cuts it.
      if (line.empty() || measure(candidate) <= width) {
        line = candidate;
      } else {
        lines.push_back(line);
        line = word;
      }
      // A single word wider than the line is cut between characters.
      while (line.size() > 1 && measure(line) > width) {
        size_t keep = line.size() - 1;
        while (keep > 1 && measure(line.substr(0, keep)) > width) --keep;
        lines.push_back(line.substr(0, keep));
        line = line.substr(keep);
      }
      i = sp + 1;
    }
    lines.push_back(line);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      flush(para);
      para.clear();
      // CRLF counts as a single break.
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      para.push_back(c);
    }
  }
  flush(para);
  return lines;
}

namespace {

// How a field's text is measured and stacked: one set-up for drawing and
// for finding the character under the pointer.
struct FieldMetrics {
  // `measure` gives the width of a string. `glyphAdvance` is set only with an embedded font.
  std::function<double(const std::u16string&)> measure;
  std::function<double(char16_t)> glyphAdvance;
  double ascent = 0, lineHeight = 0, glyphScale = 1;
  // The text area inside the gutter and the field's margins.
  double left = 0, width = 0, top = 0;
  QFont qfont;
};

// With an embedded font, glyphs scale by height / emUnits; for example, 20 / 1024 ≈ 0.0195. A code
// missing from the font advances 0, and the advance table is preferred over the outline's right
// edge. Missing ascent and descent fall back to 0.9 and 0.25 of the height. Without an embedded
// font, the generic names map to Qt families, and the pixel size is rounded with a minimum of 1.
FieldMetrics metricsFor(const FieldLook& look) {
  FieldMetrics m;
  m.left = look.box.left() + kGutter + look.leftMargin;
  m.width = look.box.width() - 2 * kGutter - look.leftMargin - look.rightMargin;
  m.top = look.box.top() + kGutter;
  const Font* f = look.font;
  m.glyphScale = f ? look.height / f->emUnits : 1;
  if (f) {
    double scale = m.glyphScale;
    m.glyphAdvance = [f, scale](char16_t c) -> double {
      auto it = f->indexByCode.find(uint16_t(c));
      if (it == f->indexByCode.end()) return 0;
      size_t i = size_t(it->second);
      if (i < f->advances.size()) return f->advances[i] * scale;
      return f->glyphs[i].boundingRect().right() * scale;
    };
    auto advance = m.glyphAdvance;
    m.measure = [advance](const std::u16string& s) {
      double w = 0;
      for (char16_t c : s) w += advance(c);
      return w;
    };
    m.ascent = f->ascent > 0 ? f->ascent * scale : look.height * 0.9;
    double descent = f->descent > 0 ? f->descent * scale : look.height * 0.25;
    m.lineHeight = m.ascent + descent + look.leading;
  } else {
    m.qfont.setFamily(look.fontName.empty() || look.fontName == "_serif" ? QStringLiteral("serif")
                      : look.fontName == "_sans"       ? QStringLiteral("sans-serif")
                      : look.fontName == "_typewriter" ? QStringLiteral("monospace")
                                                       : QString::fromStdString(look.fontName));
    m.qfont.setPixelSize(std::max(1, int(std::lround(look.height))));
    m.qfont.setBold(look.bold);
    m.qfont.setItalic(look.italic);
    QFontMetricsF fm(m.qfont);
    m.measure = [fm](const std::u16string& s) {
      return fm.horizontalAdvance(QString::fromStdU16String(s));
    };
    m.ascent = fm.ascent();
    m.lineHeight = fm.ascent() + fm.descent() + look.leading;
  }
  return m;
}

// The width is kept at least 1. A field that neither wraps nor allows several lines keeps only its
// first line; one that wraps keeps every line.
std::vector<std::u16string> layoutLines(const FieldLook& look, const std::u16string& text,
                                        const FieldMetrics& m) {
  auto lines = wrapLines(text, look.wordWrap, std::max(1.0, m.width), m.measure);
  if (!look.multiline && lines.size() > 1 && !look.wordWrap) lines.resize(1);
  return lines;
}

// Align 1 is right and 2 is centre; any other value aligns left. The first-line indent applies
// only to left alignment, because the other two overwrite x. For example, with left 2, width 100
// and w 40, centring gives 32.
double lineX(const FieldLook& look, const FieldMetrics& m, size_t li, double w) {
  double x = m.left + (li == 0 ? look.indent : 0);
  if (look.align == 1) x = m.left + m.width - w;
  if (look.align == 2) x = m.left + (m.width - w) / 2;
  return x;
}

// ---- text placed by the measured layout ------------------------------------

bool isBreakChar(char32_t c) {
  return c == U'\r' || c == U'\n';
}

// Where one measured line goes in the field's box. A justified line
// widens the spaces between its words, those from `stretchFrom` up to
// `stretchEnd`, by `spaceExtra` each.
struct PlacedLine {
  // The characters [first, end) of the layout.
  size_t first = 0, end = 0;
  double x = 0, top = 0, baseline = 0, height = 0;
  size_t stretchFrom = 0, stretchEnd = 0;
  double spaceExtra = 0;
};

// How far the character at `index` moves the pen on its line.
double placedAdvance(const FieldLook::Laid& laid, const PlacedLine& line, size_t index) {
  // An index past the advances adds nothing.
  double a = index < laid.layout.advances.size() ? laid.layout.advances[index] : 0;
  if (index >= line.stretchFrom && index < line.stretchEnd && laid.chars[index] == U' ')
    a += line.spaceExtra;
  return a;
}

// Spreads a justified line over its room: the spaces between its first and
// last visible characters share the spare width equally. The last line of
// a paragraph, a line without such spaces and one already too wide keep
// their natural spacing (left-aligned).
void justify(const FieldLook::Laid& laid, const TextLine& l, size_t n, double room,
             PlacedLine& line) {
  // A line ending at the end of the text, or just before a break character, ends its paragraph.
  bool paragraphEnd = l.end >= n || isBreakChar(laid.chars[l.end]);
  if (paragraphEnd || room <= l.width) return;
  // Leading and trailing spaces are left out of the stretch. For example, room 200, width 170 and
  // three inner spaces give 10 extra per space.
  size_t from = l.first, to = std::min(l.end, n);
  while (from < to && laid.chars[from] == U' ') ++from;
  while (to > from && laid.chars[to - 1] == U' ') --to;
  size_t spaces = 0;
  for (size_t i = from; i < to; ++i) spaces += laid.chars[i] == U' ';
  if (spaces == 0) return;
  line.stretchFrom = from;
  line.stretchEnd = to;
  line.spaceExtra = (room - l.width) / double(spaces);
}

// The lines from the first one scrolled to, each placed by its paragraph's
// margins, block indent, first-line indent and alignment.
std::vector<PlacedLine> placeLines(const FieldLook& look) {
  const FieldLook::Laid& laid = *look.laid;
  // Used when there are no formats, so every optional takes its default.
  static const TextFormat kNone;
  std::vector<PlacedLine> out;
  double y = look.box.top() + kGutter;
  const auto& lines = laid.layout.lines;
  // The shorter of the two lists, so indexing either stays in range.
  size_t n = std::min(laid.formats.size(), laid.chars.size());
  // A negative first line counts as 0.
  for (size_t li = size_t(std::max(laid.firstLine, 0)); li < lines.size(); ++li) {
    const TextLine& l = lines[li];
    // A line takes its paragraph format from its first character, or from the last character when
    // it starts beyond the text.
    const TextFormat& pf = l.first < n ? laid.formats[l.first] : n ? laid.formats[n - 1] : kNone;
    // The first-line indent applies only to a line that starts the text or follows a break
    // character.
    bool paragraphStart = l.first == 0 || (l.first <= n && isBreakChar(laid.chars[l.first - 1]));
    double indent = paragraphStart ? pf.indent.value_or(0) : 0;
    double before = pf.leftMargin.value_or(0) + pf.blockIndent.value_or(0) + indent;
    double room = look.box.width() - 2 * kGutter - before - pf.rightMargin.value_or(0);
    // Horizontal scrolling shifts every line left.
    double x = look.box.left() + kGutter + before - laid.hscroll;
    // Text wider than the room starts at the left edge whatever its alignment.
    double spare = std::max(0.0, room - l.width);
    std::string align = pf.align.value_or("left");
    if (align == "right") x += spare;
    if (align == "center") x += spare / 2;
    // The baseline lies ascent below the line top, and the end is clamped to n.
    PlacedLine placed{l.first, std::min(l.end, n), x, y, y + l.ascent, l.height()};
    if (align == "justify") justify(laid, l, n, room, placed);
    out.push_back(placed);
    y += l.height();
    // The line that reaches the box bottom is still kept, and drawField clips it.
    if (y >= look.box.bottom()) break;
  }
  return out;
}

// Sums the placed advances, justification included, from the line start up to `index`; at
// line.first it gives line.x.
double laidX(const FieldLook& look, const PlacedLine& line, size_t index) {
  double x = line.x;
  const auto& advances = look.laid->layout.advances;
  for (size_t i = line.first; i < index && i < advances.size(); ++i)
    x += placedAdvance(*look.laid, line, i);
  return x;
}

// The row is the first whose bottom lies below the point, or the last row. Points above the text
// map to the first row, and points right of all characters map to the line's end.
int laidIndexAtPoint(const FieldLook& look, QPointF p) {
  std::vector<PlacedLine> lines = placeLines(look);
  if (lines.empty()) return 0;
  size_t row = 0;
  while (row + 1 < lines.size() && p.y() >= lines[row].top + lines[row].height) ++row;
  const PlacedLine& line = lines[row];
  const auto& advances = look.laid->layout.advances;
  double x = line.x;
  // The caret goes to the nearer edge of the character under the pointer.
  for (size_t i = line.first; i < line.end && i < advances.size(); ++i) {
    double a = placedAdvance(*look.laid, line, i);
    if (p.x() < x + a / 2) return int(i);
    x += a;
  }
  return int(line.end);
}

// The whole pixel size a device font is made at: the nearest to `size`,
// kept within what fonts are drawn at.
int devicePixels(double size) {
  return std::isfinite(size) ? int(std::lround(std::clamp(size, 1.0, 4096.0))) : 12;
}

}  // namespace

// The index from deviceMeasure, clamped to 0..2, picks the serif, sans or monospace family list,
// each with fallbacks. The size defaults to 12. With antialiasing off, the font is made without
// it.
QFont deviceFont(const TextFormat& f, bool antialias) {
  static const QStringList kFaces[3] = {
      {QStringLiteral("Times New Roman"), QStringLiteral("Times"), QStringLiteral("serif")},
      {QStringLiteral("Arial"), QStringLiteral("Helvetica"), QStringLiteral("sans-serif")},
      {QStringLiteral("Courier New"), QStringLiteral("Courier"), QStringLiteral("monospace")}};
  QFont font;
  font.setFamilies(kFaces[std::clamp(deviceMeasure(f).deviceFace, 0, 2)]);
  font.setPixelSize(devicePixels(f.size.value_or(12)));
  font.setBold(f.bold.value_or(false));
  font.setItalic(f.italic.value_or(false));
  if (!antialias) font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

namespace {

// Highlight and caret are drawn only when a caret position is set. The caret goes on the first
// line containing it, so an index at a line boundary belongs to the earlier line. Characters are
// drawn one by one at their placed advances, from embedded glyphs or from a device font.
void drawLaid(QPainter& painter, const FieldLook& look) {
  const FieldLook::Laid& laid = *look.laid;
  const auto& advances = laid.layout.advances;
  QTransform base = painter.transform();
  int selLo = std::min(look.selBegin, look.selEnd), selHi = std::max(look.selBegin, look.selEnd);
  bool caretDrawn = false;
  const TextFormat* fontFormat = nullptr;
  for (const PlacedLine& line : placeLines(look)) {
    if (look.caret >= 0) {
      int s0 = std::max(selLo, int(line.first)), s1 = std::min(selHi, int(line.end));
      if (s0 < s1) {
        double x0 = laidX(look, line, size_t(s0)), x1 = laidX(look, line, size_t(s1));
        painter.fillRect(QRectF(x0, line.top, x1 - x0, line.height), QColor(0, 120, 215, 110));
      }
      if (!caretDrawn && look.caret >= int(line.first) && look.caret <= int(line.end)) {
        QPen pen(look.color);
        pen.setWidthF(1);
        painter.setPen(pen);
        double cx = laidX(look, line, size_t(look.caret));
        painter.drawLine(QPointF(cx, line.top), QPointF(cx, line.top + line.height));
        caretDrawn = true;
      }
    }
    double x = line.x;
    for (size_t i = line.first; i < line.end && i < advances.size(); ++i) {
      const TextFormat& f = laid.formats[i];
      // A password shows '*' but keeps the measured advances.
      char32_t c = look.password ? U'*' : laid.chars[i];
      QColor colour = i < laid.colours.size() ? laid.colours[i] : look.color;
      const Font* font = i < laid.fonts.size() ? laid.fonts[i] : nullptr;
      // Transparent characters, spaces and tabs are not drawn, but they still advance and can be
      // underlined.
      if (colour.alpha() != 0 && c != U' ' && c != U'\t') {
        if (font) {
          auto it = font->indexByCode.find(uint16_t(c));
          double scale = font->emUnits > 0 ? f.size.value_or(12) / font->emUnits : 0;
          // A character above 16 bits, or one with no glyph, is not drawn.
          if (c <= 0xffff && it != font->indexByCode.end() &&
              size_t(it->second) < font->glyphs.size()) {
            painter.setTransform(QTransform::fromScale(scale, scale) *
                                 QTransform::fromTranslate(x, line.baseline) * base);
            painter.fillPath(font->glyphs[size_t(it->second)], colour);
            painter.setTransform(base);
          }
        } else {
          // Formats are compared by value, so the font is rebuilt only when the format changes.
          if (!fontFormat || !(*fontFormat == f)) {
            painter.setFont(deviceFont(f, painter.testRenderHint(QPainter::Antialiasing)));
            fontFormat = &f;
          }
          painter.setPen(colour);
          // Fonts take whole pixel sizes; a size between them (a field
          // from the movie is sized in twips) is reached by scaling, so
          // that glyphs are as large as the layout measured them.
          double size = f.size.value_or(12);
          // For example, size 12.5 makes a 13-pixel font, drawn at 12.5 / 13 ≈ 0.96.
          double stretch = size > 0 ? size / devicePixels(size) : 0;
          if (!(stretch > 0) || !std::isfinite(stretch)) {
            // No glyph for a size of nothing.
          } else if (std::abs(stretch - 1) > 1e-9) {
            painter.setTransform(QTransform::fromScale(stretch, stretch) *
                                 QTransform::fromTranslate(x, line.baseline) * base);
            painter.drawText(QPointF(0, 0), QString::fromUcs4(&c, 1));
            painter.setTransform(base);
          } else {
            painter.drawText(QPointF(x, line.baseline), QString::fromUcs4(&c, 1));
          }
        }
      }
      // Each character's underline spans its placed advance, justification included, 1.5 units
      // below the baseline.
      if (f.underline.value_or(false) && colour.alpha() != 0) {
        QPen pen(colour);
        pen.setWidthF(1);
        painter.setPen(pen);
        painter.drawLine(QPointF(x, line.baseline + 1.5),
                         QPointF(x + placedAdvance(laid, line, i), line.baseline + 1.5));
      }
      x += placedAdvance(laid, line, i);
    }
  }
  if (look.caret >= 0 && !caretDrawn) {
    // An empty field: the caret at the first line's start.
    QPen pen(look.color);
    pen.setWidthF(1);
    painter.setPen(pen);
    double top = look.box.top() + kGutter;
    // The first line's height, or 12 when there are no lines.
    double h = laid.layout.lines.empty() ? 12 : laid.layout.lines[0].height();
    painter.drawLine(QPointF(look.box.left() + kGutter, top),
                     QPointF(look.box.left() + kGutter, top + h));
  }
}

}  // namespace

// Gives each character's index and its pen position on the baseline, for the placed lines only.
// The list is empty without a measured layout.
std::vector<std::pair<size_t, QPointF>> characterOrigins(const FieldLook& look) {
  std::vector<std::pair<size_t, QPointF>> out;
  if (!look.laid) return out;
  for (const PlacedLine& line : placeLines(look)) {
    double x = line.x;
    for (size_t i = line.first; i < line.end; ++i) {
      out.push_back({i, QPointF(x, line.baseline)});
      x += placedAdvance(*look.laid, line, i);
    }
  }
  return out;
}

// The row is floor((y - top) / lineHeight), clamped to the lines. Each earlier line adds its
// length plus one; for lines "ab" and "cde", row 1 starts at 3. Characters are measured singly,
// and the caret lands before a character when the point lies left of its middle.
int indexAtPoint(const FieldLook& look, QPointF p) {
  if (look.laid) return laidIndexAtPoint(look, p);
  std::u16string text = visibleText(look);
  FieldMetrics m = metricsFor(look);
  auto lines = layoutLines(look, text, m);
  if (lines.empty()) return 0;
  int row = m.lineHeight > 0 ? int(std::floor((p.y() - m.top) / m.lineHeight)) : 0;
  row = std::clamp(row, 0, int(lines.size()) - 1);
  int start = 0;
  for (int i = 0; i < row; ++i) start += int(lines[size_t(i)].size()) + 1;
  const auto& line = lines[size_t(row)];
  double x = lineX(look, m, size_t(row), m.measure(line));
  // The caret goes to the nearer edge of the character under the pointer.
  for (size_t i = 0; i < line.size(); ++i) {
    double w = m.measure(line.substr(i, 1));
    if (p.x() < x + w / 2) return start + int(i);
    x += w;
  }
  return start + int(line.size());
}

// Background and border are drawn even when there is no text. The cosmetic pen keeps the border
// one pixel wide under any transform. Both layout paths clip to the box inside save and restore.
void drawField(QPainter& painter, const FieldLook& look) {
  if (look.background) painter.fillRect(look.box, look.backgroundColor);
  if (look.border) {
    QPen pen(look.borderColor);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(look.box);
  }
  if (look.laid) {
    if (look.laid->chars.empty() && look.caret < 0) return;
    painter.save();
    painter.setClipRect(look.box, Qt::IntersectClip);
    drawLaid(painter, look);
    painter.restore();
    return;
  }
  std::u16string text = visibleText(look);
  // A fully transparent text colour draws neither the text nor the caret.
  if ((text.empty() && look.caret < 0) || look.color.alpha() == 0) return;
  painter.save();
  painter.setClipRect(look.box, Qt::IntersectClip);
  FieldMetrics metrics = metricsFor(look);
  double top = metrics.top;
  const auto& measure = metrics.measure;
  const auto& glyphAdvance = metrics.glyphAdvance;
  double ascent = metrics.ascent, lineHeight = metrics.lineHeight;
  const QFont& qfont = metrics.qfont;
  const Font* f = look.font;
  double glyphScale = metrics.glyphScale;
  auto lines = layoutLines(look, text, metrics);
  // y is the baseline of the current line, starting at the first.
  double y = top + ascent;
  QTransform base = painter.transform();
  // Where each line starts in the text: a line break or a wrapping space
  // lies between two lines.
  int lineStart = 0;
  bool caretDrawn = false;
  int selLo = std::min(look.selBegin, look.selEnd), selHi = std::max(look.selBegin, look.selEnd);
  for (size_t li = 0; li < lines.size(); ++li) {
    const auto& line = lines[li];
    double x = lineX(look, metrics, li, measure(line));
    if (look.caret >= 0) {
      int lineEnd = lineStart + int(line.size());
      // The x of a character index on this line, measured from the line's start.
      auto xAt = [&](int index) { return x + measure(line.substr(0, size_t(index - lineStart))); };
      int s0 = std::max(selLo, lineStart), s1 = std::min(selHi, lineEnd);
      if (s0 < s1)
        painter.fillRect(QRectF(xAt(s0), y - ascent, xAt(s1) - xAt(s0), lineHeight),
                         QColor(0, 120, 215, 110));
      if (!caretDrawn && look.caret >= lineStart && look.caret <= lineEnd) {
        QPen pen(look.color);
        pen.setWidthF(1);
        painter.setPen(pen);
        double cx = xAt(look.caret);
        painter.drawLine(QPointF(cx, y - ascent), QPointF(cx, y - ascent + lineHeight));
        caretDrawn = true;
      }
      // lineStart is read only inside this branch, so it is advanced only here.
      lineStart = lineEnd + 1;
    }
    // Each glyph is scaled and then moved to the pen position. A code missing from the font is
    // skipped and advances 0.
    if (f) {
      for (char16_t c : line) {
        auto it = f->indexByCode.find(uint16_t(c));
        if (it != f->indexByCode.end()) {
          painter.setTransform(QTransform::fromScale(glyphScale, glyphScale) *
                               QTransform::fromTranslate(x, y) * base);
          painter.fillPath(f->glyphs[size_t(it->second)], look.color);
          painter.setTransform(base);
        }
        x += glyphAdvance(c);
      }
    } else {
      painter.setFont(qfont);
      painter.setPen(look.color);
      painter.drawText(QPointF(x, y), QString::fromStdU16String(line));
    }
    y += lineHeight;
    // Stops once the next line's top lies below the box.
    if (y - ascent > look.box.bottom()) break;
  }
  painter.restore();
}

}  // namespace vantorel::player::render
