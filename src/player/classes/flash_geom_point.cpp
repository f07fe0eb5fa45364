// flash.geom.Point: a position, as filters and the geometry classes give it.

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

void installPoint(Vm& vm, Object* geom) {
  Object* proto = vm.makeObject();
  Function* ctor = vm.makeClass(
      "Point", proto,
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        Object* o = self.asObject();
        if (!o) return Value();
        // Without arguments the origin; otherwise the values as given.
        vm.set(o, "x", args.empty() ? Value(0.0) : arg(args, 0));
        vm.set(o, "y", args.empty() ? Value(0.0) : arg(args, 1));
        return Value();
      },
      nullptr, false);
  vm.put(geom, "Point", Value(ctor), kDontEnum);
  vm.defineMethod(proto, "toString", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    if (!o) return Value();
    return Value("(x=" + vm.toString(vm.get(o, "x")) + ", y=" + vm.toString(vm.get(o, "y")) + ")");
  });
  vm.defineMethod(proto, "clone", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    if (!o) return Value();
    Value point =
        vm.get(vm.get(vm.get(vm.global, "flash", false).asObject(), "geom").asObject(), "Point");
    return vm.construct(point, {vm.get(o, "x"), vm.get(o, "y")});
  });
}

}  // namespace vantorel::player::avm1
