#include "vbscript/variant.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vantorel::vbscript {
namespace {

// Inclusive 16-bit and 32-bit ranges that decide between the Integer, Long and Double types.
constexpr int64_t kIntegerMin = -32768, kIntegerMax = 32767;
constexpr int64_t kLongMin = INT32_MIN, kLongMax = INT32_MAX;

// Serial 0 is this day, so serial 1 is 12/31/1899 and serial -1 is 12/29/1899.
const int64_t kEpochJulianDay = QDate(1899, 12, 30).toJulianDay();

// Nearest integer, halves to the even neighbour (the language's rounding).
double roundEven(double d) {
  // For example, 2.5 becomes 2 and 3.5 becomes 4.
  return std::nearbyint(d);  // default rounding mode: to nearest, ties to even
}

// Width class used to choose a result type. Empty, Boolean and Integer count as 0 and Long as 1.
// Double, Date, String and every other type count as 2.
int rank(const Variant& v) {
  switch (v.type()) {
    case Type::Empty:
    case Type::Boolean:
    case Type::Integer:
      return 0;
    case Type::Long:
      return 1;
    default:
      return 2;
  }
}

// A rank 0 result stays Integer only while it fits in 16 bits. Otherwise longValue widens it, and
// past 32 bits it becomes a Double.
Variant fromIntegerOfRank(int64_t value, int minimumRank) {
  if (minimumRank == 0 && value >= kIntegerMin && value <= kIntegerMax)
    return Variant::integer(value);
  return Variant::longValue(value);
}

// The number a value stands for in arithmetic; strings become Doubles.
Variant numeric(const Variant& v) {
  // Empty counts as Integer 0 and Boolean as its stored 0 or -1. Null raises 94 and arrays and
  // objects raise 13.
  switch (v.type()) {
    case Type::Empty:
      return Variant::integer(0);
    case Type::Boolean:
      return Variant::integer(v.rawInteger());
    case Type::Integer:
    case Type::Long:
    case Type::Double:
    case Type::Date:
      return v;
    case Type::String: {
      double d;
      if (!parseNumber(v.rawString(), d)) raise(13);
      return Variant::number(d);
    }
    case Type::Null:
      raise(94);
    default:
      raise(13);
  }
}

// Operand of the bitwise operators. Strings pass through parseNumber, and the value is then
// rounded half-to-even by toLong, which raises 6 when it falls outside the 32-bit range.
int64_t asLongForBits(const Variant& v) {
  const Variant n = numeric(v);
  return n.toLong();
}

}  // namespace

// Unknown numbers fall back to a generic text instead of failing.
std::string errorDescription(int number) {
  switch (number) {
    case 5:
      return "Invalid procedure call or argument";
    case 6:
      return "Overflow";
    case 7:
      return "Out of memory";
    case 9:
      return "Subscript out of range";
    case 10:
      return "This array is fixed or temporarily locked";
    case 11:
      return "Division by zero";
    case 13:
      return "Type mismatch";
    case 28:
      return "Out of stack space";
    case 35:
      return "Sub or Function not defined";
    case 91:
      return "Object variable not set";
    case 92:
      return "For loop not initialized";
    case 94:
      return "Invalid use of Null";
    case 424:
      return "Object required";
    case 429:
      return "ActiveX component can't create object";
    case 438:
      return "Object doesn't support this property or method";
    case 450:
      return "Wrong number of arguments or invalid property assignment";
    case 451:
      return "Object not a collection";
    case 500:
      return "Variable is undefined";
    case 501:
      return "Illegal assignment";
    default:
      return "Unknown runtime error";
  }
}

// A non-empty detail is appended in quotes, so raise(13, "x") throws "Type mismatch: 'x'".
void raise(int number, const std::string& detail) {
  std::string text = errorDescription(number);
  if (!detail.empty()) text += ": '" + detail + "'";
  throw ScriptError(number, text);
}

Variant Variant::null() {
  Variant v;
  v.type_ = Type::Null;
  return v;
}
Variant Variant::boolean(bool b) {
  Variant v;
  v.type_ = Type::Boolean;
  // True is stored as -1 (all bits set), which makes the bitwise And, Or and Not work as logical
  // ones too.
  v.i_ = b ? -1 : 0;
  return v;
}
Variant Variant::integer(int64_t value) {
  // Out-of-range values are widened rather than rejected. 40000 becomes a Long and 2^40 becomes a
  // Double.
  if (value < kIntegerMin || value > kIntegerMax) return longValue(value);
  Variant v;
  v.type_ = Type::Integer;
  v.i_ = value;
  return v;
}
Variant Variant::longValue(int64_t value) {
  if (value < kLongMin || value > kLongMax) return number(static_cast<double>(value));
  Variant v;
  v.type_ = Type::Long;
  v.i_ = value;
  return v;
}
Variant Variant::number(double d) {
  // Infinity and NaN are reported as Overflow, so no Variant ever holds a non-finite Double.
  if (!std::isfinite(d)) raise(6);
  Variant v;
  v.type_ = Type::Double;
  v.d_ = d;
  return v;
}
Variant Variant::date(double serial) {
  // Years 100 to 9999, as the language allows.
  if (!std::isfinite(serial) || serial < -657434.0 || serial >= 2958466.0) raise(6);
  Variant v;
  v.type_ = Type::Date;
  v.d_ = serial;
  return v;
}
Variant Variant::string(QString s) {
  // Strings longer than kMaxStringLength raise 7 (Out of memory).
  if (s.size() > kMaxStringLength) raise(7);
  Variant v;
  v.type_ = Type::String;
  v.s_ = std::move(s);
  return v;
}
Variant Variant::string(const std::string& utf8) {
  return string(QString::fromStdString(utf8));
}
Variant Variant::array(std::shared_ptr<Array> a) {
  Variant v;
  v.type_ = Type::Array;
  v.a_ = std::move(a);
  return v;
}
Variant Variant::object(std::shared_ptr<Object> o) {
  Variant v;
  v.type_ = Type::Object;
  v.o_ = std::move(o);
  return v;
}

Variant::Variant(const Variant& other)
    : type_(other.type_), i_(other.i_), d_(other.d_), s_(other.s_), o_(other.o_) {
  // Copying a Variant deep-copies its array, so each copy owns its elements. The lock count is
  // reset because a lock taken on the source must not carry over to the copy.
  if (other.a_) {
    auto copy = std::make_shared<Array>(*other.a_);
    copy->locks = 0;
    a_ = std::move(copy);
  }
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // Assignment builds the copy first, so a Variant can be assigned from one held inside its own
    // array.
    Variant copy(other);
    *this = std::move(copy);
  }
  return *this;
}

bool Variant::isNumeric() const {
  return type_ == Type::Boolean || type_ == Type::Integer || type_ == Type::Long ||
         type_ == Type::Double || type_ == Type::Date;
}

bool Variant::isIntegral() const {
  return type_ == Type::Empty || type_ == Type::Boolean || type_ == Type::Integer ||
         type_ == Type::Long;
}

QString Variant::toText() const {
  switch (type_) {
    case Type::Empty:
      return QString();
    case Type::Null:
      // Null can't become text (94). Empty becomes "", and Booleans become "True" or "False".
      raise(94);
    case Type::Boolean:
      return i_ ? QStringLiteral("True") : QStringLiteral("False");
    case Type::Integer:
    case Type::Long:
      return QString::number(i_);
    case Type::Double:
      return QString::fromStdString(numberText(d_));
    case Type::Date:
      return dateText(d_);
    case Type::String:
      return s_;
    case Type::Object:
      // Nothing raises 91 (Object variable not set). Any other object raises 438, because it has
      // no default value to print.
      if (!o_) raise(91);
      raise(438);
    default:
      raise(13);
  }
}

double Variant::toDouble() const {
  // Goes through numeric, so "1.5" gives 1.5, Empty gives 0, and a non-numeric string raises 13.
  const Variant n = numeric(*this);
  return n.type_ == Type::Double || n.type_ == Type::Date ? n.d_ : static_cast<double>(n.i_);
}

bool Variant::toBool() const {
  switch (type_) {
    case Type::Empty:
      return false;
    case Type::String: {
      // "True" and "false" are matched ignoring case and surrounding spaces. Any other string must
      // read as a number, which is true when non-zero.
      const QString t = s_.trimmed();
      if (t.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0) return true;
      if (t.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0) return false;
      double d;
      if (!parseNumber(s_, d)) raise(13);
      return d != 0;
    }
    default:
      return toDouble() != 0;
  }
}

int64_t Variant::toLong() const {
  // Integral types are returned as they are. Everything else is rounded half-to-even, so 2.5 gives
  // 2 and "3.5" gives 4, then checked against the 32-bit range.
  if (type_ == Type::Integer || type_ == Type::Long || type_ == Type::Boolean) return i_;
  const double d = roundEven(toDouble());
  if (d < kLongMin || d > kLongMax) raise(6);
  return static_cast<int64_t>(d);
}

int Variant::toInt() const {
  // Same as toLong, except the limit is the 16-bit range, so 32767.6 raises 6.
  const double d = roundEven(toDouble());
  if (d < kIntegerMin || d > kIntegerMax) raise(6);
  return static_cast<int>(d);
}

double Variant::toDate() const {
  if (type_ == Type::Date) return d_;
  // A string is tried as a date first and then as a plain serial number.
  if (type_ == Type::String) {
    double d;
    if (parseDate(s_, d)) return d;
    if (parseNumber(s_, d)) return d;
    raise(13);
  }
  // Passing the value through Variant::date raises 6 when it lies outside years 100 to 9999.
  return Variant::date(toDouble()).d_;
}

std::string numberText(double value) {
  // Zero is handled first so that -0.0 prints as "0".
  if (value == 0) return "0";
  char buffer[64];
  // 15 significant digits hide binary noise, so 0.1 + 0.2 prints "0.3". %G switches to exponent
  // form for very large or small magnitudes.
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  std::string text = buffer;
  // C writes "1E+20" and "1E-05" as the language does; nothing else to mend.
  return text;
}

void splitDate(double serial, int& year, int& month, int& day, int& hour, int& minute,
               int& second) {
  // The whole part is the date and the absolute fraction is the time, even for negative serials.
  // -1.25 gives 12/29/1899 at 6:00:00.
  double days = std::trunc(serial);
  double fraction = std::fabs(serial - days);
  // Round to the second; a day's last half second belongs to the next day.
  int64_t seconds = static_cast<int64_t>(std::llround(fraction * 86400.0));
  // 0.999995 rounds to 86400 seconds, which becomes 0:00:00 on the following day.
  if (seconds >= 86400) {
    seconds -= 86400;
    days += serial < 0 ? -1 : 1;
  }
  const QDate date = QDate::fromJulianDay(kEpochJulianDay + static_cast<int64_t>(days));
  year = date.year();
  month = date.month();
  day = date.day();
  hour = static_cast<int>(seconds / 3600);
  minute = static_cast<int>(seconds / 60 % 60);
  second = static_cast<int>(seconds % 60);
}

double dateSerial(int year, int month, int day) {
  // Months past 12 or below 1 move the year; days overflow into months.
  int64_t m = int64_t(year) * 12 + (month - 1);
  // The month total is floor-divided, which keeps month 0 correct. Year 2024 month 0 gives m =
  // 24287, y = 2023 and mm = 12. Month 14 gives February 2025.
  const int y = static_cast<int>(std::floor(m / 12.0));
  const int mm = static_cast<int>(m - int64_t(y) * 12) + 1;
  const QDate first(y, mm, 1);
  if (!first.isValid()) raise(5);
  // Day is added as an offset from the 1st, so day 0 is the last day of the month before and day
  // 32 spills into the next month.
  return static_cast<double>(first.toJulianDay() - kEpochJulianDay + (day - 1));
}

QString dateText(double serial) {
  int y, mo, d, h, mi, s;
  splitDate(serial, y, mo, d, h, mi, s);
  // Serial 0 has neither a date nor a time, so it prints as the date "12/30/1899". 0.5 prints only
  // "12:00:00 PM".
  const bool hasDate = std::trunc(serial) != 0;
  const bool hasTime = h != 0 || mi != 0 || s != 0;
  QString text;
  if (hasDate || !hasTime) text = QString("%1/%2/%3").arg(mo).arg(d).arg(y);
  if (hasTime) {
    if (!text.isEmpty()) text += ' ';
    // Hours 0 and 12 both show as 12. Hour 0 gets AM and hour 12 gets PM.
    const int h12 = h % 12 == 0 ? 12 : h % 12;
    text += QString("%1:%2:%3 %4")
                .arg(h12)
                .arg(mi, 2, 10, QChar('0'))
                .arg(s, 2, 10, QChar('0'))
                .arg(h < 12 ? "AM" : "PM");
  }
  return text;
}

double nowSerial() {
  const QDateTime now = QDateTime::currentDateTime();
  const QTime t = now.time();
  // Whole seconds only. Milliseconds of the current time are dropped.
  return static_cast<double>(now.date().toJulianDay() - kEpochJulianDay) +
         (t.hour() * 3600 + t.minute() * 60 + t.second()) / 86400.0;
}

bool parseNumber(const QString& input, double& out) {
  const QString text = input.trimmed();
  if (text.isEmpty()) return false;
  // Hex (&H) and octal (&O) literals, with an optional trailing '&'. Any other letter after '&' is
  // rejected below.
  if (text.startsWith('&') && text.size() > 2) {
    const QChar kind = text[1].toUpper();
    QString digits = text.mid(2);
    if (digits.endsWith('&')) digits.chop(1);
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, kind == 'H' ? 16 : kind == 'O' ? 8 : 0);
    if (!ok || (kind != 'H' && kind != 'O') || value > 0xFFFFFFFFull) return false;
    // Four hex digits or fewer are a 16-bit value, else 32 bits.
    if (value <= 0xFFFF && digits.size() <= 4)
      out = static_cast<int16_t>(value);
    else
      out = static_cast<int32_t>(value);
    return true;
  }
  thread_local const QRegularExpression number(
      QStringLiteral("^[+-]?\\s*(\\d+\\.?\\d*|\\.\\d+)([eEdD][+-]?\\d+)?$"));
  if (!number.match(text).hasMatch()) return false;
  QString cleaned = text;
  cleaned.remove(' ').remove('\t');
  cleaned.replace('d', 'e').replace('D', 'e');
  bool ok = false;
  out = cleaned.toDouble(&ok);
  return ok && std::isfinite(out);
}

bool parseDate(const QString& input, double& out) {
  QString text = input.trimmed();
  if (text.isEmpty()) return false;
  thread_local const QRegularExpression timeRe(
      QStringLiteral("(?:^|\\s+)(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?\\s*([AaPp][Mm])?$"));
  double time = 0;
  const QRegularExpressionMatch tm = timeRe.match(text);
  bool hasTime = false;
  if (tm.hasMatch()) {
    int h = tm.captured(1).toInt();
    const int m = tm.captured(2).toInt();
    const int s = tm.captured(3).isEmpty() ? 0 : tm.captured(3).toInt();
    const QString ampm = tm.captured(4).toUpper();
    if (!ampm.isEmpty()) {
      if (h < 1 || h > 12) return false;
      if (ampm == "PM" && h != 12) h += 12;
      if (ampm == "AM" && h == 12) h = 0;
    }
    if (h > 23 || m > 59 || s > 59) return false;
    time = (h * 3600 + m * 60 + s) / 86400.0;
    hasTime = true;
    text = text.left(tm.capturedStart()).trimmed();
  }
  // A time alone gives a serial below 1, which falls on day 0.
  if (text.isEmpty()) {
    if (!hasTime) return false;
    out = time;
    return true;
  }
  thread_local const QRegularExpression iso(
      QStringLiteral("^(\\d{4})[-/.](\\d{1,2})[-/.](\\d{1,2})$"));
  thread_local const QRegularExpression us(
      QStringLiteral("^(\\d{1,2})[-/.](\\d{1,2})[-/.](\\d{2,4})$"));
  thread_local const QRegularExpression named(
      QStringLiteral("^(\\d{1,2})[\\s-]+([A-Za-z]{3,})\\.?,?[\\s-]+(\\d{2,4})$"));
  thread_local const QRegularExpression namedFirst(
      QStringLiteral("^([A-Za-z]{3,})\\.?[\\s-]+(\\d{1,2}),?[\\s-]+(\\d{2,4})$"));
  static const QStringList months = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};
  int y = 0, m = 0, d = 0;
  QRegularExpressionMatch match;
  // Only the first three letters count, so "Sept" and "September" both give 9. An unknown name
  // gives 0, which makes the QDate check below fail.
  auto monthOf = [&](const QString& name) { return months.indexOf(name.left(3).toLower()) + 1; };
  if ((match = iso.match(text)).hasMatch()) {
    y = match.captured(1).toInt();
    m = match.captured(2).toInt();
    d = match.captured(3).toInt();
  } else if ((match = us.match(text)).hasMatch()) {
    m = match.captured(1).toInt();
    d = match.captured(2).toInt();
    y = match.captured(3).toInt();
    // Two-digit years pivot at 30. "1/2/29" is 2029 and "1/2/30" is 1930.
    if (match.captured(3).size() <= 2) y += y < 30 ? 2000 : 1900;
  } else if ((match = named.match(text)).hasMatch()) {
    d = match.captured(1).toInt();
    m = monthOf(match.captured(2));
    y = match.captured(3).toInt();
  } else if ((match = namedFirst.match(text)).hasMatch()) {
    m = monthOf(match.captured(1));
    d = match.captured(2).toInt();
    y = match.captured(3).toInt();
  } else {
    return false;
  }
  // Impossible days such as 2/30 and years outside 100..9999 make the parse fail instead of
  // raising.
  if (!QDate(y, m, d).isValid() || y < 100 || y > 9999) return false;
  out = static_cast<double>(QDate(y, m, d).toJulianDay() - kEpochJulianDay) + time;
  return true;
}

Variant binary(BinaryOp op, const Variant& a, const Variant& b) {
  switch (op) {
    case BinaryOp::Concat: {
      // Null joined with text yields the text. Only Null joined with Null stays Null.
      if (a.isNull() && b.isNull()) return Variant::null();
      const QString left = a.isNull() ? QString() : a.toText();
      const QString right = b.isNull() ? QString() : b.toText();
      if (int64_t(left.size()) + right.size() > kMaxStringLength) raise(7);
      return Variant::string(left + right);
    }
    case BinaryOp::And:
    case BinaryOp::Or:
    case BinaryOp::Xor:
    case BinaryOp::Eqv:
    case BinaryOp::Imp: {
      // Null propagates unless the other operand decides the answer alone. Null And False is
      // False, and Null Or True is True. Null Imp True is True, and False Imp Null is True.
      if (a.isNull() || b.isNull()) {
        // Null with a value that decides the answer alone.
        const Variant& other = a.isNull() ? b : a;
        if (!other.isNull()) {
          const bool t = truth(other);
          if (op == BinaryOp::And && !t) return Variant::boolean(false);
          if (op == BinaryOp::Or && t) return Variant::boolean(true);
          if (op == BinaryOp::Imp && a.isNull() && t) return Variant::boolean(true);
          if (op == BinaryOp::Imp && b.isNull() && !t) return Variant::boolean(true);
        }
        return Variant::null();
      }
      auto bits = [](const Variant& v) -> int64_t {
        if (v.type() == Type::String) {
          const QString t = v.rawString().trimmed();
          if (t.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0) return -1;
          if (t.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0) return 0;
        }
        return asLongForBits(v);
      };
      const int64_t x = bits(a), y = bits(b);
      int64_t r = 0;
      switch (op) {
        case BinaryOp::And:
          r = x & y;
          break;
        case BinaryOp::Or:
          r = x | y;
          break;
        case BinaryOp::Xor:
          r = x ^ y;
          break;
        case BinaryOp::Eqv:
          r = ~(x ^ y);
          break;
        default:
          r = (~x) | y;
          break;
      }
      // The result is Boolean only when both operands are Boolean. Otherwise the bits are cut to
      // 32 and typed as Integer when both ranks are 0 and the value fits. True And 7 gives Integer
      // 7.
      if (a.type() == Type::Boolean && b.type() == Type::Boolean) return Variant::boolean(r != 0);
      return fromIntegerOfRank(static_cast<int32_t>(r), std::max(rank(a), rank(b)) > 0 ? 1 : 0);
    }
    default:
      break;
  }
  // From here on, Null in either operand makes the whole result Null.
  if (a.isNull() || b.isNull()) return Variant::null();
  // + joins two strings as text, and a string plus Empty returns the string unchanged. Any other
  // mix with a string is done as numbers, so "2" + 3 gives 5.
  if (op == BinaryOp::Add && a.isString() && b.isString()) return binary(BinaryOp::Concat, a, b);
  if (op == BinaryOp::Add && ((a.isString() && b.isEmpty()) || (a.isEmpty() && b.isString())))
    return a.isString() ? a : b;
  const Variant x = numeric(a), y = numeric(b);
  const bool dates = x.type() == Type::Date || y.type() == Type::Date;
  switch (op) {
    case BinaryOp::Div: {
      const double d = y.toDouble();
      if (d == 0) raise(11);
      // / always gives a Double, even for 4 / 2.
      return Variant::number(x.toDouble() / d);
    }
    case BinaryOp::Pow: {
      const double r = std::pow(x.toDouble(), y.toDouble());
      if (std::isnan(r)) raise(5);
      return Variant::number(r);
    }
    case BinaryOp::IntDiv:
    case BinaryOp::Mod: {
      const int64_t l = x.toLong(), r = y.toLong();
      if (r == 0) raise(11);
      const int64_t v = op == BinaryOp::IntDiv ? l / r : l % r;
      // Each rank is capped at 1, so a Double operand gives a Long result rather than a Double
      // one.
      return fromIntegerOfRank(v, std::max(std::min(rank(x), 1), std::min(rank(y), 1)));
    }
    default:
      break;
  }
  // Integral operands are computed in 64 bits and then narrowed. 32767 + 1 gives 32768, which
  // fromIntegerOfRank turns into a Long.
  if (x.isIntegral() && y.isIntegral()) {
    const int64_t l = x.rawInteger(), r = y.rawInteger();
    int64_t v = 0;
    switch (op) {
      case BinaryOp::Add:
        v = l + r;
        break;
      case BinaryOp::Sub:
        v = l - r;
        break;
      default:
        v = l * r;
        break;
    }
    return fromIntegerOfRank(v, std::max(rank(x), rank(y)));
  }
  const double l = x.toDouble(), r = y.toDouble();
  double v = 0;
  switch (op) {
    case BinaryOp::Add:
      v = l + r;
      break;
    case BinaryOp::Sub:
      v = l - r;
      break;
    default:
      v = l * r;
      break;
  }
  // A Date plus a number, or a Date minus a number, stays a Date and is range-checked. Date minus
  // Date gives a Double count of days.
  if (dates && op == BinaryOp::Add) return Variant::date(v);
  if (dates && op == BinaryOp::Sub && !(x.type() == Type::Date && y.type() == Type::Date))
    return Variant::date(v);
  return Variant::number(v);
}

Variant negate(const Variant& v) {
  if (v.isNull()) return v;
  const Variant n = numeric(v);
  // Negating Integer -32768 gives 32768, which widens to Long.
  if (n.isIntegral()) return fromIntegerOfRank(-n.rawInteger(), rank(n));
  if (n.type() == Type::Date) return Variant::date(-n.rawDouble());
  return Variant::number(-n.rawDouble());
}

Variant logicalNot(const Variant& v) {
  if (v.isNull()) return v;
  if (v.type() == Type::Boolean) return Variant::boolean(v.rawInteger() == 0);
  const Variant n = numeric(v);
  // Non-Boolean values are complemented bit by bit, so Not 0 is -1 and Not 5 is -6.
  return fromIntegerOfRank(~n.toLong(), rank(n) > 0 ? 1 : 0);
}

int compare(const Variant& a, const Variant& b, bool& null, bool textCompare) {
  // A Null operand sets null, and the caller decides the result of the comparison, since the
  // returned 0 means nothing.
  null = a.isNull() || b.isNull();
  if (null) return 0;
  if (a.isArray() || b.isArray() || a.isObject() || b.isObject()) raise(13);
  auto textOf = [](const Variant& v) { return v.isEmpty() ? QString() : v.toText(); };
  const bool aText = a.isString(), bText = b.isString();
  // Text against Empty compares as text, with Empty as "". textCompare selects a case-insensitive
  // comparison.
  if ((aText && bText) || (aText && b.isEmpty()) || (a.isEmpty() && bText)) {
    const int c = QString::compare(textOf(a), textOf(b),
                                   textCompare ? Qt::CaseInsensitive : Qt::CaseSensitive);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (aText != bText) {
    // A number and a text: as numbers when the text reads as one, else the
    // number is the smaller.
    double d;
    // "abc" compared with 5 puts the string above the number. "10" compared with 9 is compared
    // numerically, as 10 against 9.
    if (!parseNumber(aText ? a.rawString() : b.rawString(), d)) return aText ? 1 : -1;
  }
  const double x = a.toDouble(), y = b.toDouble();
  return x < y ? -1 : x > y ? 1 : 0;
}

bool truth(const Variant& v) {
  // Null and Empty count as false without raising. Other values go through toBool.
  if (v.isNull() || v.isEmpty()) return false;
  return v.toBool();
}

QString typeName(const Variant& v) {
  switch (v.type()) {
    case Type::Empty:
      return "Empty";
    case Type::Null:
      return "Null";
    case Type::Boolean:
      return "Boolean";
    case Type::Integer:
      return "Integer";
    case Type::Long:
      return "Long";
    case Type::Double:
      return "Double";
    case Type::Date:
      return "Date";
    case Type::String:
      return "String";
    case Type::Array:
      return "Variant()";
    case Type::Object:
      // For an object the type name comes from the object itself, and an empty reference reads as
      // "Nothing".
      return v.objectRef() ? v.objectRef()->typeName() : QString("Nothing");
  }
  return QString();
}

int varType(const Variant& v) {
  switch (v.type()) {
    case Type::Empty:
      return 0;
    case Type::Null:
      return 1;
    case Type::Integer:
      return 2;
    case Type::Long:
      return 3;
    case Type::Double:
      return 5;
    case Type::Date:
      return 7;
    case Type::String:
      return 8;
    case Type::Object:
      return 9;
    case Type::Boolean:
      return 11;
    case Type::Array:
      // Arrays report one fixed code, whatever type their elements have.
      return 8204;
  }
  return 0;
}

}  // namespace vantorel::vbscript
