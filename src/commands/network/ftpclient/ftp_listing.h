#pragma once
// Reading the lines of an FTP server's LIST reply: UNIX "ls -l" lines and
// DOS (IIS) lines, into the text fields the listing commands report.

#include <string>
#include <string_view>
#include <vector>

namespace vantorel::ftp {

// How LIST lines are read. Every UNIX-like type reads "ls -l" lines and
// falls back to DOS lines; MSFTP tries DOS lines first.
enum class ServerType {
  AutoDetect,
  UNIX,
  ULTRIX,
  Clix,
  Chameleon,
  NCSA,
  QVT,
  BSD,
  SunOS,
  VmsMultinet,
  VmsUcx,
  MVS,
  VM,
  VMVPS,
  MSFTP,
  NetTerm,
  ServU,
  WFTPD,
  Netware,
  NetPresenz,
};

// The keyword the movie names a type with ("UNIX", "ftpstBSD", ...); false
// for an unknown keyword (compared exactly).
bool serverTypeFromKeyword(std::string_view keyword, ServerType& type);

struct ListingEntry {
  std::string name;
  std::string dateTime;
  std::string size;
  std::string attributes;
  std::string owner;
  std::string group;
  std::string linkTarget;
  bool folder = false;

  bool operator==(const ListingEntry&) const = default;
};

struct CalendarDate {
  int year = 1980;
  int month = 1;
  int day = 1;
};

enum class LineKind {
  Entry,       // a file or folder
  Skip,        // "total N", ".", "..", an empty line
  Unreadable,  // nothing this reader knows
};

struct ListingLine {
  LineKind kind = LineKind::Unreadable;
  ListingEntry entry;
};

// `today` dates the lines that show a time instead of a year.
ListingLine parseListingLine(std::string_view line, ServerType type, CalendarDate today);

struct Listing {
  std::vector<ListingEntry> files;
  std::vector<ListingEntry> folders;
  int unreadableLines = 0;
};

// The whole LIST reply (lines ended by CR LF or LF).
Listing parseListing(std::string_view text, ServerType type, CalendarDate today);

// "2:30 PM" for 14:30, "12:05 AM" for 00:05, "12:00 PM" for noon.
std::string clockText(int hour, int minute);

// The local date now.
CalendarDate currentDate();

}  // namespace vantorel::ftp
