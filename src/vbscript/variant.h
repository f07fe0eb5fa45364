#pragma once
// The values of VBScript programs: Empty, Null, Boolean, Integer (16 bits),
// Long (32 bits), Double, Date, String, arrays and objects, with the
// language's conversion and arithmetic rules. Texts are UTF-16, as the
// language sees them (Len counts UTF-16 units).

#include <QHash>
#include <QString>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel::vbscript {

// Hashing of names for the interpreter's tables.
struct NameHash {
  size_t operator()(const QString& s) const noexcept { return qHash(s); }
};

// A run-time error of the script, with its VBScript error number.
class ScriptError : public std::runtime_error {
 public:
  ScriptError(int number, const std::string& description, int line = 0)
      : std::runtime_error(description), number(number), line(line) {}
  int number;
  int line;  // 0 until the statement that raised it is known
};

// Standard descriptions of the run-time error numbers the interpreter raises.
std::string errorDescription(int number);
[[noreturn]] void raise(int number, const std::string& detail = std::string());

enum class Type { Empty, Null, Boolean, Integer, Long, Double, Date, String, Array, Object };

class Variant;
class Object;

// Lower bounds are always 0. An array without dimensions is a dynamic array
// not allocated yet.
struct Array {
  std::vector<int64_t> sizes;  // elements per dimension
  std::vector<Variant> items;  // first dimension fastest
  bool fixed = false;          // declared with its size: ReDim refuses it
  int locks = 0;               // elements passed by reference right now
};

class Variant {
 public:
  Variant() = default;
  static Variant null();
  static Variant boolean(bool b);
  static Variant integer(int64_t v);    // Integer when it fits 16 bits, else Long, else Double
  static Variant longValue(int64_t v);  // Long when it fits, else Double
  static Variant number(double d);
  static Variant date(double serial);
  static Variant string(QString s);
  static Variant string(const std::string& utf8);
  static Variant array(std::shared_ptr<Array> a);
  static Variant object(std::shared_ptr<Object> o);  // null: Nothing

  // Arrays are values: a copy copies the elements.
  Variant(const Variant& other);
  Variant& operator=(const Variant& other);
  Variant(Variant&&) noexcept = default;
  Variant& operator=(Variant&&) noexcept = default;

  Type type() const { return type_; }
  bool isEmpty() const { return type_ == Type::Empty; }
  bool isNull() const { return type_ == Type::Null; }
  bool isArray() const { return type_ == Type::Array; }
  bool isObject() const { return type_ == Type::Object; }
  bool isString() const { return type_ == Type::String; }
  bool isNumeric() const;   // Boolean, Integer, Long, Double, Date
  bool isIntegral() const;  // Boolean, Integer, Long (and Empty)

  int64_t rawInteger() const { return i_; }
  double rawDouble() const { return d_; }
  const QString& rawString() const { return s_; }
  const std::shared_ptr<Array>& arrayRef() const { return a_; }
  std::shared_ptr<Array>& arrayRef() { return a_; }
  const std::shared_ptr<Object>& objectRef() const { return o_; }

  // Conversions as CStr, CDbl, CBool and CLng do them; they raise Type
  // mismatch (13), Invalid use of Null (94) or Overflow (6).
  QString toText() const;
  std::string toUtf8() const { return toText().toStdString(); }
  double toDouble() const;
  bool toBool() const;
  int64_t toLong() const;  // rounded half to even, Long range
  int toInt() const;       // rounded half to even, Integer range
  double toDate() const;

 private:
  Type type_ = Type::Empty;
  int64_t i_ = 0;
  double d_ = 0;
  QString s_;
  std::shared_ptr<Array> a_;
  std::shared_ptr<Object> o_;
};

// An object a script may hold (the Err object); Nothing is a null pointer.
class Object {
 public:
  virtual ~Object() = default;
  virtual QString typeName() const = 0;
  // Reads a property or calls a method; name in lower case.
  virtual Variant call(const QString& name, std::vector<Variant>& args) = 0;
  virtual void assign(const QString& name, const Variant& value) = 0;
};

// Number as CStr writes it: up to 15 significant digits, "E+20" / "E-05"
// past the plain range.
std::string numberText(double value);
QString dateText(double serial);

// Reads a number the way VBScript reads numeric text: blanks around it, a
// sign, digits with one ".", an exponent, or "&H"/"&O" forms. False when the
// text is no number.
bool parseNumber(const QString& text, double& out);
// Reads dates like "2026-12-13", "12/13/2026", "13 Dec 2026" with an
// optional time "10:30", "10:30:15", "10:30 PM"; or a time alone.
bool parseDate(const QString& text, double& out);

// Serial dates: days since 1899-12-30, the fraction is the time of day.
double dateSerial(int year, int month, int day);  // month and day may overflow
void splitDate(double serial, int& year, int& month, int& day, int& hour, int& minute, int& second);
double nowSerial();

// The largest string and array the interpreter builds (Out of memory past them).
inline constexpr int64_t kMaxStringLength = 64 * 1024 * 1024;
inline constexpr int64_t kMaxArrayElements = 16 * 1024 * 1024;

// Arithmetic and comparison. Null propagates where the language says so.
enum class BinaryOp { Add, Sub, Mul, Div, IntDiv, Mod, Pow, Concat, And, Or, Xor, Eqv, Imp };
Variant binary(BinaryOp op, const Variant& a, const Variant& b);
Variant negate(const Variant& v);
Variant logicalNot(const Variant& v);
// -1, 0, 1; `null` set when either side is Null (result then 0).
int compare(const Variant& a, const Variant& b, bool& null, bool textCompare = false);
// The If/While truth of a value: Null and Empty are false.
bool truth(const Variant& v);

QString typeName(const Variant& v);
int varType(const Variant& v);

}  // namespace vantorel::vbscript
