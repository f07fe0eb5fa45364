// Actions on values: pushing and popping, registers, arithmetic and
// comparison, strings (SWF 4 bytes or characters from SWF 6 on), type
// conversions and trace.

#include <cmath>
#include <cstring>
#include <random>

#include "player/avm1/actions/action_run.h"

namespace vantorel::player::avm1 {

namespace {

// Converts Windows-1252 text (how SWF 5 and older movies store strings) to UTF-8.
std::string windows1252ToUtf8(const std::string& in) {
  // Code points for bytes 0x80-0x9F; 0 marks bytes with no character.
  static const uint16_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  out.reserve(in.size());
  for (unsigned char c : in) {
    uint32_t cp = c;
    if (c >= 0x80 && c < 0xA0) cp = kHigh[c - 0x80] ? kHigh[c - 0x80] : c;
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

uint32_t utf8First(const std::string& s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80 || s.size() < 2) return c;
  if ((c & 0xe0) == 0xc0) return ((c & 0x1fu) << 6) | (s[1] & 0x3fu);
  if ((c & 0xf0) == 0xe0 && s.size() >= 3)
    return ((c & 0x0fu) << 12) | ((s[1] & 0x3fu) << 6) | (s[2] & 0x3fu);
  // The player reads no four-byte sequence here: one replacement character.
  if (s.size() >= 4) return 0xfffd;
  return c;
}

std::mt19937& rng() {
  static std::mt19937 r(std::random_device{}());
  return r;
}

}  // namespace

// Push
ActionRun::Step ActionRun::pushAction() {
  uint32_t p = body;
  while (p < lim) {
    uint8_t type = data[p++];
    switch (type) {
      case 0:
        push(Value(readStr(p, lim)));
        break;
      case 1: {
        if (p + 4 > lim) {
          p = lim;
          break;
        }
        float f;
        std::memcpy(&f, data + p, 4);
        p += 4;
        push(Value(double(f)));
        break;
      }
      case 2:
        push(Value::null());
        break;
      case 3:
        push(Value());
        break;
      case 4: {
        if (p >= lim) break;
        Value* r = reg(data[p++]);
        push(r ? *r : Value());
        break;
      }
      case 5:
        if (p >= lim) break;
        push(Value(data[p++] != 0));
        break;
      case 6: {
        if (p + 8 > lim) {
          p = lim;
          break;
        }
        uint8_t b[8];
        std::memcpy(b + 4, data + p, 4);
        std::memcpy(b, data + p + 4, 4);
        double d;
        std::memcpy(&d, b, 8);
        p += 8;
        push(Value(d));
        break;
      }
      case 7: {
        if (p + 4 > lim) {
          p = lim;
          break;
        }
        int32_t i;
        std::memcpy(&i, data + p, 4);
        p += 4;
        push(Value(double(i)));
        break;
      }
      case 8:
      case 9: {
        size_t idx;
        if (type == 8) {
          if (p >= lim) break;
          idx = data[p++];
        } else {
          if (p + 2 > lim) {
            p = lim;
            break;
          }
          idx = size_t(data[p] | (data[p + 1] << 8));
          p += 2;
        }
        if (act.constants && idx < act.constants->size()) {
          push(Value((*act.constants)[idx]));
        } else {
          push(Value());
        }
        break;
      }
      default:
        p = lim;
        break;
    }
  }
  return Step::Next;
}

// Pop
ActionRun::Step ActionRun::popAction() {
  pop();
  return Step::Next;
}

// PushDuplicate
ActionRun::Step ActionRun::pushDuplicate() {
  push(st.size() <= stackBase ? Value() : st.back());
  return Step::Next;
}

// StackSwap
ActionRun::Step ActionRun::stackSwap() {
  Value a = pop(), b = pop();
  push(a);
  push(b);
  return Step::Next;
}

// ConstantPool
ActionRun::Step ActionRun::constantPool() {
  auto pool = std::make_shared<std::vector<std::string>>();
  if (len >= 2) {
    uint32_t count = uint32_t(data[body] | (data[body + 1] << 8));
    uint32_t p = body + 2;
    for (uint32_t i = 0; i < count && p < lim; ++i) pool->push_back(readStr(p, lim));
  }
  act.constants = pool;
  vm.currentConstants = pool;
  return Step::Next;
}

// StoreRegister
ActionRun::Step ActionRun::storeRegister() {
  if (len >= 1) {
    if (Value* r = reg(data[body])) *r = st.size() <= stackBase ? Value() : st.back();
  }
  return Step::Next;
}

// Add
ActionRun::Step ActionRun::add() {
  Value bv = pop(), av = pop();
  double a = vm.toNumber(av), b = vm.toNumber(bv);
  push(Value(a + b));
  return Step::Next;
}

// Subtract
ActionRun::Step ActionRun::subtract() {
  Value bv = pop(), av = pop();
  // Right operand first, as the player does.
  double b = vm.toNumber(bv), a = vm.toNumber(av);
  push(Value(a - b));
  return Step::Next;
}

// Multiply
ActionRun::Step ActionRun::multiply() {
  Value bv = pop(), av = pop();
  double a = vm.toNumber(av), b = vm.toNumber(bv);
  push(Value(a * b));
  return Step::Next;
}

// Divide
ActionRun::Step ActionRun::divide() {
  Value bv = pop(), av = pop();
  double b = vm.toNumber(bv), a = vm.toNumber(av);
  if (b == 0 && vm.version < 5) {
    push(Value("#ERROR#"));
  } else {
    push(Value(a / b));
  }
  return Step::Next;
}

// Modulo
ActionRun::Step ActionRun::modulo() {
  Value bv = pop(), av = pop();
  double a = vm.toNumber(av), b = vm.toNumber(bv);
  push(Value(std::fmod(a, b)));
  return Step::Next;
}

// Increment
ActionRun::Step ActionRun::increment() {
  push(Value(vm.toNumber(pop()) + 1));
  return Step::Next;
}

// Decrement
ActionRun::Step ActionRun::decrement() {
  push(Value(vm.toNumber(pop()) - 1));
  return Step::Next;
}

// Equals
ActionRun::Step ActionRun::equals() {
  Value bv = pop(), av = pop();
  // The player converts the right operand first; valueOf side effects show it.
  double b = vm.toNumber(bv), a = vm.toNumber(av);
  push(Value(a == b));
  return Step::Next;
}

// Less
ActionRun::Step ActionRun::less() {
  Value bv = pop(), av = pop();
  double a = vm.toNumber(av), b = vm.toNumber(bv);
  push(Value(a < b));
  return Step::Next;
}

// And
ActionRun::Step ActionRun::logicalAnd() {
  Value bv = pop(), av = pop();
  bool a = vm.toBoolean(av), b = vm.toBoolean(bv);
  push(Value(a && b));
  return Step::Next;
}

// Or
ActionRun::Step ActionRun::logicalOr() {
  Value bv = pop(), av = pop();
  bool a = vm.toBoolean(av), b = vm.toBoolean(bv);
  push(Value(a || b));
  return Step::Next;
}

// Not
ActionRun::Step ActionRun::logicalNot() {
  bool a = vm.toBoolean(pop());
  push(Value(!a));
  return Step::Next;
}

// ToInteger
ActionRun::Step ActionRun::toInteger() {
  // ToInt32 (ECMA-262 9.5): NaN and the infinities give 0.
  push(Value(double(toInt32(vm.toNumber(pop())))));
  return Step::Next;
}

// RandomNumber
ActionRun::Step ActionRun::randomNumber() {
  double m = vm.toNumber(pop());
  int32_t mx = std::isfinite(m) ? toInt32(m) : 0;
  if (mx <= 0) {
    push(Value(0));
  } else {
    push(Value(double(std::uniform_int_distribution<int32_t>(0, mx - 1)(rng()))));
  }
  return Step::Next;
}

// GetTime
ActionRun::Step ActionRun::getTime() {
  push(Value(std::floor(stage.now())));
  return Step::Next;
}

// StringEquals
ActionRun::Step ActionRun::stringEquals() {
  Value bv = pop(), av = pop();
  std::string b = vm.toString(bv), a = vm.toString(av);
  push(Value(a == b));
  return Step::Next;
}

// StringLess
ActionRun::Step ActionRun::stringLess() {
  Value bv = pop(), av = pop();
  std::string b = vm.toString(bv), a = vm.toString(av);
  push(Value(a < b));
  return Step::Next;
}

// StringGreater
ActionRun::Step ActionRun::stringGreater() {
  Value bv = pop(), av = pop();
  std::string a = vm.toString(av), b = vm.toString(bv);
  push(Value(a > b));
  return Step::Next;
}

// StringLength, MBStringLength
ActionRun::Step ActionRun::stringLength() {
  std::string s = vm.toString(pop());
  push(Value(
      double(vm.version >= 6 || op == ActionCode::MBStringLength ? utf16Length(s) : s.size())));
  return Step::Next;
}

ActionRun::Step ActionRun::mbStringLength() {
  return stringLength();
}

// StringExtract, MBStringExtract
ActionRun::Step ActionRun::stringExtract() {
  double count = vm.toNumber(pop());
  double index = vm.toNumber(pop());
  std::string s = vm.toString(pop());
  bool mb = vm.version >= 6 || op == ActionCode::MBStringExtract;
  std::u16string wide = mb ? toUtf16(s) : std::u16string();
  size_t total = mb ? wide.size() : s.size();
  // Index and count wrap as 32-bit integers.
  int64_t start = std::isfinite(index) ? int64_t(toInt32(index)) - 1 : 0;
  if (start < 0) start = 0;
  if (size_t(start) >= total) {
    push(Value(""));
    return Step::Next;
  }
  int64_t n = std::isfinite(count) ? int64_t(toInt32(count)) : (count > 0 ? int64_t(total) : -1);
  if (n < 0 || size_t(start + n) > total) n = int64_t(total) - start;
  if (mb) {
    push(Value(fromUtf16(wide.substr(size_t(start), size_t(n)))));
  } else {
    push(Value(s.substr(size_t(start), size_t(n))));
  }
  return Step::Next;
}

ActionRun::Step ActionRun::mbStringExtract() {
  return stringExtract();
}

// StringAdd
ActionRun::Step ActionRun::stringAdd() {
  Value bv = pop(), av = pop();
  std::string b = vm.toString(bv), a = vm.toString(av);
  vm.checkString(a.size() + b.size());
  push(Value(joinText(a, b)));
  return Step::Next;
}

// CharToAscii, MBCharToAscii
ActionRun::Step ActionRun::charToAscii() {
  std::string s = vm.toString(pop());
  if (vm.version >= 6 || op == ActionCode::MBCharToAscii) {
    push(Value(double(utf8First(s))));
  } else {
    push(Value(s.empty() ? 0.0 : double(static_cast<unsigned char>(s[0]))));
  }
  return Step::Next;
}

ActionRun::Step ActionRun::mbCharToAscii() {
  return charToAscii();
}

// AsciiToChar, MBAsciiToChar
ActionRun::Step ActionRun::asciiToChar() {
  uint32_t c = uint32_t(toInt32(vm.toNumber(pop()))) & 0xffff;
  if (vm.version >= 6 || op == ActionCode::MBAsciiToChar) {
    push(c ? Value(utf8Encode(c)) : Value(""));
  } else {
    push(c ? Value(std::string(1, char(c & 0xff))) : Value(""));
  }
  return Step::Next;
}

ActionRun::Step ActionRun::mbAsciiToChar() {
  return asciiToChar();
}

// Add2
ActionRun::Step ActionRun::add2() {
  Value b = pop(), a = pop();
  auto isDate = [&](const Value& v) {
    return v.asObject() && vm.dateProto && v.asObject()->hasPrimitive &&
           vm.instanceOf(v, vm.get(vm.global, "Date").asObject());
  };
  // SWF 5 treats dates like other objects. An object whose valueOf
  // gives another object falls back on its own toString (and on the
  // type's name when that gives no text either); in SWF 5 so does
  // one whose valueOf gives the object itself (arrays, clips), which
  // later versions add as a number.
  auto primitive = [&](const Value& v) {
    if (!v.isObject()) return v;
    if (vm.version >= 6 && isDate(v)) return vm.toPrimitive(v, true);
    Value p = vm.toPrimitive(v);
    if (!p.isObject() || (vm.version >= 6 && p.asObject() == v.asObject())) return p;
    return Value(vm.toString(v));
  };
  Value pa = primitive(a);
  Value pb = primitive(b);
  if (pa.isString() || pb.isString()) {
    std::string sa = vm.toString(pa), sb = vm.toString(pb);
    vm.checkString(sa.size() + sb.size());
    push(Value(joinText(sa, sb)));
  } else {
    push(Value(vm.toNumber(pa) + vm.toNumber(pb)));
  }
  return Step::Next;
}

// Less2, Greater
ActionRun::Step ActionRun::less2() {
  Value b = pop(), a = pop();
  if (op == ActionCode::Greater) std::swap(a, b);
  // SWF 5 gives false for an object (not a clip) with no primitive
  // value, and then leaves the other operand alone.
  auto bareObject = [&](const Value& p) {
    return vm.version < 6 && p.isObject() && !p.asObject()->asDisplayObject();
  };
  Value pa = vm.toPrimitive(a);
  if (bareObject(pa)) {
    push(Value(false));
    return Step::Next;
  }
  Value pb = vm.toPrimitive(b);
  if (bareObject(pb)) {
    push(Value(false));
    return Step::Next;
  }
  if (pa.isString() && pb.isString()) {
    push(Value(pa.asString() < pb.asString()));
  } else {
    double x = vm.toNumber(pa), y = vm.toNumber(pb);
    if (std::isnan(x) || std::isnan(y)) {
      push(Value());
    } else {
      push(Value(x < y));
    }
  }
  return Step::Next;
}

ActionRun::Step ActionRun::greater() {
  return less2();
}

// Equals2
ActionRun::Step ActionRun::equals2() {
  Value b = pop(), a = pop();
  push(Value(vm.looseEquals(a, b)));
  return Step::Next;
}

// StrictEquals
ActionRun::Step ActionRun::strictEquals() {
  Value b = pop(), a = pop();
  bool r = false;
  if (a.type() == b.type()) {
    switch (a.type()) {
      case Type::Undefined:
      case Type::Null:
        r = true;
        break;
      case Type::Number:
        r = a.asNumber() == b.asNumber() || (std::isnan(a.asNumber()) && std::isnan(b.asNumber()));
        break;
      case Type::String:
        r = a.asString() == b.asString();
        break;
      case Type::Boolean:
        r = a.asBool() == b.asBool();
        break;
      case Type::Object:
        r = a.asObject() == b.asObject();
        break;
    }
  }
  push(Value(r));
  return Step::Next;
}

// ToNumber
ActionRun::Step ActionRun::toNumberAction() {
  push(Value(vm.toNumber(pop())));
  return Step::Next;
}

// ToString
ActionRun::Step ActionRun::toStringAction() {
  push(Value(vm.toString(pop())));
  return Step::Next;
}

// BitAnd, BitOr, BitXor, BitLShift, BitRShift, BitURShift
ActionRun::Step ActionRun::bitwise() {
  Value bv = pop(), av = pop();
  int32_t a = vm.toInt(av);
  int32_t b = vm.toInt(bv);
  double r = 0;
  switch (op) {
    case ActionCode::BitAnd:
      r = double(a & b);
      break;
    case ActionCode::BitOr:
      r = double(a | b);
      break;
    case ActionCode::BitXor:
      r = double(a ^ b);
      break;
    case ActionCode::BitLShift:
      r = double(int32_t(uint32_t(a) << (b & 31)));
      break;
    case ActionCode::BitRShift:
      r = double(a >> (b & 31));
      break;
    case ActionCode::BitURShift:
      r = double(uint32_t(a) >> (b & 31));
      break;
    default:
      break;
  }
  push(Value(r));
  return Step::Next;
}

ActionRun::Step ActionRun::bitAnd() {
  return bitwise();
}

ActionRun::Step ActionRun::bitOr() {
  return bitwise();
}

ActionRun::Step ActionRun::bitXor() {
  return bitwise();
}

ActionRun::Step ActionRun::bitLShift() {
  return bitwise();
}

ActionRun::Step ActionRun::bitRShift() {
  return bitwise();
}

ActionRun::Step ActionRun::bitURShift() {
  return bitwise();
}

// TypeOf
ActionRun::Step ActionRun::typeOfAction() {
  push(Value(vm.typeOf(pop())));
  return Step::Next;
}

// Trace
ActionRun::Step ActionRun::trace() {
  Value v = pop();
  std::string text = v.isUndefined() ? std::string("undefined") : vm.toString(v);
  // Movies before SWF 6 keep text as Windows-1252 bytes.
  vm.host.trace(act.version < 6 ? windows1252ToUtf8(text) : displayText(text));
  return Step::Next;
}

}  // namespace vantorel::player::avm1
