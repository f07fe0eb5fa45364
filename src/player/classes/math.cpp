// Math: constants and functions.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

namespace {

std::mt19937& rng() {
  static std::mt19937 r(std::random_device{}());
  return r;
}

}  // namespace

void installMath(Vm& vm) {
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
  one("round", [](double x) { return std::floor(x + 0.5); });
  one("sin", [](double x) { return std::sin(x); });
  one("sqrt", [](double x) { return std::sqrt(x); });
  one("tan", [](double x) { return std::tan(x); });
  two("atan2", [](double y, double x) { return std::atan2(y, x); });
  // ECMA-262 15.8.2.13: a NaN exponent gives NaN, even for 1 (C's pow
  // gives 1 there). A fractional power of a positive number comes out as
  // the player's processor makes it, to the last bit: 2^(y*log2 x), split
  // into a whole power of two and 2 to the fraction, each in double
  // precision (so Math.pow(2, 0.5) is one unit short of Math.SQRT2).
  two("pow", [](double x, double y) {
    if (std::isnan(y)) return y;
    if (!(x > 0) || std::isinf(x) || std::isinf(y) || std::trunc(y) == y) return std::pow(x, y);
    double t = y * std::log2(x);
    double whole = std::floor(t);
    if (!std::isfinite(t) || std::fabs(whole) > 4096) return std::pow(x, y);
    return std::ldexp(1 + std::expm1((t - whole) * M_LN2), int(whole));
  });
  // max and min of nothing are the ends of the number line.
  auto extreme = [&](const char* name, bool most) {
    vm.defineMethod(m, name, [most, num](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
      if (args.empty()) return Value(most ? -HUGE_VAL : HUGE_VAL);
      double x = num(vm, args, 0);
      double y = num(vm, args, 1);
      if (std::isnan(x) || std::isnan(y)) return Value(std::nan(""));
      return Value(most ? std::max(x, y) : std::min(x, y));
    });
  };
  extreme("max", true);
  extreme("min", false);
  vm.defineMethod(m, "random", [](Vm&, const Value&, std::vector<Value>&) -> Value {
    return Value(std::uniform_real_distribution<double>(0, 1)(rng()));
  });
}

}  // namespace vantorel::player::avm1
