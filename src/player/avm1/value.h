#pragma once
// A script value: the six AVM1 types. Objects are owned by the Heap and
// referenced by plain pointers; the engine collects them between frames.

#include <cstdint>
#include <string>
#include <utility>

namespace vantorel::player::avm1 {

class Object;

enum class Type : uint8_t { Undefined, Null, Boolean, Number, String, Object };

class Value {
 public:
  Value() = default;
  Value(bool b) : type_(Type::Boolean), num_(b ? 1 : 0) {}
  Value(double n) : type_(Type::Number), num_(n) {}
  Value(int n) : type_(Type::Number), num_(n) {}
  Value(std::string s) : type_(Type::String), str_(std::move(s)) {}
  Value(const char* s) : type_(Type::String), str_(s) {}
  Value(Object* o) : type_(o ? Type::Object : Type::Null), obj_(o) {}
  static Value null() {
    Value v;
    v.type_ = Type::Null;
    return v;
  }

  Type type() const { return type_; }
  bool isUndefined() const { return type_ == Type::Undefined; }
  bool isNull() const { return type_ == Type::Null; }
  bool isNullish() const { return type_ == Type::Undefined || type_ == Type::Null; }
  bool isBool() const { return type_ == Type::Boolean; }
  bool isNumber() const { return type_ == Type::Number; }
  bool isString() const { return type_ == Type::String; }
  bool isObject() const { return type_ == Type::Object; }
  bool asBool() const { return num_ != 0; }
  double asNumber() const { return num_; }
  const std::string& asString() const { return str_; }
  Object* asObject() const { return type_ == Type::Object ? obj_ : nullptr; }

 private:
  Type type_ = Type::Undefined;
  double num_ = 0;
  std::string str_;
  Object* obj_ = nullptr;
};

// Number to text the way the Flash player writes numbers.
std::string numberToString(double n);
// Number to text in a radix from 2 to 36 (Number.prototype.toString).
std::string numberToStringRadix(double n, int radix);
// Text to number for SWF 5 and later: whitespace, sign, "0x" hex, decimal
// with exponent; NaN for anything else.
double stringToNumber(const std::string& s, int version);
// SWF 4 reading: the longest numeric prefix, 0 when there is none.
double stringToNumberSwf4(const std::string& s);
// Script strings index by UTF-16 code units; text is kept as UTF-8.
std::u16string toUtf16(const std::string& s);
std::string fromUtf16(const std::u16string& s);
// One code point as UTF-8.
std::string utf8Encode(uint32_t cp);
size_t utf16Length(const std::string& s);
// Text is UTF-8, except that half of a surrogate pair (which scripts can
// make by cutting strings) is kept as its own three-byte sequence.
// Joins two texts, mending a pair split between them.
void appendText(std::string& out, const std::string& more);
std::string joinText(const std::string& a, const std::string& b);
// The text as it leaves the player: halves of pairs become U+FFFD.
std::string displayText(const std::string& s);
// The player's case tables, one UTF-16 unit at a time.
char16_t toLowerUnit(char16_t c);
char16_t toUpperUnit(char16_t c);

// ECMA ToInt32.
int32_t toInt32(double d);

}  // namespace vantorel::player::avm1
