// Number: the class, its constants, toString with a radix and valueOf.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

namespace {

double thisNumber(Vm& vm, const Value& self) {
  if (Object* o = self.asObject()) {
    if (o->hasPrimitive) return vm.toNumber(o->primitive);
    return std::nan("");
  }
  return vm.toNumber(self);
}

}  // namespace

void installNumber(Vm& vm) {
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
  vm.put(nctor, "MIN_VALUE", Value(4.9e-324), ro);
  vm.put(nctor, "NaN", Value(std::nan("")), ro);
  vm.put(nctor, "POSITIVE_INFINITY", Value(HUGE_VAL), ro);
  vm.put(nctor, "NEGATIVE_INFINITY", Value(-HUGE_VAL), ro);
  vm.defineMethod(np, "toString", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    double n = thisNumber(vm, self);
    int radix = args.empty() || args[0].isUndefined() ? 10 : vm.toInt(args[0]);
    return Value(numberToStringRadix(n, radix));
  });
  vm.defineMethod(np, "valueOf", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    return Value(thisNumber(vm, self));
  });
}

}  // namespace vantorel::player::avm1
