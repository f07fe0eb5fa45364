#include "player/render/text_layout.h"

#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <algorithm>

namespace vantorel::player::render {
namespace {

// The gap Flash leaves between a field's edge and its text.
constexpr double kGutter = 2;

std::u16string stripHtml(const std::u16string& in) {
  std::u16string out;
  for (size_t i = 0; i < in.size();) {
    char16_t c = in[i];
    if (c == u'<') {
      size_t end = in.find(u'>', i);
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

std::u16string visibleText(const FieldLook& look) {
  std::u16string text = QString::fromStdString(look.text).toStdU16String();
  if (look.html) text = stripHtml(text);
  if (look.password) {
    for (auto& c : text)
      if (c != u'\n' && c != u'\r') c = u'*';
  }
  return text;
}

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
    while (i <= p.size()) {
      size_t sp = p.find(u' ', i);
      if (sp == std::u16string::npos) sp = p.size();
      std::u16string word = p.substr(i, sp - i);
      std::u16string candidate = line.empty() ? word : line + u' ' + word;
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
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      para.push_back(c);
    }
  }
  flush(para);
  return lines;
}

void drawField(QPainter& painter, const FieldLook& look) {
  if (look.background) painter.fillRect(look.box, look.backgroundColor);
  if (look.border) {
    QPen pen(look.borderColor);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(look.box);
  }
  std::u16string text = visibleText(look);
  if ((text.empty() && look.caret < 0) || look.color.alpha() == 0) return;
  painter.save();
  painter.setClipRect(look.box, Qt::IntersectClip);
  double left = look.box.left() + kGutter + look.leftMargin;
  double width = look.box.width() - 2 * kGutter - look.leftMargin - look.rightMargin;
  double top = look.box.top() + kGutter;

  std::function<double(const std::u16string&)> measure;
  double ascent, lineHeight;
  QFont qfont;
  const Font* f = look.font;
  double glyphScale = f ? look.height / f->emUnits : 1;
  auto glyphAdvance = [&](char16_t c) -> double {
    auto it = f->indexByCode.find(uint16_t(c));
    if (it == f->indexByCode.end()) return 0;
    size_t i = size_t(it->second);
    if (i < f->advances.size()) return f->advances[i] * glyphScale;
    return f->glyphs[i].boundingRect().right() * glyphScale;
  };
  if (f) {
    measure = [&](const std::u16string& s) {
      double w = 0;
      for (char16_t c : s) w += glyphAdvance(c);
      return w;
    };
    ascent = f->ascent > 0 ? f->ascent * glyphScale : look.height * 0.9;
    double descent = f->descent > 0 ? f->descent * glyphScale : look.height * 0.25;
    lineHeight = ascent + descent + look.leading;
  } else {
    qfont.setFamily(look.fontName.empty() || look.fontName == "_serif" ? QStringLiteral("serif")
                    : look.fontName == "_sans"       ? QStringLiteral("sans-serif")
                    : look.fontName == "_typewriter" ? QStringLiteral("monospace")
                                                     : QString::fromStdString(look.fontName));
    qfont.setPixelSize(std::max(1, int(std::lround(look.height))));
    qfont.setBold(look.bold);
    qfont.setItalic(look.italic);
    QFontMetricsF fm(qfont);
    measure = [fm](const std::u16string& s) {
      return fm.horizontalAdvance(QString::fromStdU16String(s));
    };
    ascent = fm.ascent();
    lineHeight = fm.ascent() + fm.descent() + look.leading;
  }
  bool wrap = look.wordWrap;
  auto lines = wrapLines(text, wrap, std::max(1.0, width), measure);
  if (!look.multiline && lines.size() > 1 && !wrap) lines.resize(1);
  double y = top + ascent;
  QTransform base = painter.transform();
  // Where each line starts in the text: a line break or a wrapping space
  // lies between two lines.
  int lineStart = 0;
  bool caretDrawn = false;
  int selLo = std::min(look.selBegin, look.selEnd), selHi = std::max(look.selBegin, look.selEnd);
  for (size_t li = 0; li < lines.size(); ++li) {
    const auto& line = lines[li];
    double x = left + (li == 0 ? look.indent : 0);
    double w = measure(line);
    if (look.align == 1) x = left + width - w;
    if (look.align == 2) x = left + (width - w) / 2;
    if (look.caret >= 0) {
      int lineEnd = lineStart + int(line.size());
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
      lineStart = lineEnd + 1;
    }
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
    if (y - ascent > look.box.bottom()) break;
  }
  painter.restore();
}

}  // namespace vantorel::player::render
