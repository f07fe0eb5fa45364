// Error: the class, its message and toString.

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

void installError(Vm& vm) {
  Object* ep = vm.errorProto;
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

}  // namespace vantorel::player::avm1
