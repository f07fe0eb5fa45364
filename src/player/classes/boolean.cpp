// Boolean: the class, toString and valueOf.

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

void installBoolean(Vm& vm) {
  Object* bp = vm.booleanProto;
  bp->hasPrimitive = true;
  bp->primitive = Value(false);
  auto bcall = [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    // Called as a function without an argument, Boolean gives undefined, not false.
    if (args.empty()) return Value();
    return Value(vm.toBoolean(args[0]));
  };
  auto bconstruct = [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    return Value(vm.toObject(Value(args.empty() ? false : vm.toBoolean(args[0]))));
  };
  vm.makeClass("Boolean", bp, bcall, bconstruct);
  vm.defineMethod(bp, "toString", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Value v = self.asObject() && self.asObject()->hasPrimitive ? self.asObject()->primitive : self;
    return Value(vm.toBoolean(v) ? "true" : "false");
  });
  vm.defineMethod(bp, "valueOf", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Value v = self.asObject() && self.asObject()->hasPrimitive ? self.asObject()->primitive : self;
    return Value(vm.toBoolean(v));
  });
}

}  // namespace vantorel::player::avm1
