// The listing reader as a table: UNIX and DOS lines, the date and time
// rules (noon, midnight, a year, a date ahead of today), names with blanks,
// links, missing columns and lines that do not read.

#include <gtest/gtest.h>

#include "commands/network/ftpclient/ftp_connection.h"
#include "commands/network/ftpclient/ftp_listing.h"
#include "commands/network/ftpclient/ftpclient_commands.h"

namespace vantorel::ftp {

// Readable failures: the fields, not the bytes.
void PrintTo(const ListingEntry& e, std::ostream* os) {
  *os << "{" << e.name << "|" << e.dateTime << "|" << e.size << "|" << e.attributes << "|"
      << e.owner << "|" << e.group << "|" << e.linkTarget << "|" << e.folder << "}";
}

namespace {

// Each case parses one line as of a given "today" (13 Dec 2026 unless the case sets one) and
// server type (AutoDetect unless set); the entry is compared only for lines that read as entries.
TEST(FtpListing, LinesAndFields) {
  struct Case {
    const char* line;
    LineKind kind;
    ListingEntry entry;  // name, date/time, size, attributes, owner, group, link, folder
    // UNIX lines that show a time instead of a year take the year from today; Dec 20 seen on 5 Jan
    // 2027 becomes 2026, and Dec 16 seen on 13 Dec 2026, only three days ahead, stays 2026.
    CalendarDate today = {2026, 12, 13};
    ServerType type = ServerType::AutoDetect;
  } cases[] = {
      {"-rw-r--r--   1 owner    group        1234 Dec 05 14:30 report.txt",
       LineKind::Entry,
       {"report.txt", "12/5/2026 2:30 PM", "1234", "-rw-r--r--", "owner", "group", "", false}},
      {"-rw-r--r--   1 owner    group           1 Jan 02 12:00 noon.txt",
       LineKind::Entry,
       {"noon.txt", "1/2/2026 12:00 PM", "1", "-rw-r--r--", "owner", "group", "", false}},
      {"-rw-r--r--   1 owner    group           1 Jan 02 00:05 midnight.txt",
       LineKind::Entry,
       {"midnight.txt", "1/2/2026 12:05 AM", "1", "-rw-r--r--", "owner", "group", "", false}},
      {"-rw-r--r--   1 owner    group           1 Nov 30 09:05 morning.txt",
       LineKind::Entry,
       {"morning.txt", "11/30/2026 9:05 AM", "1", "-rw-r--r--", "owner", "group", "", false}},
      {"-rw-r--r--   1 owner    group           1 Nov 30 23:59 late.txt",
       LineKind::Entry,
       {"late.txt", "11/30/2026 11:59 PM", "1", "-rw-r--r--", "owner", "group", "", false}},
      {"-rw-r--r--   1 owner    group           7 Mar 10  2023 old.txt",
       LineKind::Entry,
       {"old.txt", "3/10/2023 12:00 AM", "7", "-rw-r--r--", "owner", "group", "", false}},
      // Shown with a time but far ahead of today: last year's, as ls means it.
      {"-rw-r--r--   1 owner    group           7 Dec 20 18:00 lastyear.txt",
       LineKind::Entry,
       {"lastyear.txt", "12/20/2026 6:00 PM", "7", "-rw-r--r--", "owner", "group", "", false},
       {2027, 1, 5}},
      // A few days ahead (clocks apart) stays this year.
      {"-rw-r--r--   1 owner    group           7 Dec 16 18:00 skew.txt",
       LineKind::Entry,
       {"skew.txt", "12/16/2026 6:00 PM", "7", "-rw-r--r--", "owner", "group", "", false}},
      {"drwxr-xr-x   2 owner    group        4096 Nov  1 08:00 my docs",
       LineKind::Entry,
       {"my docs", "11/1/2026 8:00 AM", "4096", "drwxr-xr-x", "owner", "group", "", true}},
      {"lrwxrwxrwx   1 owner    group           6 Nov  1 08:00 latest -> docs/x",
       LineKind::Entry,
       {"latest", "11/1/2026 8:00 AM", "6", "lrwxrwxrwx", "owner", "group", "docs/x", false}},
      // vsftpd: numeric owner and group.
      {"-rw-r--r--    1 0        0               5 Dec 13 18:20 a.txt",
       LineKind::Entry,
       {"a.txt", "12/13/2026 6:20 PM", "5", "-rw-r--r--", "0", "0", "", false}},
      // No group column.
      {"-rw-r--r-- 1 ftp 42 Dec 1 10:00 nogroup.txt",
       LineKind::Entry,
       {"nogroup.txt", "12/1/2026 10:00 AM", "42", "-rw-r--r--", "ftp", "", "", false}},
      // Blanks inside and at the end of a name are the name's.
      {"-rw-r--r--   1 o g 3 Dec  1 10:00 two  blanks ",
       LineKind::Entry,
       {"two  blanks ", "12/1/2026 10:00 AM", "3", "-rw-r--r--", "o", "g", "", false}},
      // A date that does not read.
      {"-rw-r--r--   1 o g 42 Foo 1 10:00 x.txt",
       LineKind::Entry,
       {"x.txt", "1/1/80 12:00", "42", "-rw-r--r--", "o", "g", "", false}},
      {"-rw-r--r--   1 o g 42 Dec 41 10:00 y.txt",
       LineKind::Entry,
       {"y.txt", "1/1/80 12:00", "42", "-rw-r--r--", "o", "g", "", false}},
      {"12-13-26  06:20PM       <DIR>          Folder One",
       LineKind::Entry,
       {"Folder One", "12/13/26 06:20PM", "0", "", "", "", "", true}},
      {"01-02-2026  11:05AM                 1234 setup.exe",
       LineKind::Entry,
       {"setup.exe", "01/02/2026 11:05AM", "1234", "", "", "", "", false}},
      {"01-02-26  23:05              1,234,567 big.iso",
       LineKind::Entry,
       {"big.iso", "01/02/26 23:05", "1234567", "", "", "", "", false}},
      {"12-13-26  06:20PM       <DIR>          .", LineKind::Skip, {}},
      {"drwxr-xr-x   2 o g 4096 Nov  1 08:00 ..", LineKind::Skip, {}},
      {"total 12", LineKind::Skip, {}},
      {"", LineKind::Skip, {}},
      {"hello world", LineKind::Unreadable, {}},
      {"-rw-r--r--", LineKind::Unreadable, {}},
      {"13-45-26  99:20PM  12 bad", LineKind::Unreadable, {}},
      {"-rw-r--r--   1 o g 3 Dec  1 10:00", LineKind::Unreadable, {}},
      // MSFTP reads DOS lines first, and UNIX lines all the same.
      {"12-13-26  06:20PM                5 dos.txt",
       LineKind::Entry,
       {"dos.txt", "12/13/26 06:20PM", "5", "", "", "", "", false},
       {2026, 12, 13},
       ServerType::MSFTP},
      {"-rw-r--r--   1 o g 3 Dec  1 10:00 unix.txt",
       LineKind::Entry,
       {"unix.txt", "12/1/2026 10:00 AM", "3", "-rw-r--r--", "o", "g", "", false},
       {2026, 12, 13},
       ServerType::MSFTP},
  };
  for (const Case& c : cases) {
    const ListingLine line = parseListingLine(c.line, c.type, c.today);
    // Both kinds are cast to int, so a mismatch prints as plain numbers.
    EXPECT_EQ(int(line.kind), int(c.kind)) << c.line;
    // Skipped and unreadable lines carry no fields worth comparing. UNIX dates are rewritten as
    // M/D/YYYY with a 12-hour clock, and a date that does not read gives "1/1/80 12:00"; DOS dates
    // keep their own digits with slashes, <DIR> gives size "0", and commas are removed from sizes.
    if (c.kind == LineKind::Entry) {
      EXPECT_EQ(line.entry, c.entry) << c.line;
    }
  }
}

TEST(FtpListing, WholeReplySplitsFilesAndFolders) {
  // Mixes \r\n and \n line endings; "total" and "." are skipped without being counted, while
  // "garbage" is the single unreadable line.
  const Listing listing = parseListing(
      "total 3\r\n"
      "drwxr-xr-x 2 o g 4096 Dec  1 10:00 b\r\n"
      "-rw-r--r-- 1 o g 1 Dec  1 10:00 z\r\n"
      "garbage\r\n"
      "-rw-r--r-- 1 o g 2 Dec  1 10:00 a\n"
      "drwxr-xr-x 2 o g 4096 Dec  1 10:00 .\r\n",
      ServerType::UNIX, {2026, 12, 13});
  ASSERT_EQ(listing.files.size(), 2u);
  // Files and folders are split apart, each in the order the listing gives them.
  EXPECT_EQ(listing.files[0].name, "z");  // listing order, not sorted
  EXPECT_EQ(listing.files[1].name, "a");
  ASSERT_EQ(listing.folders.size(), 1u);
  EXPECT_EQ(listing.folders[0].name, "b");
  EXPECT_EQ(listing.unreadableLines, 1);
}

// Hour 0 shows as 12 AM and hour 12 as 12 PM; later hours drop 12 (14 becomes 2), and the hour has
// no leading zero while minutes always have two digits.
TEST(FtpListing, ClockTexts) {
  struct Case {
    int hour, minute;
    const char* text;
  } cases[] = {{0, 0, "12:00 AM"},   {0, 5, "12:05 AM"},  {9, 5, "9:05 AM"},
               {11, 59, "11:59 AM"}, {12, 0, "12:00 PM"}, {12, 30, "12:30 PM"},
               {14, 30, "2:30 PM"},  {23, 59, "11:59 PM"}};
  for (const Case& c : cases) EXPECT_EQ(clockText(c.hour, c.minute), c.text) << c.hour;
}

// Keywords are matched exactly and case-sensitively; BSD and SunOS are known only with the "ftpst"
// prefix, and an unknown keyword returns false with the type still AutoDetect.
TEST(FtpListing, ServerTypeKeywordsAreExact) {
  struct Case {
    const char* keyword;
    bool known;
    ServerType type;
  } cases[] = {{"AutoDetect", true, ServerType::AutoDetect},
               {"UNIX", true, ServerType::UNIX},
               {"ftpstBSD", true, ServerType::BSD},
               {"ftpstSunOS", true, ServerType::SunOS},
               {"MSFTP", true, ServerType::MSFTP},
               {"NetPresenz", true, ServerType::NetPresenz},
               {"BSD", false, ServerType::AutoDetect},
               {"SunOS", false, ServerType::AutoDetect},
               {"unix", false, ServerType::AutoDetect},
               {"ftpstDefault", false, ServerType::AutoDetect}};
  for (const Case& c : cases) {
    // Reset before each call, so an unknown keyword is checked against AutoDetect and not against
    // the previous case's type.
    ServerType type = ServerType::AutoDetect;
    EXPECT_EQ(serverTypeFromKeyword(c.keyword, type), c.known) << c.keyword;
    EXPECT_EQ(int(type), int(c.type)) << c.keyword;
  }
}

// Splits on commas and keeps empty items between them, but drops one trailing empty item, so
// "a,b," gives two items, "," gives one empty item, and "" gives none.
TEST(FtpListing, ListParametersKeepInnerEmptyItems) {
  using Items = std::vector<std::string>;
  struct Case {
    const char* list;
    Items items;
  } cases[] = {{"", {}},
               {"a", {"a"}},
               {"a,b,c", {"a", "b", "c"}},
               {"a,,b", {"a", "", "b"}},
               {"a,b,", {"a", "b"}},
               {",", {""}},
               {",a", {"", "a"}}};
  for (const Case& c : cases) EXPECT_EQ(ftpItems(c.list), c.items) << c.list;
}

// Codes 0 through 37 have names; 38 and negative codes give an empty text.
TEST(FtpListing, ErrorNames) {
  EXPECT_EQ(errorName(0), "ftpNone");
  EXPECT_EQ(errorName(16), "ftpPrematureDisconnect");
  EXPECT_EQ(errorName(26), "ftpAccessDenied");
  EXPECT_EQ(errorName(37), "ftpTransferResumeFailed");
  EXPECT_EQ(errorName(38), "");
  EXPECT_EQ(errorName(-1), "");
}

}  // namespace
}  // namespace vantorel::ftp
