/*
 * Splits text into lines and prints them on a QPrinter in a 10-point font. Each line is wrapped to
 * the page width and stacked below the previous one; a line that does not fit in the space left on
 * the page starts a new page.
 */
#include "commands/window/dialogs/print_text.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>
#include <algorithm>
#include <climits>

#include "bridge/errors.h"

namespace vantorel {

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      // CR LF counts as one break, so "a\r\nb" gives two lines, not three.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  // A trailing break adds no line: "a\n" gives one line, and empty text gives none.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

int printLines(QPrinter& printer, const std::vector<std::string>& lines) {
  QPainter painter;
  if (!painter.begin(&printer))
    throw CommandError("Printing failed: the printer \"" + printer.printerName().toStdString() +
                       "\" cannot be opened");
  QFont font = painter.font();
  font.setPointSize(10);
  painter.setFont(font);
  const QRect page = painter.viewport();
  const QFontMetrics metrics(font, painter.device());
  int pages = 1;
  int y = 0;
  for (const std::string& text : lines) {
    const QString line = QString::fromStdString(text);
    // The tall bounding box lets a wrapped line be measured to its full height, while the quarter
    // of INT_MAX keeps later sums away from overflow.
    QRect box = metrics.boundingRect(QRect(0, 0, page.width(), INT_MAX / 4),
                                     Qt::TextWordWrap | Qt::TextExpandTabs, line);
    // An empty line still moves down by one line spacing.
    const int height = std::max(box.height(), metrics.lineSpacing());
    // The y > 0 test prints a line taller than the page at the top of a fresh page rather than
    // asking for new pages forever.
    if (y > 0 && y + height > page.height()) {
      if (!printer.newPage()) throw CommandError("Printing failed: no new page");
      ++pages;
      y = 0;
    }
    painter.drawText(QRect(0, y, page.width(), height), Qt::TextWordWrap | Qt::TextExpandTabs,
                     line);
    y += height;
  }
  if (!painter.end()) throw CommandError("Printing failed while finishing the document");
  return pages;
}

}  // namespace vantorel
