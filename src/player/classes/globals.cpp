// The global functions: escape and unescape, parseInt and parseFloat,
// isNaN and isFinite, timers, and the others that belong to no class.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

namespace {

// What escape leaves as it is, besides letters and digits.
const char* kUnescaped = "@*_+-./";

}  // namespace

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
    } else if (s[i] == '%' && i + 1 == s.size()) {
      // A lone % at the end stands for nothing.
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

void installGlobals(Vm& vm) {
  Object* g = vm.global;
  vm.put(g, "NaN", Value(std::nan("")), kDontEnum);
  vm.put(g, "Infinity", Value(HUGE_VAL), kDontEnum);
  vm.defineMethod(g, "isNaN", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    // A missing argument is NaN even where undefined converts to 0 (SWF 6 and older).
    if (args.empty()) return Value(true);
    return Value(std::isnan(vm.toNumber(args[0])));
  });
  vm.defineMethod(g, "isFinite", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    if (args.empty()) return Value(false);
    return Value(std::isfinite(vm.toNumber(args[0])));
  });
  vm.defineMethod(g, "parseFloat", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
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
    return Value(neg ? -r : r);
  });
  vm.defineMethod(g, "parseInt", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    // A String object is read for the text it wraps, whatever its
    // toString says.
    Value text = arg(args, 0);
    if (Object* o = text.asObject(); o && o->hasPrimitive && o->primitive.isString())
      text = o->primitive;
    std::string s = vm.toString(text);
    int radix = args.size() > 1 && !args[1].isUndefined() ? vm.toInt(args[1]) : 0;
    if (args.size() > 1 && !args[1].isUndefined() && (radix < 2 || radix > 36))
      return Value(std::nan(""));
    // The prefixes count only at the very start of the text: "0x" (its
    // digits may carry their own sign) gives base 16, a leading zero
    // followed by octal digits alone gives base 8; anything else skips
    // blanks and a sign and reads decimal. A radix argument then overrides
    // the base, the prefix staying consumed (parseInt("0x123", 8) is 83).
    size_t i = 0;
    bool neg = false;
    int base = 10;
    auto octal = [&](size_t from) {
      if (from + 1 >= s.size() || s[from] != '0') return false;
      for (size_t j = from + 1; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '7') return false;
      return true;
    };
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      i = 2;
      base = 16;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    } else if (octal(0) || (!s.empty() && (s[0] == '-' || s[0] == '+') && octal(1))) {
      if (s[0] == '-' || s[0] == '+') neg = s[i++] == '-';
      base = 8;
    } else {
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i++] == '-';
        // A sign cannot stand before the hexadecimal prefix.
        if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X'))
          return Value(std::nan(""));
      }
    }
    if (radix == 0) radix = base;
    double v = 0;
    bool any = false;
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
    if (!any) return Value(std::nan(""));
    return Value(neg ? -v : v);
  });
  vm.defineMethod(g, "escape", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    // Every byte but ASCII letters and digits becomes %XX.
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : vm.toString(arg(args, 0))) {
      if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        out += char(c);
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return Value(out);
  });
  vm.defineMethod(g, "unescape", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    return Value(unescapeUrl(vm.toString(arg(args, 0))));
  });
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
  vm.defineMethod(g, "setInterval", interval(false));
  vm.defineMethod(g, "setTimeout", interval(true));
  auto clear = [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    static_cast<Stage&>(vm.host).clearInterval(vm.toInt(arg(args, 0)));
    return Value();
  };
  vm.defineMethod(g, "clearInterval", clear);
  vm.defineMethod(g, "clearTimeout", clear);
  vm.defineMethod(g, "updateAfterEvent",
                  [](Vm&, const Value&, std::vector<Value>&) -> Value { return Value(); });
  vm.defineMethod(g, "getVersion", [](Vm&, const Value&, std::vector<Value>&) -> Value {
    return Value("LNX 8,0,0,0");
  });
}

}  // namespace vantorel::player::avm1
