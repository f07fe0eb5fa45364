// String: the class and its methods, on UTF-16 code units from SWF 6 on.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

namespace {

std::u16string decode(const std::string& s) {
  return toUtf16(s);
}

std::string encode(const std::u16string& s) {
  return fromUtf16(s);
}

std::string lowerText(const std::string& text) {
  auto s = toUtf16(text);
  for (auto& c : s) c = toLowerUnit(c);
  return fromUtf16(s);
}

// A String object gives its own text; anything else, a Date or a Number
// object among them, is converted as any value is.
std::string thisString(Vm& vm, const Value& self) {
  if (Object* o = self.asObject()) {
    if (o->hasPrimitive && o->primitive.isString()) return o->primitive.asString();
  }
  return vm.toString(self);
}

}  // namespace

void installString(Vm& vm) {
  Object* proto = vm.stringProto;
  proto->hasPrimitive = true;
  proto->primitive = Value("");
  auto call = [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    return Value(args.empty() ? std::string() : vm.toString(args[0]));
  };
  auto construct = [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    Object* o = vm.toObject(Value(args.empty() ? std::string() : vm.toString(args[0])));
    return Value(o);
  };
  Function* ctor = vm.makeClass("String", proto, call, construct);
  vm.defineMethod(ctor, "fromCharCode",
                  [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
                    std::u16string s;
                    for (auto& a : args) {
                      uint32_t c = uint32_t(vm.toInt(a)) & 0xffff;
                      // A zero code ends the string, as in the player.
                      if (!c) break;
                      s.push_back(c);
                    }
                    return Value(encode(s));
                  });
  vm.defineMethod(proto, "toString", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    return Value(thisString(vm, self));
  });
  vm.defineMethod(proto, "valueOf", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    return Value(thisString(vm, self));
  });
  vm.defineMethod(proto, "charAt",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    auto s = decode(thisString(vm, self));
                    double i = toIntegerArg(vm, arg(args, 0), 0);
                    if (i < 0 || i >= double(s.size())) return Value("");
                    return Value(encode(s.substr(size_t(i), 1)));
                  });
  vm.defineMethod(proto, "charCodeAt",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    auto s = decode(thisString(vm, self));
                    double i = toIntegerArg(vm, arg(args, 0), 0);
                    if (i < 0) return Value(std::nan(""));
                    // Past the end SWF 5 gives 0, later versions NaN.
                    if (i >= double(s.size())) return Value(vm.version < 6 ? 0.0 : std::nan(""));
                    return Value(double(s[size_t(i)]));
                  });
  vm.defineMethod(proto, "indexOf",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    if (args.empty()) return Value();
                    auto s = decode(thisString(vm, self));
                    auto needle = decode(vm.toString(arg(args, 0)));
                    double from = toIntegerArg(vm, arg(args, 1), 0);
                    if (from < 0) from = 0;
                    if (from > double(s.size())) return Value(-1);
                    size_t r = s.find(needle, size_t(from));
                    return Value(r == std::u16string::npos ? -1.0 : double(r));
                  });
  vm.defineMethod(proto, "lastIndexOf",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    if (args.empty()) return Value();
                    auto s = decode(thisString(vm, self));
                    auto needle = decode(vm.toString(arg(args, 0)));
                    double from = toIntegerArg(vm, arg(args, 1), double(s.size()));
                    if (from < 0) return Value(-1);
                    size_t r = s.rfind(needle, size_t(std::min(from, double(s.size()))));
                    return Value(r == std::u16string::npos ? -1.0 : double(r));
                  });
  vm.defineMethod(proto, "substr",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    if (args.empty()) return Value();
                    auto s = decode(thisString(vm, self));
                    double n = double(s.size());
                    double start = toIntegerArg(vm, arg(args, 0), 0);
                    if (start < 0) start = std::max(0.0, n + start);
                    start = std::min(start, n);
                    double len = toIntegerArg(vm, arg(args, 1), n - start);
                    if (len < 0) {
                      // A negative length counts back from the end of the
                      // whole string; reaching the end that way gives nothing.
                      len = std::max(0.0, n + len);
                      if (start + len >= n) len = 0;
                    }
                    len = std::clamp(len, 0.0, n - start);
                    return Value(encode(s.substr(size_t(start), size_t(len))));
                  });
  vm.defineMethod(proto, "substring",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    if (args.empty()) return Value();
                    auto s = decode(thisString(vm, self));
                    double n = double(s.size());
                    double a = std::clamp(toIntegerArg(vm, arg(args, 0), 0), 0.0, n);
                    double b = std::clamp(toIntegerArg(vm, arg(args, 1), n), 0.0, n);
                    if (a > b) std::swap(a, b);
                    return Value(encode(s.substr(size_t(a), size_t(b - a))));
                  });
  vm.defineMethod(proto, "slice", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    if (args.empty()) return Value();
    auto s = decode(thisString(vm, self));
    double n = double(s.size());
    double a = toIntegerArg(vm, arg(args, 0), 0), b = toIntegerArg(vm, arg(args, 1), n);
    if (a < 0) a = std::max(0.0, n + a);
    if (b < 0) b = std::max(0.0, n + b);
    a = std::min(a, n);
    b = std::min(b, n);
    if (a >= b) return Value("");
    return Value(encode(s.substr(size_t(a), size_t(b - a))));
  });
  vm.defineMethod(proto, "split", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    std::string str = thisString(vm, self);
    std::vector<Value> parts;
    double limit = args.size() > 1 && !args[1].isUndefined() ? vm.toNumber(args[1]) : 4294967295.0;
    bool noSeparator = args.empty() || args[0].isUndefined();
    std::string sep = noSeparator ? std::string() : vm.toString(args[0]);
    auto splitAt = [&](const std::string& by) {
      size_t pos = 0;
      while (double(parts.size()) < limit) {
        size_t f = str.find(by, pos);
        if (f == std::string::npos) {
          parts.push_back(Value(str.substr(pos)));
          break;
        }
        parts.push_back(Value(str.substr(pos, f - pos)));
        pos = f + by.size();
      }
    };
    if (vm.version < 6) {
      // SWF 5 splits at commas when no separator is given and only at a
      // single character: an empty separator gives the whole string
      // whatever the limit, a longer one the whole string unless the
      // limit is below one.
      if (noSeparator) {
        splitAt(std::string(1, ','));
      } else if (sep.empty()) {
        parts.push_back(Value(str));
      } else if (limit < 1) {
      } else if (sep.size() > 1) {
        parts.push_back(Value(str));
      } else {
        splitAt(sep);
      }
    } else if (noSeparator) {
      parts.push_back(Value(str));
    } else if (str.empty()) {
      // The empty string splits into one empty string, whatever the
      // limit; only the empty separator finds nothing in it.
      if (!sep.empty()) parts.push_back(Value(str));
    } else if (sep.empty()) {
      auto s = decode(str);
      for (char16_t c : s) {
        if (double(parts.size()) >= limit) break;
        parts.push_back(Value(encode(std::u16string(1, c))));
      }
    } else {
      splitAt(sep);
    }
    return Value(vm.makeArray(parts));
  });
  vm.defineMethod(proto, "toLowerCase",
                  [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
                    return Value(lowerText(thisString(vm, self)));
                  });
  vm.defineMethod(proto, "toUpperCase",
                  [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
                    auto s = decode(thisString(vm, self));
                    for (auto& c : s) c = toUpperUnit(c);
                    return Value(encode(s));
                  });
  vm.defineMethod(proto, "concat",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    std::string s = thisString(vm, self);
                    for (auto& a : args) {
                      appendText(s, vm.toString(a));
                      vm.checkString(s.size());
                    }
                    return Value(s);
                  });
}

}  // namespace vantorel::player::avm1
