/*
 * Implements the script language's built-in functions, its named constants and a list of names it
 * refuses. Each function takes the shared BuiltinContext and the argument vector and returns a
 * Variant, or stops with raise and an error number. A static table maps each lower-case name to a
 * minimum and maximum argument count and its function, and findBuiltin looks names up there. The
 * functions read arguments up to the table's minimum without checking the vector's size, so each
 * entry's minimum must stay in step with its function. Rnd and randomize share the context's seed
 * and lastRandom.
 */
#include "vbscript/builtins.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace vantorel::vbscript {
namespace {

using Args = std::vector<Variant>;

// Only arguments that were actually passed are checked, so a missing trailing argument never
// counts as Null; with upTo 3 and two arguments, only a[0] and a[1] are looked at.
bool anyNull(const Args& a, size_t upTo) {
  for (size_t i = 0; i < a.size() && i < upTo; ++i)
    if (a[i].isNull()) return true;
  return false;
}

// Empty becomes an empty QString without going through toText; every other kind, numbers included,
// takes toText's text.
QString text(const Variant& v) {
  return v.isEmpty() ? QString() : v.toText();
}

// Counts must not be negative and raise 5 otherwise; zero passes, so Left(s, 0) gives an empty
// string.
int64_t count(const Variant& v) {
  const int64_t n = v.toLong();
  if (n < 0) raise(5);
  return n;
}

Variant str(QString s) {
  return Variant::string(std::move(s));
}

// Text compare is chosen only when the argument exists, is not Empty and converts to 1; 0, 2 or a
// missing argument all give a case-sensitive compare.
bool textCompare(const Args& a, size_t index) {
  return index < a.size() && !a[index].isEmpty() && a[index].toLong() == 1;
}

Qt::CaseSensitivity sensitivity(bool text) {
  return text ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

// The result is a one-dimensional array whose single size is the item count, so its UBound is
// count - 1. The element limit is checked before any item is copied.
Variant arrayOf(const QStringList& items) {
  auto a = std::make_shared<Array>();
  if (items.size() > kMaxArrayElements) raise(7);
  a->sizes = {static_cast<int64_t>(items.size())};
  for (const QString& s : items) a->items.push_back(Variant::string(s));
  return Variant::array(std::move(a));
}

// Anything but an array raises 13. The reference points into the Array the Variant shares, so it
// lives as long as that Variant.
const Array& arrayArg(const Variant& v) {
  if (!v.isArray()) raise(13);
  return *v.arrayRef();
}

// ----- text

Variant fLen(BuiltinContext&, Args& a) {
  if (a[0].isNull()) return Variant::null();
  // The length counts UTF-16 code units; Empty gives 0 because text returns an empty string.
  return Variant::longValue(text(a[0]).size());
}

Variant fMid(BuiltinContext&, Args& a) {
  if (a[0].isNull()) return Variant::null();
  // Start is 1-based. Mid("hello", 2, 3) reads start 2 and length 3 and answers s.mid(1, 3), which
  // is "ell".
  const int64_t start = a[1].toLong();
  if (start < 1) raise(5);
  const QString s = text(a[0]);
  // Without a length the rest of the string is taken. A negative length raises 5 here, before the
  // start-past-end test below.
  const int64_t length = a.size() > 2 ? count(a[2]) : s.size();
  if (start > s.size()) return str(QString());
  // The length is capped at the string's size so the cast to qsizetype stays in range;
  // QString::mid itself stops at the string's end.
  return str(s.mid(static_cast<qsizetype>(start - 1),
                   static_cast<qsizetype>(std::min<int64_t>(length, s.size()))));
}

Variant fLeft(BuiltinContext&, Args& a) {
  if (a[0].isNull()) return Variant::null();
  // The count is capped at INT32_MAX before the cast, and left (like right below) returns the
  // whole string when the count exceeds its length.
  return str(text(a[0]).left(static_cast<qsizetype>(std::min<int64_t>(count(a[1]), INT32_MAX))));
}

Variant fRight(BuiltinContext&, Args& a) {
  if (a[0].isNull()) return Variant::null();
  return str(text(a[0]).right(static_cast<qsizetype>(std::min<int64_t>(count(a[1]), INT32_MAX))));
}

Variant fInStr(BuiltinContext&, Args& a) {
  // InStr([start,] string1, string2[, compare])
  int64_t start = 1;
  size_t first = 0;
  // With three or four arguments a[0] is the start and the strings move up one place; with two,
  // the search starts at 1 and the strings are a[0] and a[1]. The compare argument is therefore
  // index 3.
  if (a.size() >= 3) {
    if (a[0].isNull()) raise(94);
    start = a[0].toLong();
    if (start < 1) raise(5);
    first = 1;
  }
  if (a.size() < first + 2) raise(450, "InStr");
  if (a[first].isNull() || a[first + 1].isNull()) return Variant::null();
  const QString s = text(a[first]), find = text(a[first + 1]);
  // A start past the end answers 0 even for an empty search text; otherwise an empty search text
  // answers the start, e.g. InStr(3, "abcd", "") is 3.
  if (start > s.size()) return Variant::longValue(0);
  if (find.isEmpty()) return Variant::longValue(start);
  // indexOf answers -1 when nothing is found, so the + 1 below gives 0, and a found 0-based index
  // becomes 1-based: InStr("abcabc", "c") finds index 2 and answers 3.
  const qsizetype at =
      s.indexOf(find, static_cast<qsizetype>(start - 1), sensitivity(textCompare(a, first + 2)));
  return Variant::longValue(at + 1);
}

Variant fInStrRev(BuiltinContext&, Args& a) {
  if (a[0].isNull() || a[1].isNull()) return Variant::null();
  const QString s = text(a[0]), find = text(a[1]);
  // InStrRev(string, find[, start[, compare]]): start -1, the default, means the whole string; 0
  // or anything below -1 raises 5.
  int64_t start = a.size() > 2 ? a[2].toLong() : -1;
  if (start == 0 || start < -1) raise(5);
  if (start == -1) start = s.size();
  if (start > s.size()) return Variant::longValue(0);
  if (find.isEmpty()) return Variant::longValue(start);
  // from is the last 0-based index where a match may begin and still end at or before start. For
  // "abcabc", "bc" and start 6, from is 4, the match is at 4 and the answer 5; with start 2, from
  // is 0, nothing matches there and the answer is 0.
  const qsizetype from = static_cast<qsizetype>(start - find.size());
  if (from < 0) return Variant::longValue(0);
  return Variant::longValue(s.lastIndexOf(find, from, sensitivity(textCompare(a, 3))) + 1);
}

Variant fReplace(BuiltinContext&, Args& a) {
  // Replace(expression, find, with[, start[, count[, compare]]]): the answer
  // begins at `start`, as the language defines it.
  if (anyNull(a, 3)) raise(94);
  const QString s = text(a[0]), find = text(a[1]), with = text(a[2]);
  const int64_t start = a.size() > 3 ? a[3].toLong() : 1;
  if (start < 1) raise(5);
  int64_t limit = a.size() > 4 ? a[4].toLong() : -1;
  if (limit < -1) raise(5);
  const Qt::CaseSensitivity cs = sensitivity(textCompare(a, 5));
  // Everything before start is dropped from the answer: Replace("abcabc", "b", "X", 3) works on
  // "cabc" and gives "caXc".
  QString rest = start > s.size() ? QString() : s.mid(static_cast<qsizetype>(start - 1));
  // An empty search text or a count of 0 returns the cut text with nothing replaced.
  if (find.isEmpty() || limit == 0) return str(rest);
  QString out;
  qsizetype at = 0;
  // A limit of -1 replaces every match; a positive limit counts down to 0. The search resumes
  // after each match, so replacement text is never searched again: replacing "a" with "aa" in "aa"
  // gives "aaaa" and stops.
  for (;;) {
    if (limit == 0) break;
    const qsizetype found = rest.indexOf(find, at, cs);
    if (found < 0) break;
    out += QStringView(rest).mid(at, found - at);
    out += with;
    // The length is checked after each replacement, so a growing result raises 7 as soon as it
    // passes the limit.
    if (out.size() > kMaxStringLength) raise(7);
    at = found + find.size();
    if (limit > 0) --limit;
  }
  out += QStringView(rest).mid(at);
  return str(out);
}

Variant fUCase(BuiltinContext&, Args& a) {
  if (a[0].isNull()) return Variant::null();
  return str(text(a[0]).toUpper());
}
Variant fLCase(BuiltinContext&, Args& a) {
  if (a[0].isNull()) return Variant::null();
  return str(text(a[0]).toLower());
}

// Only the space character is stripped; tabs and line breaks stay. A string of spaces alone gives
// an empty string, since e stops at b.
QString trimSpaces(const QString& s, bool left, bool right) {
  qsizetype b = 0, e = s.size();
  if (left)
    while (b < e && s[b] == ' ') ++b;
  if (right)
    while (e > b && s[e - 1] == ' ') --e;
  return s.mid(b, e - b);
}
Variant fTrim(BuiltinContext&, Args& a) {
  if (a[0].isNull()) return Variant::null();
  return str(trimSpaces(text(a[0]), true, true));
}
Variant fLTrim(BuiltinContext&, Args& a) {
  if (a[0].isNull()) return Variant::null();
  return str(trimSpaces(text(a[0]), true, false));
}
Variant fRTrim(BuiltinContext&, Args& a) {
  if (a[0].isNull()) return Variant::null();
  return str(trimSpaces(text(a[0]), false, true));
}

Variant repeat(int64_t n, QChar c) {
  // n is already non-negative from count; the limit is checked before the string is allocated.
  if (n > kMaxStringLength) raise(7);
  return str(QString(static_cast<qsizetype>(n), c));
}
Variant fSpace(BuiltinContext&, Args& a) {
  return repeat(count(a[0]), ' ');
}
Variant fString(BuiltinContext&, Args& a) {
  // Null as the character answers Null; the count is converted only after this test.
  if (a[1].isNull()) return Variant::null();
  const int64_t n = count(a[0]);
  QChar c;
  // A string argument supplies its first code unit and an empty one raises 5; a number supplies
  // only its low 8 bits, so 321 gives code 65.
  if (a[1].isString()) {
    if (a[1].rawString().isEmpty()) raise(5);
    c = a[1].rawString()[0];
  } else {
    c = QChar(static_cast<char16_t>(a[1].toLong() & 0xFF));
  }
  return repeat(n, c);
}
Variant fStrReverse(BuiltinContext&, Args& a) {
  if (a[0].isNull()) raise(94);
  QString s = text(a[0]);
  // The copy is reversed by UTF-16 code unit.
  std::reverse(s.begin(), s.end());
  return str(s);
}
Variant fAsc(BuiltinContext&, Args& a) {
  if (a[0].isNull()) raise(94);
  const QString s = text(a[0]);
  if (s.isEmpty()) raise(5);
  // The first code unit is answered as a signed 16-bit Integer, so units above 32767 wrap below
  // zero: 0xFFFF gives -1. AscW takes the same path.
  return Variant::integer(s[0].unicode() > 32767 ? int(s[0].unicode()) - 65536 : s[0].unicode());
}
Variant fAscW(BuiltinContext& c, Args& a) {
  return fAsc(c, a);
}
Variant fChr(BuiltinContext&, Args& a) {
  int64_t code = a[0].toLong();
  // Codes from -32768 to 65535 are accepted and a negative one is moved up by 65536, so Chr(-1)
  // and Chr(65535) give the same character; "chrw" shares this function.
  if (code < -32768 || code > 65535) raise(5);
  if (code < 0) code += 65536;
  return str(QString(QChar(static_cast<char16_t>(code))));
}
Variant fStrComp(BuiltinContext&, Args& a) {
  if (a[0].isNull() || a[1].isNull()) return Variant::null();
  const int c = QString::compare(text(a[0]), text(a[1]), sensitivity(textCompare(a, 2)));
  // QString::compare's sign is folded to -1, 0 or 1.
  return Variant::integer(c < 0 ? -1 : c > 0 ? 1 : 0);
}

// ----- conversions and tests

Variant fCStr(BuiltinContext&, Args& a) {
  // CStr makes no Null test of its own; its answer is whatever toText gives.
  return str(a[0].toText());
}
Variant fCInt(BuiltinContext&, Args& a) {
  if (a[0].isNull()) raise(94);
  return Variant::integer(a[0].toInt());
}
Variant fCLng(BuiltinContext&, Args& a) {
  if (a[0].isNull()) raise(94);
  return Variant::longValue(a[0].toLong());
}
Variant fCDbl(BuiltinContext&, Args& a) {
  if (a[0].isNull()) raise(94);
  return Variant::number(a[0].toDouble());
}
Variant fCBool(BuiltinContext&, Args& a) {
  if (a[0].isNull()) raise(94);
  return Variant::boolean(a[0].toBool());
}
Variant fCDate(BuiltinContext&, Args& a) {
  if (a[0].isNull()) raise(94);
  return Variant::date(a[0].toDate());
}
Variant fIsNumeric(BuiltinContext&, Args& a) {
  const Variant& v = a[0];
  double d;
  // A Date is never numeric; Empty and numeric kinds always are, a string only when parseNumber
  // accepts it, and any other kind is not. d only receives parseNumber's output.
  if (v.type() == Type::Date) return Variant::boolean(false);
  if (v.isEmpty() || v.isNumeric()) return Variant::boolean(true);
  if (v.isString()) return Variant::boolean(parseNumber(v.rawString(), d));
  return Variant::boolean(false);
}
Variant fIsDate(BuiltinContext&, Args& a) {
  double d;
  if (a[0].type() == Type::Date) return Variant::boolean(true);
  // Only Date values and strings parseDate accepts count as dates; a number is not one here.
  return Variant::boolean(a[0].isString() && parseDate(a[0].rawString(), d));
}
Variant fIsEmpty(BuiltinContext&, Args& a) {
  return Variant::boolean(a[0].isEmpty());
}
Variant fIsNull(BuiltinContext&, Args& a) {
  return Variant::boolean(a[0].isNull());
}
Variant fIsArray(BuiltinContext&, Args& a) {
  return Variant::boolean(a[0].isArray());
}
Variant fIsObject(BuiltinContext&, Args& a) {
  return Variant::boolean(a[0].isObject());
}
Variant fTypeName(BuiltinContext&, Args& a) {
  return str(typeName(a[0]));
}
Variant fVarType(BuiltinContext&, Args& a) {
  return Variant::integer(varType(a[0]));
}

// ----- arrays

Variant fArray(BuiltinContext&, Args& a) {
  auto array = std::make_shared<Array>();
  // The argument vector itself is moved into the array, one dimension sized by the argument count,
  // so Array() has size 0 and UBound -1.
  array->sizes = {static_cast<int64_t>(a.size())};
  array->items = std::move(a);
  return Variant::array(std::move(array));
}

Variant fSplit(BuiltinContext&, Args& a) {
  if (a[0].isNull()) return Variant::null();
  const QString s = text(a[0]);
  const QString separator = a.size() > 1 ? text(a[1]) : QStringLiteral(" ");
  // -1 means no limit; a positive limit caps the number of parts, the last part keeping the rest.
  // Split("a,b,c", ",", 2) splits once and gives "a" and "b,c".
  int64_t limit = a.size() > 2 ? a[2].toLong() : -1;
  if (limit < -1) raise(5);
  const Qt::CaseSensitivity cs = sensitivity(textCompare(a, 3));
  QStringList parts;
  // Empty text or a limit of 0 give an empty array; an empty separator gives the whole text as the
  // only element.
  if (s.isEmpty() || limit == 0) return arrayOf(parts);
  if (separator.isEmpty()) return arrayOf({s});
  qsizetype at = 0;
  while (limit < 0 || parts.size() + 1 < limit) {
    const qsizetype found = s.indexOf(separator, at, cs);
    if (found < 0) break;
    parts.push_back(s.mid(at, found - at));
    at = found + separator.size();
  }
  // The text after the last separator, even when empty, is always the last element: Split("a,",
  // ",") gives "a" and "".
  parts.push_back(s.mid(at));
  return arrayOf(parts);
}

Variant fJoin(BuiltinContext&, Args& a) {
  const Array& array = arrayArg(a[0]);
  // Only one-dimensional arrays are joined; others raise 5.
  if (array.sizes.size() > 1) raise(5);
  const QString separator = a.size() > 1 ? text(a[1]) : QStringLiteral(" ");
  QString out;
  for (size_t i = 0; i < array.items.size(); ++i) {
    if (i) out += separator;
    // A Null element adds no text, but the separator before it is still written.
    if (!array.items[i].isNull()) out += text(array.items[i]);
    if (out.size() > kMaxStringLength) raise(7);
  }
  return str(out);
}

int64_t dimension(const Array& array, const Args& a) {
  const int64_t d = a.size() > 1 ? a[1].toLong() : 1;
  // The dimension is 1-based and defaults to 1; out of range, or an array with no sizes, raises 9.
  if (array.sizes.empty() || d < 1 || d > int64_t(array.sizes.size())) raise(9);
  return d;
}
Variant fUBound(BuiltinContext&, Args& a) {
  const Array& array = arrayArg(a[0]);
  // Every array here is zero-based, so UBound is the dimension's size minus one and LBound, after
  // the same range check, is always 0.
  return Variant::longValue(array.sizes[static_cast<size_t>(dimension(array, a) - 1)] - 1);
}
Variant fLBound(BuiltinContext&, Args& a) {
  dimension(arrayArg(a[0]), a);
  return Variant::longValue(0);
}

// ----- dates

double dateArg(const Variant& v) {
  // Null raises 94 here; date functions that answer Null test for it before calling.
  if (v.isNull()) raise(94);
  return v.toDate();
}

Variant datePart(const Variant& v, int which) {
  if (v.isNull()) return Variant::null();
  int parts[6];
  // splitDate fills year, month, day, hour, minute and second in that order, and `which` indexes
  // that order.
  splitDate(dateArg(v), parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
  return Variant::integer(parts[which]);
}
Variant fYear(BuiltinContext&, Args& a) {
  return datePart(a[0], 0);
}
Variant fMonth(BuiltinContext&, Args& a) {
  return datePart(a[0], 1);
}
Variant fDay(BuiltinContext&, Args& a) {
  return datePart(a[0], 2);
}
Variant fHour(BuiltinContext&, Args& a) {
  return datePart(a[0], 3);
}
Variant fMinute(BuiltinContext&, Args& a) {
  return datePart(a[0], 4);
}
Variant fSecond(BuiltinContext&, Args& a) {
  return datePart(a[0], 5);
}
Variant fWeekday(BuiltinContext&, Args& a) {
  if (a[0].isNull()) return Variant::null();
  const int64_t first = a.size() > 1 ? a[1].toLong() : 1;
  if (first < 0 || first > 7) raise(5);
  // Flooring, not truncating, keeps a negative serial with a time part on the earlier day.
  const int64_t days = static_cast<int64_t>(std::floor(dateArg(a[0])));
  // Serial 0 (1899-12-30) was a Saturday, day 7 counted from Sunday.
  const int64_t sundayBased = ((days + 6) % 7 + 7) % 7 + 1;
  const int64_t shift = first == 0 ? 0 : first - 1;
  // first names the week's first day, 1 for Sunday to 7 for Saturday, and 0 is treated as Sunday;
  // a Monday (2 from Sunday) with first 2 answers 1.
  return Variant::integer((sundayBased - 1 - shift + 7) % 7 + 1);
}
Variant fNow(BuiltinContext&, Args&) {
  return Variant::date(nowSerial());
}
Variant fDate(BuiltinContext&, Args&) {
  // Date keeps the whole day of now and Time below keeps only its fraction.
  return Variant::date(std::floor(nowSerial()));
}
Variant fTime(BuiltinContext&, Args&) {
  const double now = nowSerial();
  return Variant::date(now - std::floor(now));
}
Variant fTimer(BuiltinContext&, Args&) {
  const double now = nowSerial();
  const QTime t = QTime::currentTime();
  (void)now;
  // Timer answers seconds since local midnight from QTime, in steps of a millisecond.
  return Variant::number(t.msecsSinceStartOfDay() / 1000.0);
}
Variant fDateSerial(BuiltinContext&, Args& a) {
  if (anyNull(a, 3)) return Variant::null();
  int64_t y = a[0].toLong();
  // Years 0 to 29 become 2000 to 2029 and 30 to 99 become 1930 to 1999; every other year is used
  // as given.
  if (y >= 0 && y < 30)
    y += 2000;
  else if (y >= 30 && y < 100)
    y += 1900;
  const int64_t m = a[1].toLong(), d = a[2].toLong();
  // These bounds keep the int conversions in range; values inside them, such as a month of 14,
  // reach dateSerial as they are.
  if (std::llabs(y) > 100000 || std::llabs(m) > 1200000 || std::llabs(d) > 40000000) raise(5);
  return Variant::date(dateSerial(int(y), int(m), int(d)));
}
Variant fTimeSerial(BuiltinContext&, Args& a) {
  if (anyNull(a, 3)) return Variant::null();
  // The parts add as seconds and are divided by a day's 86400, so out-of-range parts simply add:
  // (0, 90, 0) gives the same serial as (1, 30, 0).
  const double seconds = a[0].toLong() * 3600.0 + a[1].toLong() * 60.0 + a[2].toLong();
  return Variant::date(seconds / 86400.0);
}

enum class Interval { Year, Quarter, Month, Day, Week, Hour, Minute, Second, WeekOfYear };

// The code is compared lower-cased; "y" and "d" both count days, "w" and "ww" map to separate
// units, and any other code raises 5.
Interval interval(const Variant& v) {
  const QString s = text(v).toLower();
  if (s == "yyyy") return Interval::Year;
  if (s == "q") return Interval::Quarter;
  if (s == "m") return Interval::Month;
  if (s == "y" || s == "d" || s == "w") return s == "w" ? Interval::Week : Interval::Day;
  if (s == "ww") return Interval::WeekOfYear;
  if (s == "h") return Interval::Hour;
  if (s == "n") return Interval::Minute;
  if (s == "s") return Interval::Second;
  raise(5);
}

Variant fDateAdd(BuiltinContext&, Args& a) {
  const Interval unit = interval(a[0]);
  if (a[1].isNull() || a[2].isNull()) raise(94);
  // The count is truncated toward zero, so 1.9 adds 1; more than 1e8 raises 5, which keeps int(n)
  // below in range.
  const double n = std::trunc(a[1].toDouble());
  const double date = dateArg(a[2]);
  if (std::fabs(n) > 1e8) raise(5);
  switch (unit) {
    case Interval::Year:
    case Interval::Quarter:
    case Interval::Month: {
      int y, mo, d, h, mi, s;
      splitDate(date, y, mo, d, h, mi, s);
      // Years and quarters are turned into months, so 2 quarters add 6 months.
      const int months = int(n) * (unit == Interval::Year ? 12 : unit == Interval::Quarter ? 3 : 1);
      // The target month's first day is built first so dateSerial can carry month overflow into
      // the year, then its year and month are read back.
      const double first = dateSerial(y, mo + months, 1);
      int ny, nm, nd, nh, nmi, ns;
      splitDate(first, ny, nm, nd, nh, nmi, ns);
      // The day is kept, or the month's last day when the month is shorter.
      const int day = std::min(d, QDate(ny, nm, 1).daysInMonth());
      // The time of day is added back from the fraction; fabs is needed because a negative serial
      // has a negative fraction.
      const double time = std::fabs(date - std::trunc(date));
      return Variant::date(first + (day - 1) + time);
    }
    case Interval::Day:
      return Variant::date(date + n);
    case Interval::Week:
    case Interval::WeekOfYear:
      // "ww" adds whole weeks exactly as "w" does.
      return Variant::date(date + 7 * n);
    case Interval::Hour:
      return Variant::date(date + n / 24.0);
    case Interval::Minute:
      return Variant::date(date + n / 1440.0);
    case Interval::Second:
      return Variant::date(date + n / 86400.0);
  }
  return Variant();
}

Variant fDateDiff(BuiltinContext&, Args& a) {
  const Interval unit = interval(a[0]);
  if (a[1].isNull() || a[2].isNull()) return Variant::null();
  const double from = dateArg(a[1]), to = dateArg(a[2]);
  int y1, m1, d1, h1, n1, s1, y2, m2, d2, h2, n2, s2;
  splitDate(from, y1, m1, d1, h1, n1, s1);
  splitDate(to, y2, m2, d2, h2, n2, s2);
  // Counts the boundaries crossed, as the language does.
  auto seconds = [](double serial) { return std::llround(serial * 86400.0); };
  const int64_t day1 = static_cast<int64_t>(std::floor(from)),
                day2 = static_cast<int64_t>(std::floor(to));
  switch (unit) {
    case Interval::Year:
      // Years, quarters and months compare calendar fields only, so Dec 31 to Jan 1 of the next
      // year is 1 year.
      return Variant::longValue(y2 - y1);
    case Interval::Quarter:
      return Variant::longValue((y2 * 4 + (m2 - 1) / 3) - (y1 * 4 + (m1 - 1) / 3));
    case Interval::Month:
      return Variant::longValue((y2 * 12 + m2) - (y1 * 12 + m1));
    case Interval::Day:
      return Variant::longValue(day2 - day1);
    case Interval::Week:
      // "w" counts whole seven-day spans between the days, truncated toward zero, not boundaries.
      return Variant::longValue((day2 - day1) / 7);
    case Interval::WeekOfYear: {
      // Sundays crossed.
      auto weekOf = [](int64_t day) { return static_cast<int64_t>(std::floor((day + 6) / 7.0)); };
      return Variant::longValue(weekOf(day2) - weekOf(day1));
    }
    case Interval::Hour:
      // Each moment's second count is divided separately, so 1:59 to 2:00 counts 1 hour.
      return Variant::longValue(seconds(to) / 3600 - seconds(from) / 3600);
    case Interval::Minute:
      return Variant::longValue(seconds(to) / 60 - seconds(from) / 60);
    case Interval::Second:
      return Variant::longValue(seconds(to) - seconds(from));
  }
  return Variant();
}

// ----- numbers

Variant keepType(const Variant& v, double value) {
  // Integral input keeps an integer result, a Date stays a Date, anything else becomes a Double.
  if (v.isIntegral()) return Variant::integer(static_cast<int64_t>(value));
  if (v.type() == Type::Date) return Variant::date(value);
  return Variant::number(value);
}
Variant fAbs(BuiltinContext&, Args& a) {
  if (a[0].isNull()) return Variant::null();
  if (a[0].isEmpty()) return Variant::integer(0);
  // A string is converted to a Double first, so Abs("-3") answers a Double 3.
  const Variant n = a[0].isString() ? Variant::number(a[0].toDouble()) : a[0];
  // Integral values take llabs of the raw integer and are answered as a Long.
  if (n.isIntegral()) return Variant::longValue(std::llabs(n.rawInteger()));
  return keepType(n, std::fabs(n.toDouble()));
}
Variant fInt(BuiltinContext&, Args& a) {
  if (a[0].isNull()) return Variant::null();
  const Variant n = a[0].isString() ? Variant::number(a[0].toDouble()) : a[0];
  // Integral input comes back unchanged and Empty gives Integer 0; otherwise Int floors (-2.5
  // gives -3) and Fix below truncates (-2.5 gives -2).
  if (n.isIntegral()) return n.isEmpty() ? Variant::integer(0) : n;
  return keepType(n, std::floor(n.toDouble()));
}
Variant fFix(BuiltinContext&, Args& a) {
  if (a[0].isNull()) return Variant::null();
  const Variant n = a[0].isString() ? Variant::number(a[0].toDouble()) : a[0];
  if (n.isIntegral()) return n.isEmpty() ? Variant::integer(0) : n;
  return keepType(n, std::trunc(n.toDouble()));
}
Variant fRound(BuiltinContext&, Args& a) {
  if (a[0].isNull()) return Variant::null();
  const int64_t digits = a.size() > 1 ? a[1].toLong() : 0;
  if (digits < 0 || digits > 15) raise(5);
  const double v = a[0].toDouble();
  const double scale = std::pow(10.0, double(digits));
  // Halves go to the even neighbour.
  double r = std::nearbyint(v * scale) / scale;
  // When scaling overflows, the value is kept as it is.
  if (std::isinf(v * scale)) r = v;
  // Integral input is returned unchanged whatever the digits, and the rounding above goes unused
  // for it.
  if (a[0].isIntegral()) return a[0].isEmpty() ? Variant::integer(0) : a[0];
  return Variant::number(r);
}
Variant fSqr(BuiltinContext&, Args& a) {
  const double v = a[0].toDouble();
  if (v < 0) raise(5);
  return Variant::number(std::sqrt(v));
}
Variant fSgn(BuiltinContext&, Args& a) {
  const double v = a[0].toDouble();
  return Variant::integer(v > 0 ? 1 : v < 0 ? -1 : 0);
}
Variant fExp(BuiltinContext&, Args& a) {
  return Variant::number(std::exp(a[0].toDouble()));
}
Variant fLog(BuiltinContext&, Args& a) {
  const double v = a[0].toDouble();
  if (v <= 0) raise(5);
  return Variant::number(std::log(v));
}
Variant fSin(BuiltinContext&, Args& a) {
  return Variant::number(std::sin(a[0].toDouble()));
}
Variant fCos(BuiltinContext&, Args& a) {
  return Variant::number(std::cos(a[0].toDouble()));
}
Variant fTan(BuiltinContext&, Args& a) {
  return Variant::number(std::tan(a[0].toDouble()));
}
Variant fAtn(BuiltinContext&, Args& a) {
  return Variant::number(std::atan(a[0].toDouble()));
}

// Rnd answers a single-precision number: seven significant digits.
Variant single(double value) {
  char buffer[32];
  // %.7G rounds to seven significant digits and strtod reads the text back, so the answer is still
  // a Double.
  std::snprintf(buffer, sizeof buffer, "%.7G", value);
  return Variant::number(std::strtod(buffer, nullptr));
}

// The language's generator: a 24-bit linear congruence.
Variant fRnd(BuiltinContext& c, Args& a) {
  // A negative argument reseeds before advancing, zero repeats the last answer without advancing,
  // and a positive or absent one just advances.
  const double n = a.empty() ? 1 : a[0].toDouble();
  if (n < 0) {
    float f = static_cast<float>(n);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    // The seed comes from the float's bits plus their top byte, kept to 24 bits, so the same
    // negative argument always starts the same sequence.
    c.seed = (bits + (bits >> 24)) & 0xFFFFFF;
  } else if (n == 0) {
    return single(c.lastRandom / 16777216.0);
  }
  // The mask keeps the state within 24 bits, and dividing by 16777216 puts the answer in [0, 1).
  c.seed = (c.seed * 1140671485u + 12820163u) & 0xFFFFFF;
  c.lastRandom = c.seed;
  return single(c.seed / 16777216.0);
}

QString radix(const Variant& v, int base) {
  // Empty gives "0". A negative value is shown as a 16-bit pattern when it is Integer or Boolean
  // or at least -32768, else as 32 bits: Hex(-1) is "FFFF", Hex(-40000) is "FFFF63C0".
  if (v.isEmpty()) return QStringLiteral("0");
  const int64_t n = v.toLong();
  uint64_t bits;
  if (n >= 0)
    bits = static_cast<uint64_t>(n);
  else if (v.type() == Type::Integer || v.type() == Type::Boolean || n >= -32768)
    bits = static_cast<uint16_t>(n);
  else
    bits = static_cast<uint32_t>(n);
  return QString::number(bits, base).toUpper();
}
Variant fHex(BuiltinContext&, Args& a) {
  if (a[0].isNull()) return Variant::null();
  return str(radix(a[0], 16));
}
Variant fOct(BuiltinContext&, Args& a) {
  if (a[0].isNull()) return Variant::null();
  return str(radix(a[0], 8));
}

// FormatNumber(value[, digits[, leading zero[, parentheses[, grouping]]]])
Variant fFormatNumber(BuiltinContext&, Args& a) {
  if (a[0].isNull()) raise(94);
  const double v = a[0].toDouble();
  // A missing or Empty digits argument, or -1, means 2 digits; 0 to 255 are allowed.
  int64_t digits = a.size() > 1 && !a[1].isEmpty() ? a[1].toLong() : -1;
  if (digits == -1) digits = 2;
  if (digits < 0 || digits > 255) raise(5);
  // A missing or Empty argument, or -2, picks the default; 0 means off and any other value on.
  auto tristate = [&](size_t i, bool fallback) {
    if (i >= a.size() || a[i].isEmpty()) return fallback;
    const int64_t t = a[i].toLong();
    return t == -2 ? fallback : t != 0;
  };
  const bool leading = tristate(2, true);
  const bool parens = tristate(3, false);
  const bool grouping = tristate(4, true);
  // Halves away from zero, as the format functions round.
  const double scale = std::pow(10.0, double(std::min<int64_t>(digits, 15)));
  double rounded = std::fabs(v);
  // Halves are rounded away from zero only while the scaled value fits under 9e15; beyond that the
  // formatting alone rounds.
  if (digits <= 15 && rounded * scale < 9e15) rounded = std::round(rounded * scale) / scale;
  QString body = QString::number(rounded, 'f', static_cast<int>(digits));
  QString whole = body.section('.', 0, 0);
  const QString fraction = digits > 0 ? body.section('.', 1, 1) : QString();
  if (grouping)
    for (qsizetype i = whole.size() - 3; i > 0; i -= 3) whole.insert(i, ',');
  // Without the leading zero "0.50" becomes ".50".
  if (!leading && whole == "0" && digits > 0) whole.clear();
  QString out = whole;
  if (digits > 0) out += '.' + fraction;
  // The minus or parentheses appear only when a nonzero digit is shown, so -0.001 with 2 digits
  // gives "0.00".
  const bool negative = v < 0 && out.contains(QRegularExpression("[1-9]"));
  if (negative) out = parens ? '(' + out + ')' : '-' + out;
  return str(out);
}

// Month and day names are fixed English text, independent of any locale.
const QStringList kMonths = {"January", "February", "March",     "April",   "May",      "June",
                             "July",    "August",   "September", "October", "November", "December"};
const QStringList kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                               "Thursday", "Friday", "Saturday"};

Variant fMonthName(BuiltinContext&, Args& a) {
  const int64_t m = a[0].toLong();
  if (m < 1 || m > 12) raise(5);
  // Abbreviation uses the second argument's truth and keeps the first three letters.
  const bool abbreviate = a.size() > 1 && truth(a[1]);
  const QString name = kMonths[static_cast<qsizetype>(m - 1)];
  return str(abbreviate ? name.left(3) : name);
}
Variant fWeekdayName(BuiltinContext&, Args& a) {
  const int64_t d = a[0].toLong();
  const int64_t first = a.size() > 2 && !a[2].isEmpty() ? a[2].toLong() : 1;
  if (d < 1 || d > 7 || first < 0 || first > 7) raise(5);
  const int64_t shift = first == 0 ? 0 : first - 1;
  // d counts from the chosen first day: d 1 with first 2 gives "Monday".
  const QString name = kWeekdays[static_cast<qsizetype>((d - 1 + shift) % 7)];
  const bool abbreviate = a.size() > 1 && truth(a[1]);
  return str(abbreviate ? name.left(3) : name);
}
Variant fDateValue(BuiltinContext&, Args& a) {
  if (a[0].isNull()) return Variant::null();
  // DateValue truncates toward zero to the day, and TimeValue below keeps the unsigned fraction.
  return Variant::date(std::trunc(dateArg(a[0])));
}
Variant fTimeValue(BuiltinContext&, Args& a) {
  if (a[0].isNull()) return Variant::null();
  const double d = dateArg(a[0]);
  return Variant::date(std::fabs(d - std::trunc(d)));
}

// Each entry is {minimum arguments, maximum arguments, function}; the table is built once on first
// use. "chrw" and "csng" reuse other functions, and "array" accepts up to 1 << 20 arguments.
const std::unordered_map<QString, Builtin, NameHash>& table() {
  static const std::unordered_map<QString, Builtin, NameHash> t = {
      {"len", {1, 1, fLen}},
      {"mid", {2, 3, fMid}},
      {"left", {2, 2, fLeft}},
      {"right", {2, 2, fRight}},
      {"instr", {2, 4, fInStr}},
      {"instrrev", {2, 4, fInStrRev}},
      {"replace", {3, 6, fReplace}},
      {"ucase", {1, 1, fUCase}},
      {"lcase", {1, 1, fLCase}},
      {"trim", {1, 1, fTrim}},
      {"ltrim", {1, 1, fLTrim}},
      {"rtrim", {1, 1, fRTrim}},
      {"space", {1, 1, fSpace}},
      {"string", {2, 2, fString}},
      {"strreverse", {1, 1, fStrReverse}},
      {"asc", {1, 1, fAsc}},
      {"ascw", {1, 1, fAscW}},
      {"chr", {1, 1, fChr}},
      {"chrw", {1, 1, fChr}},
      {"strcomp", {2, 3, fStrComp}},
      {"cstr", {1, 1, fCStr}},
      {"cint", {1, 1, fCInt}},
      {"clng", {1, 1, fCLng}},
      {"cdbl", {1, 1, fCDbl}},
      {"csng", {1, 1, fCDbl}},
      {"cbool", {1, 1, fCBool}},
      {"cdate", {1, 1, fCDate}},
      {"isnumeric", {1, 1, fIsNumeric}},
      {"isdate", {1, 1, fIsDate}},
      {"isempty", {1, 1, fIsEmpty}},
      {"isnull", {1, 1, fIsNull}},
      {"isarray", {1, 1, fIsArray}},
      {"isobject", {1, 1, fIsObject}},
      {"typename", {1, 1, fTypeName}},
      {"vartype", {1, 1, fVarType}},
      {"array", {0, 1 << 20, fArray}},
      {"split", {1, 4, fSplit}},
      {"join", {1, 2, fJoin}},
      {"ubound", {1, 2, fUBound}},
      {"lbound", {1, 2, fLBound}},
      {"now", {0, 0, fNow}},
      {"date", {0, 0, fDate}},
      {"time", {0, 0, fTime}},
      {"timer", {0, 0, fTimer}},
      {"year", {1, 1, fYear}},
      {"month", {1, 1, fMonth}},
      {"day", {1, 1, fDay}},
      {"hour", {1, 1, fHour}},
      {"minute", {1, 1, fMinute}},
      {"second", {1, 1, fSecond}},
      {"weekday", {1, 2, fWeekday}},
      {"dateserial", {3, 3, fDateSerial}},
      {"timeserial", {3, 3, fTimeSerial}},
      {"dateadd", {3, 3, fDateAdd}},
      {"datediff", {3, 5, fDateDiff}},
      {"abs", {1, 1, fAbs}},
      {"int", {1, 1, fInt}},
      {"fix", {1, 1, fFix}},
      {"round", {1, 2, fRound}},
      {"sqr", {1, 1, fSqr}},
      {"sgn", {1, 1, fSgn}},
      {"exp", {1, 1, fExp}},
      {"log", {1, 1, fLog}},
      {"sin", {1, 1, fSin}},
      {"cos", {1, 1, fCos}},
      {"tan", {1, 1, fTan}},
      {"atn", {1, 1, fAtn}},
      {"rnd", {0, 1, fRnd}},
      {"hex", {1, 1, fHex}},
      {"oct", {1, 1, fOct}},
      {"formatnumber", {1, 5, fFormatNumber}},
      {"monthname", {1, 2, fMonthName}},
      {"weekdayname", {1, 3, fWeekdayName}},
      {"datevalue", {1, 1, fDateValue}},
      {"timevalue", {1, 1, fTimeValue}},
  };
  return t;
}

}  // namespace

void BuiltinContext::randomize(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // The value's bits stir the middle of the generator's state.
  const uint32_t mixed = static_cast<uint32_t>(bits >> 32) ^ static_cast<uint32_t>(bits);
  // The 64 bits are folded to 16 and placed in bits 8 to 23 of the seed; bits 0 to 7 are kept and
  // the final mask clears everything above bit 23.
  seed = (seed & 0xFF0000FFu) | (((mixed ^ (mixed >> 16)) & 0xFFFF) << 8);
  seed &= 0xFFFFFF;
}

const Builtin* findBuiltin(const QString& name) {
  const auto& t = table();
  const auto it = t.find(name);
  // The pointer points into the static table, so it stays valid for the program's life; nullptr
  // means no such built-in.
  return it == t.end() ? nullptr : &it->second;
}

const Variant* findConstant(const QString& name) {
  // The constants are built once on first use. vbTrue and vbFalse are Integers -1 and 0, the days
  // run 1 to 7 from Sunday, the type codes 0 to 12 follow the listed order, and vbArray is 8192.
  static const std::unordered_map<QString, Variant, NameHash> constants = [] {
    std::unordered_map<QString, Variant, NameHash> c;
    const auto text = [](const char* s) { return Variant::string(QString::fromLatin1(s)); };
    c["vbcrlf"] = text("\r\n");
    c["vbnewline"] = text("\r\n");
    c["vbcr"] = text("\r");
    c["vblf"] = text("\n");
    c["vbtab"] = text("\t");
    c["vbformfeed"] = text("\f");
    c["vbverticaltab"] = text("\v");
    c["vbnullchar"] = Variant::string(QString(QChar(0)));
    c["vbnullstring"] = Variant::string(QString());
    c["vbtrue"] = Variant::integer(-1);
    c["vbfalse"] = Variant::integer(0);
    c["vbusedefault"] = Variant::integer(-2);
    c["vbbinarycompare"] = Variant::integer(0);
    c["vbtextcompare"] = Variant::integer(1);
    c["vbobjecterror"] = Variant::longValue(-2147221504);
    const char* days[] = {"vbsunday",   "vbmonday", "vbtuesday", "vbwednesday",
                          "vbthursday", "vbfriday", "vbsaturday"};
    for (int i = 0; i < 7; ++i) c[days[i]] = Variant::integer(i + 1);
    c["vbusesystemdayofweek"] = Variant::integer(0);
    const char* types[] = {"vbempty",  "vbnull",     "vbinteger", "vblong",   "vbsingle",
                           "vbdouble", "vbcurrency", "vbdate",    "vbstring", "vbobject",
                           "vberror",  "vbboolean",  "vbvariant"};
    for (int i = 0; i < 13; ++i) c[types[i]] = Variant::integer(i);
    c["vbarray"] = Variant::integer(8192);
    return c;
  }();
  const auto it = constants.find(name);
  return it == constants.end() ? nullptr : &it->second;
}

const char* refusedBuiltin(const QString& name) {
  // These names are recognised but refused, each with the message it answers; any other name gives
  // nullptr. The messages are string literals that live for the program's life.
  static const std::unordered_map<QString, const char*, NameHash> refused = {
      {"createobject", "scripts here cannot create objects (no files, shells or programs)"},
      {"getobject", "scripts here cannot reach objects outside the script"},
      {"msgbox", "scripts here show no windows"},
      {"inputbox", "scripts here show no windows"},
      {"eval", "scripts here cannot run text as code"},
      {"execute", "scripts here cannot run text as code"},
      {"executeglobal", "scripts here cannot run text as code"},
      {"getref", "scripts here cannot pass procedures as values"},
      {"loadpicture", "scripts here cannot read files"},
      {"getlocale", "scripts here cannot read the system's settings"},
      {"setlocale", "scripts here cannot change the system's settings"},
  };
  const auto it = refused.find(name);
  return it == refused.end() ? nullptr : it->second;
}

}  // namespace vantorel::vbscript
