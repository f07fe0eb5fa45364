// Core built-ins: Object, Function, Array, String, Number, Boolean, Math,
// Error and the global functions.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "player/avm1/vm.h"
#include "player/display/stage.h"

namespace vantorel::player::avm1 {

// Installers and the two array sorters defined outside this file; installBuiltins runs the
// installers in a fixed order, and installArray binds arraySort and arraySortOn as
// Array.prototype.sort and sortOn.
void installMovieClip(Vm& vm);
void installExtras(Vm& vm);
void installXml(Vm& vm);
void installFacilities(Vm& vm);
void installFlashPackage(Vm& vm);
void installNativeTable(Vm& vm);
Value arraySort(Vm& vm, const Value& self, std::vector<Value>& args);
Value arraySortOn(Vm& vm, const Value& self, std::vector<Value>& args);
void installInputBuiltins(Vm& vm);

namespace {

// Gives argument i, or undefined when the caller passed fewer, so a missing argument behaves like
// an explicit undefined; e.g. arg({x}, 1) is undefined.
Value arg(const std::vector<Value>& a, size_t i) {
  return i < a.size() ? a[i] : Value();
}

// String methods index and count in UTF-16 code units, so text is turned into UTF-16 before any
// position is taken and back into UTF-8 afterwards; every offset these methods return or accept is
// a code-unit offset, not a byte offset.
std::u16string decode(const std::string& s) {
  return toUtf16(s);
}

std::string encode(const std::u16string& s) {
  return fromUtf16(s);
}

// Lowercases one UTF-16 unit at a time through toLowerUnit, so the unit count stays the same and
// positions found in the original text still line up.
std::string lowerText(const std::string& text) {
  auto s = toUtf16(text);
  for (auto& c : s) c = toLowerUnit(c);
  return fromUtf16(s);
}

// An object marked hasPrimitive converts the primitive it holds; any other value, plain objects
// included, goes through the ordinary vm.toString conversion.
std::string thisString(Vm& vm, const Value& self) {
  if (Object* o = self.asObject()) {
    if (o->hasPrimitive) return vm.toString(o->primitive);
  }
  return vm.toString(self);
}

// Unlike thisString, an object without a primitive gives NaN rather than being converted, so
// Number.prototype.valueOf applied to a plain object gives NaN.
double thisNumber(Vm& vm, const Value& self) {
  if (Object* o = self.asObject()) {
    if (o->hasPrimitive) return vm.toNumber(o->primitive);
    return std::nan("");
  }
  return vm.toNumber(self);
}

// Integer arguments wrap like the player's 32-bit integers.
double toIntegerArg(Vm& vm, const Value& v, double dflt) {
  // Undefined takes the caller's default, which is how slice(1) ends at the length. NaN becomes 0
  // and infinities become the 32-bit ends, while finite values go through toInt32, e.g. 4294967297
  // becomes 1 and 2147483648 becomes -2147483648.
  if (v.isUndefined()) return dflt;
  double d = vm.toNumber(v);
  if (std::isnan(d)) return 0;
  if (std::isinf(d)) return d > 0 ? 2147483647.0 : -2147483648.0;
  return double(toInt32(d));
}

// One generator shared by every Math.random call; it is built and seeded from std::random_device
// once, on first use, because it is a function-local static.
std::mt19937& rng() {
  static std::mt19937 r(std::random_device{}());
  return r;
}

// ---- Array helpers ----------------------------------------------------------

void setLength(Vm& vm, Object* a, uint32_t n) {
  // Every array mutator calls this once, after moving its elements, so length is written through
  // vm.set to match the new element count.
  vm.set(a, "length", Value(double(n)));
}

// Each element is preceded by sep even when it adds no text, so in SWF 6 and earlier [1,
// undefined, 3] joins as "1,,3", while SWF 7 and later write "1,undefined,3". The running text
// size goes to vm.checkString after each append. Callers here never pass depth; the result is
// empty text only when depth exceeds 64.
std::string joinArray(Vm& vm, Object* a, const std::string& sep, int depth = 0) {
  if (depth > 64) return "";
  std::string out;
  uint32_t n = vm.arrayLength(a);
  for (uint32_t i = 0; i < n; ++i) {
    if (i) appendText(out, sep);
    Value v = vm.element(a, i);
    if (v.isUndefined() && vm.version < 7) continue;
    if (v.isUndefined()) {
      out += "undefined";
      continue;
    }
    appendText(out, vm.toString(v));
    vm.checkString(out.size());
  }
  return out;
}

void installArray(Vm& vm) {
  Object* proto = vm.arrayProto;
  // With exactly one numeric argument the array is made empty and only length is stored, so new
  // Array(3) has length 3 and no "0" to "2" keys; any other arguments, a single string included,
  // become the elements. The same lambda serves call and new, so Array(3) and new Array(3) agree.
  auto construct = [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    if (args.size() == 1 && args[0].isNumber()) {
      double n = args[0].asNumber();
      Object* a = vm.makeArray();
      vm.put(a, "length", Value(n), kDontEnum | kDontDelete);
      return Value(a);
    }
    return Value(vm.makeArray(args));
  };
  Function* ctor = vm.makeClass("Array", proto, construct, construct);
  // The sort options are distinct powers of two and can be or-ed together, e.g. DESCENDING |
  // NUMERIC is 18; being read-only and undeletable, scripts cannot replace them.
  vm.put(ctor, "CASEINSENSITIVE", Value(1), kDontEnum | kDontDelete | kReadOnly);
  vm.put(ctor, "DESCENDING", Value(2), kDontEnum | kDontDelete | kReadOnly);
  vm.put(ctor, "UNIQUESORT", Value(4), kDontEnum | kDontDelete | kReadOnly);
  vm.put(ctor, "RETURNINDEXEDARRAY", Value(8), kDontEnum | kDontDelete | kReadOnly);
  vm.put(ctor, "NUMERIC", Value(16), kDontEnum | kDontDelete | kReadOnly);

  // New elements go at string keys counting up from the current length, and length is written once
  // at the end: pushing two values onto a length-3 array stores "3" and "4" and returns 5. With no
  // arguments only length is rewritten.
  vm.defineMethod(proto, "push", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Object* a = self.asObject();
    if (!a) return Value();
    uint32_t n = vm.arrayLength(a);
    for (auto& v : args) vm.set(a, std::to_string(n++), v);
    setLength(vm, a, n);
    return Value(double(n));
  });
  // The last element is read before its key is removed, then length drops by one; an empty array
  // gives undefined and its length is left as it was.
  vm.defineMethod(proto, "pop", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* a = self.asObject();
    if (!a) return Value();
    uint32_t n = vm.arrayLength(a);
    if (n == 0) return Value();
    std::string k = std::to_string(n - 1);
    Value v = vm.element(a, n - 1);
    vm.remove(a, k);
    setLength(vm, a, n - 1);
    return v;
  });
  // Works on a copy of the elements: each is written one key lower, the now-unused top key is
  // removed and length is rewritten, so [a, b, c] ends with "0" = b, "1" = c, key "2" gone and
  // length 2. An empty array gives undefined and is left alone.
  vm.defineMethod(proto, "shift", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* a = self.asObject();
    if (!a) return Value();
    auto items = vm.arrayItems(a);
    if (items.empty()) return Value();
    Value first = items.front();
    items.erase(items.begin());
    for (size_t i = 0; i < items.size(); ++i) vm.set(a, std::to_string(i), items[i]);
    vm.remove(a, std::to_string(items.size()));
    setLength(vm, a, uint32_t(items.size()));
    return first;
  });
  // The arguments are prepended to a copied list and every key from 0 is rewritten; no key has to
  // be removed because the array only grows. Returns the new length, e.g. unshift(x, y) on [a]
  // gives 3.
  vm.defineMethod(proto, "unshift",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    Object* a = self.asObject();
                    if (!a) return Value();
                    auto items = vm.arrayItems(a);
                    items.insert(items.begin(), args.begin(), args.end());
                    for (size_t i = 0; i < items.size(); ++i)
                      vm.set(a, std::to_string(i), items[i]);
                    setLength(vm, a, uint32_t(items.size()));
                    return Value(double(items.size()));
                  });
  // A missing or undefined separator means ","; any other value, null included, is converted to
  // text and used as given.
  vm.defineMethod(proto, "join", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Object* a = self.asObject();
    if (!a) return Value();
    std::string sep = args.empty() || args[0].isUndefined() ? "," : vm.toString(args[0]);
    return Value(joinArray(vm, a, sep));
  });
  vm.defineMethod(proto, "toString", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* a = self.asObject();
    if (!a) return Value();
    return Value(joinArray(vm, a, ","));
  });
  // Rewrites keys 0 to n-1 in reversed order on the array itself and returns that same array, not
  // a copy; length does not change.
  vm.defineMethod(proto, "reverse", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* a = self.asObject();
    if (!a) return Value();
    auto items = vm.arrayItems(a);
    std::reverse(items.begin(), items.end());
    for (size_t i = 0; i < items.size(); ++i) vm.set(a, std::to_string(i), items[i]);
    return self;
  });
  // Array arguments are flattened one level into the result, any other value, non-array objects
  // included, is appended whole; the receiver is left unchanged. A non-object receiver contributes
  // no elements, so the result holds only the arguments.
  vm.defineMethod(proto, "concat",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    Object* a = self.asObject();
                    std::vector<Value> items = a ? vm.arrayItems(a) : std::vector<Value>{};
                    for (auto& v : args) {
                      Object* o = v.asObject();
                      if (o && o->isArray()) {
                        auto more = vm.arrayItems(o);
                        items.insert(items.end(), more.begin(), more.end());
                      } else {
                        items.push_back(v);
                      }
                    }
                    return Value(vm.makeArray(items));
                  });
  // Negative bounds count back from the end and stop at 0, large ones stop at the length: on 5
  // items slice(-2) gives s = 3, e = 5 and returns items 3 and 4, while slice(3, 1) returns an
  // empty array because the loop never runs.
  vm.defineMethod(proto, "slice", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Object* a = self.asObject();
    if (!a) return Value();
    auto items = vm.arrayItems(a);
    double n = double(items.size());
    double s = toIntegerArg(vm, arg(args, 0), 0), e = toIntegerArg(vm, arg(args, 1), n);
    if (s < 0) s = std::max(0.0, n + s);
    if (e < 0) e = std::max(0.0, n + e);
    s = std::min(s, n);
    e = std::min(e, n);
    std::vector<Value> out;
    for (double i = s; i < e; ++i) out.push_back(items[size_t(i)]);
    return Value(vm.makeArray(out));
  });
  vm.defineMethod(
      proto, "splice", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        // Gives undefined with no arguments. Start s and count c are clamped so that 0 <= c <= n -
        // s; the removed run becomes the returned array and arguments from the third on are
        // inserted at s.
        Object* a = self.asObject();
        if (!a || args.empty()) return Value();
        auto items = vm.arrayItems(a);
        double n = double(items.size());
        double s = toIntegerArg(vm, args[0], 0);
        if (s < 0) s = std::max(0.0, n + s);
        s = std::min(s, n);
        double count = args.size() > 1 ? toIntegerArg(vm, args[1], n - s) : n - s;
        count = std::clamp(count, 0.0, n - s);
        std::vector<Value> removed(items.begin() + long(s), items.begin() + long(s + count));
        items.erase(items.begin() + long(s), items.begin() + long(s + count));
        if (args.size() > 2) items.insert(items.begin() + long(s), args.begin() + 2, args.end());
        // On [a, b, c, d], splice(1, 2, x) leaves [a, x, d], rewrites keys 0 to 2, removes key "3"
        // in the next loop so no stale element stays above the new length of 3, and returns [b,
        // c].
        for (size_t i = 0; i < items.size(); ++i) vm.set(a, std::to_string(i), items[i]);
        for (size_t i = items.size(); i < size_t(n); ++i) vm.remove(a, std::to_string(i));
        setLength(vm, a, uint32_t(items.size()));
        return Value(vm.makeArray(removed));
      });
  vm.defineMethod(proto, "sort", arraySort);
  vm.defineMethod(proto, "sortOn", arraySortOn);
}

// ---- String -------------------------------------------------------------------

void installString(Vm& vm) {
  // String.prototype itself holds the empty string as its primitive, so String methods called on
  // the prototype work on "".
  Object* proto = vm.stringProto;
  proto->hasPrimitive = true;
  proto->primitive = Value("");
  // Called as a function, String gives a primitive string; with new, the text is wrapped through
  // vm.toObject. No argument means the empty string either way.
  auto call = [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    return Value(args.empty() ? std::string() : vm.toString(args[0]));
  };
  auto construct = [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    Object* o = vm.toObject(Value(args.empty() ? std::string() : vm.toString(args[0])));
    return Value(o);
  };
  Function* ctor = vm.makeClass("String", proto, call, construct);
  // Each code is cut to 16 bits, so 65601 gives the same unit as 65; the first zero stops the
  // loop, so fromCharCode(72, 0, 73) gives "H" and the 73 is never read.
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
  // toString and valueOf both answer through thisString, so they agree on wrapper objects and on
  // plain receivers.
  vm.defineMethod(proto, "toString", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    return Value(thisString(vm, self));
  });
  vm.defineMethod(proto, "valueOf", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    return Value(thisString(vm, self));
  });
  // The index goes through toIntegerArg, so a missing or NaN index reads unit 0; outside 0 to
  // length - 1 the result is the empty string.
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
                    // A negative index gives NaN in every version, unlike the version-dependent
                    // end case below.
                    if (i < 0) return Value(std::nan(""));
                    // Past the end SWF 5 gives 0, later versions NaN.
                    if (i >= double(s.size())) return Value(vm.version < 6 ? 0.0 : std::nan(""));
                    return Value(double(s[size_t(i)]));
                  });
  // No arguments gives undefined rather than -1. A negative start counts as 0 and a start past the
  // length gives -1 even for an empty needle; on "abc", indexOf("c", 1) is 2 and indexOf("", 4) is
  // -1.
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
  // Searches backwards from min(from, length), so a match may begin at from but not after it; a
  // negative from gives -1 and no arguments gives undefined. On "abcabc", lastIndexOf("b", 3) is
  // 1.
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
                    // A negative start counts back from the end and stops at 0, so on "hello"
                    // substr(-3) starts at 2 and gives "llo"; without a length the rest of the
                    // string is taken.
                    double start = toIntegerArg(vm, arg(args, 0), 0);
                    if (start < 0) start = std::max(0.0, n + start);
                    start = std::min(start, n);
                    double len = toIntegerArg(vm, arg(args, 1), n - start);
                    if (len < 0) {
                      // A negative length counts back from the end of the
                      // whole string; reaching the end that way gives nothing.
                      len = std::max(0.0, n + len);
                      // On "hello", substr(1, -2) makes len 3 and gives "ell"; substr(3, -2) also
                      // makes len 3, but 3 + 3 reaches the end, so the result is "".
                      if (start + len >= n) len = 0;
                    }
                    len = std::clamp(len, 0.0, n - start);
                    return Value(encode(s.substr(size_t(start), size_t(len))));
                  });
  // Both bounds are clamped to 0 to length before the swap, so negatives act as 0 and substring(4,
  // 1) equals substring(1, 4); a missing end means the length.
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
  // Unlike substring, negative bounds count back from the end and the bounds are never swapped: on
  // "hello" slice(-3) gives "llo" and slice(3, 1) gives "".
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
    // A missing or undefined limit means 4294967295; the limit is compared as a double, so a limit
    // of 0 gives an empty array on the separator and per-character paths.
    double limit = args.size() > 1 && !args[1].isUndefined() ? vm.toNumber(args[1]) : 4294967295.0;
    // SWF 5 splits at commas when no separator is given, and never at
    // the empty separator.
    bool swf5 = vm.version < 6;
    // SWF 6 and later with no separator give the whole string as the only element, whatever the
    // limit.
    if (!swf5 && (args.empty() || args[0].isUndefined())) {
      parts.push_back(Value(str));
    } else {
      std::string sep = args.empty() || args[0].isUndefined() ? "," : vm.toString(args[0]);
      if (sep.empty() && swf5) {
        if (limit >= 1) parts.push_back(Value(str));
      } else if (sep.empty()) {
        // The empty separator in SWF 6 and later makes one element per UTF-16 unit up to the
        // limit: "abc".split("") gives ["a", "b", "c"], and with limit 2 gives ["a", "b"].
        auto s = decode(str);
        for (char16_t c : s) {
          if (double(parts.size()) >= limit) break;
          parts.push_back(Value(encode(std::u16string(1, c))));
        }
      } else {
        // Each piece runs up to the next separator and the text after the last one is pushed as
        // the final piece, so "a,,b".split(",") gives ["a", "", "b"] and "a,".split(",") gives
        // ["a", ""]; the loop stops early once limit pieces exist.
        size_t pos = 0;
        while (double(parts.size()) < limit) {
          size_t f = str.find(sep, pos);
          if (f == std::string::npos) {
            parts.push_back(Value(str.substr(pos)));
            break;
          }
          parts.push_back(Value(str.substr(pos, f - pos)));
          pos = f + sep.size();
        }
      }
    }
    return Value(vm.makeArray(parts));
  });
  vm.defineMethod(proto, "toLowerCase",
                  [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
                    return Value(lowerText(thisString(vm, self)));
                  });
  // Uppercases one UTF-16 unit at a time through toUpperUnit, mirroring toLowerCase, so the unit
  // count stays the same.
  vm.defineMethod(proto, "toUpperCase",
                  [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
                    auto s = decode(thisString(vm, self));
                    for (auto& c : s) c = toUpperUnit(c);
                    return Value(encode(s));
                  });
  // Appends the text of each argument in order to the receiver's text and hands the growing size
  // to vm.checkString after each one; the receiver is not changed.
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

// ---- Number, Boolean ----------------------------------------------------------

void installNumberBoolean(Vm& vm) {
  // Number.prototype holds 0 as its primitive; Number() with no argument gives 0 and new Number()
  // wraps 0.
  Object* np = vm.numberProto;
  np->hasPrimitive = true;
  np->primitive = Value(0);
  auto ncall = [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    return Value(args.empty() ? 0.0 : vm.toNumber(args[0]));
  };
  auto nconstruct = [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    return Value(vm.toObject(Value(args.empty() ? 0.0 : vm.toNumber(args[0]))));
  };
  Function* nctor = vm.makeClass("Number", np, ncall, nconstruct);
  const uint8_t ro = kDontEnum | kDontDelete | kReadOnly;
  vm.put(nctor, "MAX_VALUE", Value(1.79769313486231e+308), ro);
  // The literal 4.9e-324 rounds to the smallest positive subnormal double.
  vm.put(nctor, "MIN_VALUE", Value(4.9e-324), ro);
  vm.put(nctor, "NaN", Value(std::nan("")), ro);
  vm.put(nctor, "POSITIVE_INFINITY", Value(HUGE_VAL), ro);
  vm.put(nctor, "NEGATIVE_INFINITY", Value(-HUGE_VAL), ro);
  vm.defineMethod(np, "toString", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    double n = thisNumber(vm, self);
    // A missing or undefined radix means 10; any other value is converted with vm.toInt and handed
    // to numberToStringRadix as it comes.
    int radix = args.empty() || args[0].isUndefined() ? 10 : vm.toInt(args[0]);
    return Value(numberToStringRadix(n, radix));
  });
  vm.defineMethod(np, "valueOf", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    return Value(thisNumber(vm, self));
  });

  Object* bp = vm.booleanProto;
  bp->hasPrimitive = true;
  bp->primitive = Value(false);
  auto bcall = [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    // Called as a function without an argument, Boolean gives undefined, not false.
    if (args.empty()) return Value();
    return Value(vm.toBoolean(args[0]));
  };
  // new Boolean() with no argument wraps false, though Boolean() called as a function gives
  // undefined.
  auto bconstruct = [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    return Value(vm.toObject(Value(args.empty() ? false : vm.toBoolean(args[0]))));
  };
  vm.makeClass("Boolean", bp, bcall, bconstruct);
  // When the receiver holds a primitive that is converted, otherwise the receiver value itself
  // goes to vm.toBoolean; toString and valueOf share this unwrapping.
  vm.defineMethod(bp, "toString", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Value v = self.asObject() && self.asObject()->hasPrimitive ? self.asObject()->primitive : self;
    return Value(vm.toBoolean(v) ? "true" : "false");
  });
  vm.defineMethod(bp, "valueOf", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Value v = self.asObject() && self.asObject()->hasPrimitive ? self.asObject()->primitive : self;
    return Value(vm.toBoolean(v));
  });
}

// ---- Math -------------------------------------------------------------------------

void installMath(Vm& vm) {
  // Math is a plain object rather than a class: it has no constructor and is stored on _global as
  // not enumerable.
  Object* m = vm.makeObject();
  vm.put(vm.global, "Math", Value(m), kDontEnum);
  const uint8_t ro = kDontEnum | kDontDelete | kReadOnly;
  vm.put(m, "E", Value(M_E), ro);
  vm.put(m, "LN10", Value(M_LN10), ro);
  vm.put(m, "LN2", Value(M_LN2), ro);
  vm.put(m, "LOG10E", Value(M_LOG10E), ro);
  vm.put(m, "LOG2E", Value(M_LOG2E), ro);
  vm.put(m, "PI", Value(M_PI), ro);
  vm.put(m, "SQRT1_2", Value(M_SQRT1_2), ro);
  vm.put(m, "SQRT2", Value(M_SQRT2), ro);
  // The Math functions take a fixed number of arguments (x, or x and y
  // for atan2, pow, max and min); one not given is NaN whatever the
  // movie's version, and extra ones are ignored.
  auto num = [](Vm& vm, const std::vector<Value>& args, size_t i) {
    return i < args.size() ? vm.toNumber(args[i]) : std::nan("");
  };
  // The helpers capture vm and m by reference and are used only while installMath runs; the
  // installed methods keep just f and num by value. The captureless lambdas passed below convert
  // to the plain function pointers these helpers take.
  auto one = [&](const char* name, double (*f)(double)) {
    vm.defineMethod(m, name, [f, num](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
      return Value(f(num(vm, args, 0)));
    });
  };
  auto two = [&](const char* name, double (*f)(double, double)) {
    vm.defineMethod(m, name, [f, num](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
      double x = num(vm, args, 0);
      double y = num(vm, args, 1);
      return Value(f(x, y));
    });
  };
  one("abs", [](double x) { return std::fabs(x); });
  one("acos", [](double x) { return std::acos(x); });
  one("asin", [](double x) { return std::asin(x); });
  one("atan", [](double x) { return std::atan(x); });
  one("ceil", [](double x) { return std::ceil(x); });
  one("cos", [](double x) { return std::cos(x); });
  one("exp", [](double x) { return std::exp(x); });
  one("floor", [](double x) { return std::floor(x); });
  one("log", [](double x) { return std::log(x); });
  // floor(x + 0.5) sends halves toward positive infinity: Math.round(2.5) is 3 and
  // Math.round(-2.5) is -2.
  one("round", [](double x) { return std::floor(x + 0.5); });
  one("sin", [](double x) { return std::sin(x); });
  one("sqrt", [](double x) { return std::sqrt(x); });
  one("tan", [](double x) { return std::tan(x); });
  // Arguments are taken in (y, x) order, matching std::atan2.
  two("atan2", [](double y, double x) { return std::atan2(y, x); });
  // ECMA-262 15.8.2.13: a NaN exponent gives NaN, even for 1 (C's pow
  // gives 1 there). A fractional power of a positive number comes out as
  // the player's processor makes it, to the last bit: 2^(y*log2 x), split
  // into a whole power of two and 2 to the fraction, each in double
  // precision (so Math.pow(2, 0.5) is one unit short of Math.SQRT2).
  two("pow", [](double x, double y) {
    if (std::isnan(y)) return y;
    // Non-positive bases (NaN too, through !(x > 0)), infinite operands and whole exponents go
    // straight to std::pow, e.g. pow(-8, 3) is -512 and pow(0, 0.5) is 0.
    if (!(x > 0) || std::isinf(x) || std::isinf(y) || std::trunc(y) == y) return std::pow(x, y);
    double t = y * std::log2(x);
    double whole = std::floor(t);
    // Past |whole| = 4096 the result lies far outside double range, so std::pow gives the same
    // infinity or zero.
    if (!std::isfinite(t) || std::fabs(whole) > 4096) return std::pow(x, y);
    // expm1(f * ln 2) + 1 is 2^f for the fractional part f. For x = 2, y = 0.5: t = 0.5, whole =
    // 0, result 2^0.5; for x = 8, y = 1.5: t = 4.5, whole = 4, result 2^0.5 scaled by 16 through
    // ldexp.
    return std::ldexp(1 + std::expm1((t - whole) * M_LN2), int(whole));
  });
  // max and min of nothing are the ends of the number line.
  auto extreme = [&](const char* name, bool most) {
    vm.defineMethod(m, name, [most, num](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
      // Only the first two arguments count, and one given argument pairs with NaN: Math.max(5) is
      // NaN and Math.max(1, 9, 20) is 9, since 20 is never read.
      if (args.empty()) return Value(most ? -HUGE_VAL : HUGE_VAL);
      double x = num(vm, args, 0);
      double y = num(vm, args, 1);
      if (std::isnan(x) || std::isnan(y)) return Value(std::nan(""));
      return Value(most ? std::max(x, y) : std::min(x, y));
    });
  };
  extreme("max", true);
  extreme("min", false);
  // uniform_real_distribution(0, 1) yields values in [0, 1), drawn from the shared generator.
  vm.defineMethod(m, "random", [](Vm&, const Value&, std::vector<Value>&) -> Value {
    return Value(std::uniform_real_distribution<double>(0, 1)(rng()));
  });
}

// ---- Object and Function ---------------------------------------------------------

void setPropFlags(Vm& vm, Object* o, const Value& names, int setFlags, int clearFlags) {
  // names is null for every own property, an array of names, or comma-separated text such as "a,b"
  // for "a" and "b"; an empty piece stays in the list, so "a,,b" also names "". Names with no own
  // property are skipped.
  std::vector<std::string> list;
  // Only null means every property; undefined names the property "undefined".
  bool all = names.isNull();
  if (names.isUndefined()) {
    list.push_back("undefined");
  } else if (!all) {
    if (Object* a = names.asObject(); a && a->isArray()) {
      for (auto& v : vm.arrayItems(a)) list.push_back(vm.toString(v));
    } else {
      std::string s = vm.toString(names);
      size_t p = 0;
      while (true) {
        size_t c = s.find(',', p);
        list.push_back(s.substr(p, c == std::string::npos ? std::string::npos : c - p));
        if (c == std::string::npos) break;
        p = c + 1;
      }
    }
  }
  // The player's own version mark is not the movie's to change.
  uint16_t setF = uint16_t(setFlags & ~kFromSwf8), clearF = uint16_t(clearFlags & ~kFromSwf8);
  // Flags become (flags & ~clear) | set, so a bit both cleared and set ends set; e.g. flags 5 with
  // set 2 and clear 1 become 6.
  if (all) {
    o->props().forEachMutable(
        [&](const std::string&, Property& p) { p.flags = uint16_t((p.flags & ~clearF) | setF); });
  } else {
    for (auto& n : list) {
      // The prototype link is a protected property of its own once flagged.
      if (vm.nameEquals(n, "__proto__") && o->proto() && !o->props().find(vm.key(n)))
        vm.put(o, "__proto__", Value(o->proto()), kDontEnum | kDontDelete);
      if (Property* p = o->props().find(vm.key(n)))
        p->flags = uint16_t((p->flags & ~clearF) | setF);
    }
  }
}

void installObjectFunction(Vm& vm) {
  Object* op = vm.objectProto;
  Object* fp = vm.functionProto;
  // Serves both call and new. An object argument comes back as vm.toObject gives it; with no
  // argument, or when toObject gives no object, a new empty object is made.
  auto objCall = [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    if (!args.empty()) {
      const Value& v = args[0];
      Object* o = vm.toObject(v);
      // A primitive is wrapped as its class would make it, with the
      // prototype that class holds now.
      const char* cls = v.isString()   ? "String"
                        : v.isNumber() ? "Number"
                        : v.isBool()   ? "Boolean"
                                       : nullptr;
      if (o && cls) {
        if (Object* c = vm.get(vm.global, cls).asObject()) vm.adoptPrototype(o, c);
      }
      if (o) return Value(o);
    }
    return Value(vm.makeObject());
  };
  Function* objCtor = vm.makeClass("Object", op, objCall, objCall);
  // Object.prototype cannot be replaced (ECMA-262 15.2.3.1); the other
  // classes' prototypes can, in this player.
  if (Property* p = objCtor->props().find(vm.key("prototype"))) p->flags |= kReadOnly;
  // Needs two arguments and then always answers true. The registry is an object kept on _global,
  // made not enumerable on first use, and maps the name's text to the class, or to null when the
  // second argument is not an object.
  vm.defineMethod(objCtor, "registerClass",
                  [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
                    if (args.size() < 2) return Value(false);
                    Value reg = vm.get(vm.global, "__vantorelRegisteredClasses");
                    Object* r = reg.asObject();
                    if (!r) {
                      r = vm.makeObject();
                      vm.put(vm.global, "__vantorelRegisteredClasses", Value(r), kDontEnum);
                    }
                    vm.set(r, vm.toString(args[0]), args[1].asObject() ? args[1] : Value::null());
                    return Value(true);
                  });
  // Functions report "[type Function]"; every other receiver, non-objects included, reports
  // "[object Object]".
  vm.defineMethod(op, "toString", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    if (o && o->asFunction()) return Value("[type Function]");
    return Value("[object Object]");
  });
  vm.defineMethod(op, "toLocaleString", [](Vm&, const Value&, std::vector<Value>&) -> Value {
    return Value("[object Object]");
  });
  // A wrapper gives back its primitive; anything else, non-objects included, gives the receiver
  // itself.
  vm.defineMethod(op, "valueOf", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    if (o && o->hasPrimitive) return o->primitive;
    return self;
  });
  vm.defineMethod(op, "hasOwnProperty",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    Object* o = self.asObject();
                    if (!o || args.empty()) return Value(false);
                    std::string name = vm.toString(args[0]);
                    // Every object with a prototype holds its own __proto__ link.
                    if (name == "__proto__" && o->proto()) return Value(true);
                    // Only the object's own table is looked at, never its prototypes.
                    return Value(o->props().find(vm.key(name)) != nullptr);
                  });
  vm.defineMethod(op, "isPropertyEnumerable",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    Object* o = self.asObject();
                    if (!o || args.empty()) return Value(false);
                    // Looks only at own properties, so an inherited or missing name gives false,
                    // as does a property flagged kDontEnum.
                    Property* p = o->props().find(vm.key(vm.toString(args[0])));
                    return Value(p && !(p->flags & kDontEnum));
                  });
  vm.defineMethod(op, "isPrototypeOf",
                  [](Vm&, const Value& self, std::vector<Value>& args) -> Value {
                    Object* o = self.asObject();
                    Object* v = arg(args, 0).asObject();
                    if (!o || !v) return Value(false);
                    // The object itself is not its own prototype, so o.isPrototypeOf(o) starts at
                    // o's prototype; the walk stops after 256 links, so an overlong or cyclic
                    // chain gives false.
                    int guard = 0;
                    for (Object* p = v->proto(); p && guard < 256; p = p->proto(), ++guard)
                      if (p == o) return Value(true);
                    return Value(false);
                  });
  // Each failed check returns false before anything is written: a non-object receiver, an empty
  // name, a getter that is not a function, a missing setter argument, or a setter that is neither
  // a function nor null. A later call for the same name replaces both accessors.
  vm.defineMethod(op, "addProperty",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    Object* o = self.asObject();
                    if (!o || args.size() < 2) return Value(false);
                    std::string name = vm.toString(args[0]);
                    Object* getter = args[1].asObject();
                    if (name.empty() || !getter || !getter->asFunction()) return Value(false);
                    // The setter must be given: a function, or null for none.
                    if (args.size() < 3) return Value(false);
                    Object* setter = args[2].asObject();
                    if (setter && !setter->asFunction()) return Value(false);
                    if (!setter && !args[2].isNull()) return Value(false);
                    Property& p = o->props().insert(vm.key(name), name);
                    p.getter = getter;
                    p.setter = setter;
                    // An array keeps its elements and length apart from the
                    // accessors put over them.
                    if (!o->isArray()) p.value = Value();
                    return Value(true);
                  });
  vm.defineMethod(op, "watch", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Object* o = self.asObject();
    if (!o || args.size() < 2) return Value(false);
    Object* cb = args[1].asObject();
    if (!cb || !cb->asFunction()) return Value(false);
    // The watcher map is allocated on the first watch. Each key holds one watcher, so watching a
    // name again replaces both callback and user data; the third argument, undefined when absent,
    // is stored alongside the callback.
    if (!o->watchers)
      o->watchers = std::make_unique<std::unordered_map<std::string, std::pair<Object*, Value>>>();
    (*o->watchers)[vm.key(vm.toString(args[0]))] = {cb, arg(args, 2)};
    return Value(true);
  });
  vm.defineMethod(op, "unwatch", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Object* o = self.asObject();
    // Answers true only when an entry for that name existed and was removed; an object that was
    // never watched gives false.
    if (!o || !o->watchers || args.empty()) return Value(false);
    return Value(o->watchers->erase(vm.key(vm.toString(args[0]))) > 0);
  });

  // Both calling Function and new Function give a new empty object; no code is compiled from the
  // arguments.
  auto fnCall = [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
    return Value(vm.makeObject());
  };
  vm.makeClass("Function", fp, fnCall, fnCall);
  // A this value of null or undefined is replaced by _global before the call; the arguments after
  // the first are passed on in order.
  vm.defineMethod(fp, "call", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Value thisv = arg(args, 0);
    std::vector<Value> rest;
    if (args.size() > 1) rest.assign(args.begin() + 1, args.end());
    if (thisv.isNullish()) thisv = Value(vm.global);
    return vm.call(self, thisv, rest);
  });
  vm.defineMethod(fp, "apply", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Value thisv = arg(args, 0);
    std::vector<Value> rest;
    // When the second argument is not an object, the function runs with no arguments; otherwise
    // its array items are passed in order.
    if (Object* a = arg(args, 1).asObject()) rest = vm.arrayItems(a);
    if (thisv.isNullish()) thisv = Value(vm.global);
    return vm.call(self, thisv, rest);
  });

  // A non-object target does nothing. Clear flags default to 0 only when fewer than four arguments
  // are given; a missing third argument is converted from undefined by vm.toInt.
  vm.defineMethod(vm.global, "ASSetPropFlags",
                  [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
                    Object* o = arg(args, 0).asObject();
                    if (!o) return Value();
                    // The flags convert in argument order; valueOf side effects show it.
                    int setFlags = vm.toInt(arg(args, 2));
                    int clearFlags = args.size() > 3 ? vm.toInt(args[3]) : 0;
                    setPropFlags(vm, o, arg(args, 1), setFlags, clearFlags);
                    return Value();
                  });
  // Runs after every method above is defined, so all built-ins on Object.prototype and
  // Function.prototype become kDontEnum and for-in over scripts' objects does not list them.
  setPropFlags(vm, op, Value::null(), kDontEnum, 0);
  setPropFlags(vm, fp, Value::null(), kDontEnum, 0);
}

// ---- Error ---------------------------------------------------------------------------

void installError(Vm& vm) {
  Object* ep = vm.errorProto;
  // The message is stored on the new object only when given and not undefined; otherwise instances
  // read the prototype's "Error". This class gets a single function, unlike the others here.
  auto ctor = [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Object* o = self.asObject();
    if (o && !args.empty() && !args[0].isUndefined()) vm.set(o, "message", args[0]);
    return Value();
  };
  vm.makeClass("Error", ep, ctor);
  vm.put(ep, "message", Value("Error"));
  vm.put(ep, "name", Value("Error"));
  // The value held in message, whatever its type.
  vm.defineMethod(ep, "toString", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    return vm.getValue(self, "message");
  });
}

// ---- global functions ------------------------------------------------------------------

const char* kUnescaped = "@*_+-./";

void installGlobals(Vm& vm) {
  Object* g = vm.global;
  vm.put(g, "NaN", Value(std::nan("")), kDontEnum);
  vm.put(g, "Infinity", Value(HUGE_VAL), kDontEnum);
  vm.defineMethod(g, "isNaN", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    // A missing argument is NaN even where undefined converts to 0 (SWF 6 and older).
    if (args.empty()) return Value(true);
    return Value(std::isnan(vm.toNumber(args[0])));
  });
  // No argument gives false, matching isNaN's treatment of a missing argument as NaN.
  vm.defineMethod(g, "isFinite", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    if (args.empty()) return Value(false);
    return Value(std::isfinite(vm.toNumber(args[0])));
  });
  vm.defineMethod(g, "parseFloat", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    // No argument gives undefined, not NaN. Leading spaces, tabs, newlines and carriage returns
    // are skipped, then at most one sign is read.
    if (args.empty()) return Value();
    std::string s = vm.toString(args[0]);
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    // The player builds the integer part digit by digit and adds each
    // fraction digit scaled by a running tenth, skipping any further decimal
    // points; its results differ from a correctly rounded conversion in the
    // last bits, which scripts comparing with === can see.
    double r = 0;
    bool digits = false;
    int dots = 0;
    double scale = 0.1;
    // "3.14" gives 3, then adds 1 * 0.1 and 4 * 0.01; "1.2.3" keeps reading digits past the second
    // dot and gives 1 + 0.2 + 0.03, and its dot count of 2 later rules out any exponent.
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (c >= '0' && c <= '9') {
        digits = true;
        if (dots) {
          r += (c - '0') * scale;
          scale /= 10;
        } else {
          r = r * 10 + (c - '0');
        }
      } else if (c == '.') {
        ++dots;
      } else {
        break;
      }
    }
    // Digits after a dot count, so ".5" gives 0.5, while "", "-" and "-." give NaN.
    if (!digits) return Value(std::nan(""));
    // An exponent only counts after a well-formed number; its value wraps at 32 bits.
    if (dots <= 1 && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      size_t j = i + 1;
      bool eneg = false;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) eneg = s[j++] == '-';
      if (j < s.size() && isdigit(static_cast<unsigned char>(s[j]))) {
        uint32_t e = 0;
        while (j < s.size() && isdigit(static_cast<unsigned char>(s[j])))
          e = e * 10 + uint32_t(s[j++] - '0');
        int32_t exp = int32_t(eneg ? 0u - e : e);
        if (r != 0) {
          if (exp > 0)
            r *= std::pow(10.0, double(exp));
          else if (exp < 0)
            r /= std::pow(10.0, -double(exp));
        }
      }
    }
    // The sign is applied last, so "-0" gives negative zero.
    return Value(neg ? -r : r);
  });
  vm.defineMethod(g, "parseInt", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    std::string s = vm.toString(arg(args, 0));
    // A missing or undefined radix means 0, to be chosen below; a given radix outside 2 to 36, an
    // explicit 0 included, gives NaN at once.
    int radix = args.size() > 1 && !args[1].isUndefined() ? vm.toInt(args[1]) : 0;
    if (args.size() > 1 && !args[1].isUndefined() && (radix < 2 || radix > 36))
      return Value(std::nan(""));
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    // The 0x prefix is read only with radix 0 or 16: "0x1F" gives 31, while with radix 10 the x
    // stops the digits and "0x1F" gives 0.
    if (radix == 0 || radix == 16) {
      if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        i += 2;
        radix = 16;
      }
    }
    // The octal test scans the rest of the whole string, so "017" gives 15, but "019" gives 19 and
    // "017 " gives 17 because the trailing space is not an octal digit.
    if (radix == 0) {
      // A leading zero reads as octal when every digit allows it.
      if (i + 1 < s.size() && s[i] == '0') {
        bool oct = true;
        for (size_t j = i; j < s.size() && oct; ++j) oct = s[j] >= '0' && s[j] <= '7';
        radix = oct ? 8 : 10;
      } else {
        radix = 10;
      }
    }
    double v = 0;
    bool any = false;
    // Letters count as 10 to 35 in either case, and reading stops at the first digit not below the
    // radix: parseInt("12abc") is 12 and parseInt("ff", 16) is 255. The value grows as a double,
    // so long inputs lose precision rather than wrapping.
    for (; i < s.size(); ++i) {
      int d;
      char c = s[i];
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'z')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'Z')
        d = c - 'A' + 10;
      else
        break;
      if (d >= radix) break;
      v = v * radix + d;
      any = true;
    }
    // Without a single digit the result is NaN, so "", "-" and "0x" all give NaN.
    if (!any) return Value(std::nan(""));
    return Value(neg ? -v : v);
  });
  vm.defineMethod(g, "escape", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    return Value(escapeUrl(vm.toString(arg(args, 0))));
  });
  vm.defineMethod(g, "unescape", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    return Value(unescapeUrl(vm.toString(arg(args, 0))));
  });
  // Assumes vm.host is the Stage. A function first argument is always the function form:
  // (function, ms, args...). Any other object needs (object, methodName, ms, args...). Fewer
  // arguments give undefined and nothing is registered; otherwise the Stage's addInterval result
  // is returned.
  auto interval = [](bool once) {
    return [once](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
      auto& stage = static_cast<Stage&>(vm.host);
      if (args.size() < 2) return Value();
      Object* first = args[0].asObject();
      if (first && first->asFunction()) {
        std::vector<Value> rest(args.begin() + 2, args.end());
        return Value(stage.addInterval(nullptr, args[0], {}, rest, vm.toNumber(args[1]), once));
      }
      if (first && args.size() >= 3) {
        std::vector<Value> rest(args.begin() + 3, args.end());
        return Value(stage.addInterval(first, Value(), vm.toString(args[1]), rest,
                                       vm.toNumber(args[2]), once));
      }
      return Value();
    };
  };
  // setInterval repeats and setTimeout passes once = true; both share the same argument handling.
  vm.defineMethod(g, "setInterval", interval(false));
  vm.defineMethod(g, "setTimeout", interval(true));
  auto clear = [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    static_cast<Stage&>(vm.host).clearInterval(vm.toInt(arg(args, 0)));
    return Value();
  };
  // clearInterval and clearTimeout share one handler, so an id from either kind can be cleared
  // with either name.
  vm.defineMethod(g, "clearInterval", clear);
  vm.defineMethod(g, "clearTimeout", clear);
  vm.defineMethod(g, "updateAfterEvent",
                  [](Vm&, const Value&, std::vector<Value>&) -> Value { return Value(); });
  // Gives the same fixed version string whatever the movie's version.
  vm.defineMethod(g, "getVersion", [](Vm&, const Value&, std::vector<Value>&) -> Value {
    return Value("LNX 8,0,0,0");
  });
}

}  // namespace

// Works byte by byte on the UTF-8 text, so a non-ASCII character becomes one %XX per byte.
// Letters, digits and the kUnescaped characters pass through; everything else becomes two
// uppercase hex digits, so a space gives "%20".
std::string escapeUrl(const std::string& s) {
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (isalnum(c) || std::strchr(kUnescaped, c)) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A "%" is decoded only when two hex digits follow, in either case; otherwise it is kept as
// written, so "%4" and "%zz" stay unchanged while "%41" gives "A" and "+" gives a space.
std::string unescapeUrl(const std::string& s) {
  std::string out;
  auto hv = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hv(s[i + 1]) >= 0 && hv(s[i + 2]) >= 0) {
      out += char(hv(s[i + 1]) * 16 + hv(s[i + 2]));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

namespace {
// Classes and methods that came with Flash Player 6 (the ActionScript
// reference's "Availability" line): the player hides them from SWF 5 code,
// as if they were not there.
void markAvailability(Vm& vm) {
  // Holders and names that are absent are skipped, so flagging never fails on a missing property;
  // an empty holder means _global itself.
  struct Entry {
    const char* holder;  // a global, or "" for _global itself
    const char* name;
  } fromSwf6[] = {
      {"", "LocalConnection"},
      {"", "NetConnection"},
      {"", "Video"},
      {"Key", "addListener"},
      {"Key", "removeListener"},
      {"AsBroadcaster", "prototype"},
      {"AsBroadcaster", "initialize"},
      {"TextField", "prototype"},
      {"Stage", "addListener"},
      {"Stage", "removeListener"},
      {"Accessibility", "isActive"},
      {"Accessibility", "sendEvent"},
      {"Accessibility", "updateProperties"},
  };
  for (const Entry& e : fromSwf6) {
    Object* holder = *e.holder ? vm.get(vm.global, e.holder).asObject() : vm.global;
    Property* p = holder ? holder->props().find(vm.key(e.name)) : nullptr;
    if (p) p->flags |= kFromSwf6;
  }
  // Object methods of Player 6 (SWF 5 movies reach them through ASnative).
  for (const char* name : {"watch", "unwatch", "addProperty", "hasOwnProperty", "isPrototypeOf",
                           "isPropertyEnumerable"}) {
    // Only Object.prototype's own entries are flagged, so objects overriding these names keep
    // their own unflagged versions.
    if (Property* p = vm.objectProto->props().find(vm.key(name))) p->flags |= kFromSwf6;
  }
  // Clip methods of Player 6 and 7: making clips and fields, drawing,
  // masks and depths.
  for (const char* name :
       {"createEmptyMovieClip", "getDepth", "getNextHighestDepth", "getInstanceAtDepth", "setMask",
        "beginFill", "beginGradientFill", "moveTo", "lineTo", "curveTo", "lineStyle", "endFill",
        "clear", "attachAudio", "attachVideo", "_lockroot"}) {
    // These entries sit on movieClipProto, filled by installMovieClip, which therefore has to run
    // before this function.
    if (Property* p = vm.movieClipProto->props().find(vm.key(name))) p->flags |= kFromSwf6;
  }
}
}  // namespace

void installBuiltins(Vm& vm) {
  // All prototypes exist before any installer runs, since the installers attach methods to them
  // and makeClass links them to constructors; objectProto has no prototype and ends every chain
  // built here.
  vm.objectProto = vm.heap.make<Object>(nullptr);
  vm.functionProto = vm.heap.make<Object>(vm.objectProto);
  // _global is a bare object: no prototype.
  vm.global = vm.heap.make<Object>(nullptr);
  // The Array prototype is itself an array object linked to Object.prototype.
  vm.arrayProto = vm.makeArrayObject(vm.objectProto);
  vm.stringProto = vm.heap.make<Object>(vm.objectProto);
  vm.numberProto = vm.heap.make<Object>(vm.objectProto);
  vm.booleanProto = vm.heap.make<Object>(vm.objectProto);
  vm.errorProto = vm.heap.make<Object>(vm.objectProto);
  // markAvailability comes last, after every installer, so the properties it flags already exist;
  // a property added later would not carry kFromSwf6.
  installObjectFunction(vm);
  installArray(vm);
  installString(vm);
  installNumberBoolean(vm);
  installMath(vm);
  installError(vm);
  installGlobals(vm);
  installMovieClip(vm);
  installXml(vm);
  installExtras(vm);
  installFacilities(vm);
  installFlashPackage(vm);
  installNativeTable(vm);
  // The player's own start-up script uses a global "o" as scratch and
  // leaves it set to null; movies can see it.
  vm.put(vm.global, "o", Value::null());
  installInputBuiltins(vm);
  markAvailability(vm);
}

}  // namespace vantorel::player::avm1
