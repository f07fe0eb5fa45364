/*
 * Turns the text of a LIST reply into ListingEntry records whose fields are all text. parseListing
 * splits the reply at LF and hands each piece to parseListingLine. That function drops the line
 * end, skips blank and "total N" lines, and tries readUnix and then readDos (the other way round
 * for MSFTP). Entries go to files or folders by their folder flag, and lines that neither reader
 * accepts are counted as unreadable. A UNIX line that shows a time instead of a year takes its
 * year from `today`.
 */
#include "commands/network/ftpclient/ftp_listing.h"

#include <array>
#include <cctype>
#include <ctime>
#include <utility>

namespace vantorel::ftp {
namespace {

// Searched in order by serverTypeFromKeyword and compared case-sensitively, so "unix" matches
// nothing.
constexpr std::pair<std::string_view, ServerType> kKeywords[] = {
    {"AutoDetect", ServerType::AutoDetect},
    {"UNIX", ServerType::UNIX},
    {"ULTRIX", ServerType::ULTRIX},
    {"Clix", ServerType::Clix},
    {"Chameleon", ServerType::Chameleon},
    {"NCSA", ServerType::NCSA},
    {"QVT", ServerType::QVT},
    {"ftpstBSD", ServerType::BSD},
    {"ftpstSunOS", ServerType::SunOS},
    {"VmsMultinet", ServerType::VmsMultinet},
    {"VmsUcx", ServerType::VmsUcx},
    {"MVS", ServerType::MVS},
    {"VM", ServerType::VM},
    {"VMVPS", ServerType::VMVPS},
    {"MSFTP", ServerType::MSFTP},
    {"NetTerm", ServerType::NetTerm},
    {"ServU", ServerType::ServU},
    {"WFTPD", ServerType::WFTPD},
    {"Netware", ServerType::Netware},
    {"NetPresenz", ServerType::NetPresenz},
};

// Lower-case so that monthNumber can compare after lowering its input; position plus one is the
// month number.
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

// What a line shows when its date cannot be read.
constexpr const char* kUnreadableDate = "1/1/80 12:00";

// `end` lets the caller cut the rest of the raw line, so blanks inside a file name survive.
struct Token {
  std::string_view text;
  size_t end;  // offset just past the token in the line
};

// Splits at spaces and tabs only, and runs of blanks give no empty tokens: "a  b" yields {"a", 1}
// and {"b", 4}.
std::vector<Token> tokens(std::string_view line) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back({line.substr(start, i - start), i});
  }
  return out;
}

// An empty string is not a number, so an absent column never passes as a size or a day.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Callers pass only all-digit strings of at most four characters (day, year, hour, minute).
int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// Case-insensitive, exactly three letters: "Mar" gives 3, while "March" and "Foo" give 0.
int monthNumber(std::string_view s) {
  if (s.size() != 3) return 0;
  std::string lower;
  for (char c : s) lower += char(std::tolower(static_cast<unsigned char>(c)));
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (kMonths[i] == lower) return int(i) + 1;
  return 0;
}

// "hh:mm" with hours 0..23 and minutes 0..59.
bool readClock(std::string_view s, int& hour, int& minute) {
  // The colon must be at offset 1 or 2 with exactly two digits after it: "9:05" and "14:30" pass,
  // "930" and "1:5" fail.
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || s.size() - colon != 3)
    return false;
  const std::string_view h = s.substr(0, colon), m = s.substr(colon + 1);
  if (!allDigits(h) || !allDigits(m)) return false;
  hour = number(h);
  minute = number(m);
  return hour < 24 && minute < 60;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long dayNumber(int y, int m, int d) {
  // Counts Jan and Feb as the end of the previous year so leap days fall last. Worked value:
  // (1970,1,1) gives era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool isEntryName(std::string_view name) {
  return !name.empty() && name != "." && name != "..";
}

// "ls -l": attributes, [links], owner, [group], size, month, day, year or
// time, name. The date is found by its shape, so a missing links or group
// column shifts nothing else.
ListingLine readUnix(std::string_view line, CalendarDate today) {
  ListingLine out;
  const std::vector<Token> t = tokens(line);
  // Fewer than two tokens keeps the default kind, Unreadable.
  if (t.size() < 2) return out;
  const std::string_view attributes = t[0].text;
  // The first column must be at least ten characters and start with a known type letter, as in
  // "drwxr-xr-x".
  if (attributes.size() < 10 ||
      std::string_view("-dlbcpsDL").find(attributes[0]) == std::string_view::npos)
    return out;
  ListingEntry& e = out.entry;
  e.attributes = std::string(attributes);
  e.folder = attributes[0] == 'd' || attributes[0] == 'D';
  size_t date = 0;
  int month = 0, day = 0, hour = 0, minute = 0, year = 0;
  bool hasClock = false;
  // Starts at index 2, so a size column always precedes the date, and the first match wins. For
  // "-rw-r--r-- 1 root root 1024 Mar 5 14:30 a b.txt", the date is found at token 5.
  for (size_t i = 2; i + 2 < t.size(); ++i) {
    const int m = monthNumber(t[i].text);
    if (!m || !allDigits(t[i + 1].text) || t[i + 1].text.size() > 2) continue;
    const int d = number(t[i + 1].text);
    if (d < 1 || d > 31) continue;
    int h = 0, mi = 0;
    if (readClock(t[i + 2].text, h, mi)) {
      hasClock = true;
    } else if (allDigits(t[i + 2].text) && t[i + 2].text.size() == 4) {
      year = number(t[i + 2].text);
    } else {
      continue;
    }
    date = i;
    month = m;
    day = d;
    hour = h;
    minute = mi;
    break;
  }
  std::string_view name;
  // Zero means not found, since the scan never sets an index below 2.
  if (date) {
    // One blank separates the date from the name; further blanks belong to it.
    if (date + 3 >= t.size()) return out;
    // Skips the single blank after the time or year. In the example the name becomes "a b.txt",
    // and a second blank would stay at the front of the name.
    const size_t after = t[date + 2].end;
    if (after + 1 >= line.size()) return out;
    name = line.substr(after + 1);
    if (hasClock) {
      year = today.year;
      // ls shows the time only for the last six months: a date that would lie
      // further ahead this year is last year's.
      if (dayNumber(year, month, day) - dayNumber(today.year, today.month, today.day) > 183) --year;
      e.dateTime = std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year) +
                   " " + clockText(hour, minute);
    } else {
      // Year-only lines get "12:00 AM", the same text clockText(0, 0) gives.
      e.dateTime = std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year) +
                   " 12:00 AM";
    }
    const size_t sizeColumn = date - 1;
    e.size = std::string(t[sizeColumn].text);
    // Before the size: [links] owner [group].
    const size_t first = allDigits(t[1].text) ? 2 : 1;
    if (sizeColumn > first) e.owner = std::string(t[first].text);
    if (sizeColumn > first + 1) e.group = std::string(t[first + 1].text);
  } else {
    // No readable date: the columns before it as usual, the name last.
    const size_t first = allDigits(t[1].text) ? 2 : 1;
    // Without a date only the last token is the name, so a name containing blanks keeps just its
    // final word.
    if (t.size() < first + 4) return out;
    e.dateTime = kUnreadableDate;
    name = t.back().text;
    if (allDigits(t[first + 2].text)) {
      e.owner = std::string(t[first].text);
      e.group = std::string(t[first + 1].text);
      e.size = std::string(t[first + 2].text);
    } else if (allDigits(t[first + 1].text)) {
      e.owner = std::string(t[first].text);
      e.size = std::string(t[first + 1].text);
    }
  }
  // "a -> /b" becomes name "a" and link target "/b". Without the arrow the whole text stays the
  // name.
  if (attributes[0] == 'l' || attributes[0] == 'L') {
    const size_t arrow = name.find(" -> ");
    if (arrow != std::string_view::npos) {
      e.linkTarget = std::string(name.substr(arrow + 4));
      name = name.substr(0, arrow);
    }
  }
  e.name = std::string(name);
  out.kind = isEntryName(e.name) ? LineKind::Entry : LineKind::Skip;
  return out;
}

// DOS: "MM-DD-YY  hh:mmAM  <DIR>|size  name".
ListingLine readDos(std::string_view line) {
  ListingLine out;
  const std::vector<Token> t = tokens(line);
  if (t.size() < 4) return out;
  const std::string_view date = t[0].text, time = t[1].text, size = t[2].text;
  // The date: two, two and two or four digits, "-" or "/" between them.
  if (date.size() != 8 && date.size() != 10) return out;
  for (size_t i = 0; i < date.size(); ++i) {
    const bool separator = i == 2 || i == 5;
    if (separator ? (date[i] != '-' && date[i] != '/')
                  : !std::isdigit(static_cast<unsigned char>(date[i])))
      return out;
  }
  // The AM/PM suffix is removed only to check the clock; dateTime keeps the time as sent, for
  // example "02:30PM".
  std::string_view clock = time;
  if (clock.size() > 2 && (clock.ends_with("AM") || clock.ends_with("PM") ||
                           clock.ends_with("am") || clock.ends_with("pm")))
    clock.remove_suffix(2);
  int h = 0, m = 0;
  if (!readClock(clock, h, m)) return out;
  ListingEntry& e = out.entry;
  if (size == "<DIR>" || size == "<dir>") {
    e.folder = true;
    e.size = "0";
  } else {
    // Thousands separators are dropped: "1,024" becomes "1024".
    std::string digits;
    for (char c : size)
      if (c != ',') digits += c;
    if (!allDigits(digits)) return out;
    e.size = digits;
  }
  std::string dateText(date);
  for (char& c : dateText)
    if (c == '-') c = '/';
  e.dateTime = dateText + " " + std::string(time);
  // The name starts at the first non-blank after the size, so blanks inside it are kept.
  size_t start = t[2].end;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  e.name = std::string(line.substr(start));
  out.kind = isEntryName(e.name) ? LineKind::Entry : LineKind::Skip;
  return out;
}

}  // namespace

// Leaves `type` unchanged when the keyword is not found.
bool serverTypeFromKeyword(std::string_view keyword, ServerType& type) {
  for (const auto& [word, value] : kKeywords)
    if (word == keyword) {
      type = value;
      return true;
    }
  return false;
}

std::string clockText(int hour, int minute) {
  // Maps hour 0 to 12 and pads the minute: (9, 7) gives "9:07 AM".
  const int shown = hour % 12 == 0 ? 12 : hour % 12;
  std::string text = std::to_string(shown) + ":";
  if (minute < 10) text += '0';
  return text + std::to_string(minute) + (hour < 12 ? " AM" : " PM");
}

ListingLine parseListingLine(std::string_view line, ServerType type, CalendarDate today) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  std::string_view trimmed = line;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t'))
    trimmed.remove_prefix(1);
  if (trimmed.empty()) return {LineKind::Skip, {}};
  // "total 48" is skipped; "total" followed by anything else goes on to the readers.
  if (trimmed.starts_with("total ") && allDigits(trimmed.substr(6))) return {LineKind::Skip, {}};
  if (type == ServerType::MSFTP) {
    ListingLine dos = readDos(line);
    if (dos.kind != LineKind::Unreadable) return dos;
    return readUnix(line, today);
  }
  // Every type except MSFTP, AutoDetect included, tries "ls -l" first.
  ListingLine unix = readUnix(line, today);
  if (unix.kind != LineKind::Unreadable) return unix;
  return readDos(line);
}

Listing parseListing(std::string_view text, ServerType type, CalendarDate today) {
  Listing listing;
  size_t start = 0;
  while (start < text.size()) {
    // A final line without LF is still read, and a trailing LF adds no empty line because the loop
    // stops at the end of the text.
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const ListingLine line = parseListingLine(text.substr(start, end - start), type, today);
    if (line.kind == LineKind::Entry)
      (line.entry.folder ? listing.folders : listing.files).push_back(line.entry);
    else if (line.kind == LineKind::Unreadable)
      ++listing.unreadableLines;
    start = end + 1;
  }
  return listing;
}

CalendarDate currentDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the adjustments.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace vantorel::ftp
