/*
 * Formats the download progress texts: percentages, "received,total" pairs, speeds in bytes per
 * millisecond (kilobytes a second) and the remaining time in the system locale's long time format,
 * plus the address the blocking client requests.
 */
#include "commands/network/http/http_texts.h"

#include <QLocale>
#include <QTime>
#include <charconv>

#include "bridge/convert.h"

namespace vantorel::http {

// 1 of 3 gives 33.33, written "33"; an unknown or zero total gives "0".
std::string percentText(int64_t position, int64_t total) {
  if (total <= 0) return "0";
  return std::to_string(roundHalfEven(double(position) * 100.0 / double(total)));
}

std::string slotText(int64_t received, int64_t total) {
  return std::to_string(received) + "," + std::to_string(total);
}

// 1500 bytes in 1000 ms gives "1.5 kb/sec"; 10000 in 3000 gives 3.333..., cut to "3.33"; a whole
// result such as 2 has no point and stays "2".
std::string speedText(int64_t bytes, int64_t milliseconds, char decimalSeparator) {
  const double speed = double(bytes) / double(std::max<int64_t>(milliseconds, 1));
  char buffer[64];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, speed, std::chars_format::fixed).ptr;
  std::string text(buffer, end);
  const size_t point = text.find('.');
  if (point != std::string::npos) {
    text.resize(std::min(text.size(), point + 3));
    text[point] = decimalSeparator;
  }
  return text + " kb/sec";
}

std::string remainingText(int64_t total, int64_t received, int64_t milliseconds) {
  if (total <= 0 || received <= 0) return "";
  const double speed = double(received) / double(std::max<int64_t>(milliseconds, 1));
  // Remaining bytes divided by bytes per millisecond gives milliseconds left.
  const double left = double(std::max<int64_t>(total - received, 0)) / speed;
  // The long format names the time zone ("t"), which a span of time has not.
  const QString format = QLocale::system().timeFormat(QLocale::LongFormat);
  QString clean;
  bool quoted = false;
  for (const QChar c : format) {
    // The quote mark itself is kept, so a quoted literal containing t passes through whole.
    if (c == u'\'') quoted = !quoted;
    if (!quoted && c == u't') continue;
    clean.append(c);
  }
  // Wraps at 24 hours, so 25 hours left shows as 1 o'clock.
  const QTime time = QTime(0, 0).addMSecs(int(int64_t(left) % (24 * 3600 * 1000)));
  return QLocale::system().toString(time, clean.trimmed()).toStdString();
}

std::string addressOn(const std::string& host, const std::string& urlOrPath) {
  if (urlOrPath.find("://") != std::string::npos) return urlOrPath;
  if (urlOrPath.starts_with("//")) return "http:" + urlOrPath;
  return "http://" + host + (urlOrPath.starts_with("/") ? "" : "/") + urlOrPath;
}

}  // namespace vantorel::http
