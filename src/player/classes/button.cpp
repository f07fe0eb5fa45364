// Button: the class of buttons placed on timelines.

#include "player/classes/class_support.h"
#include "player/classes/flash_filters_support.h"

namespace vantorel::player::avm1 {

namespace {

DisplayObject* displayOf(const Value& v) {
  Object* o = v.asObject();
  return o ? o->asDisplayObject() : nullptr;
}

}  // namespace

void installButton(Vm& vm) {
  // Button
  Object* bp = vm.makeObject();
  vm.buttonProto = bp;
  vm.makeClass("Button", bp,
               [](Vm&, const Value&, std::vector<Value>&) -> Value { return Value(); });
  vm.put(bp, "enabled", Value(true), kDontEnum);
  vm.put(bp, "useHandCursor", Value(true), kDontEnum);
  installFiltersProperty(vm, bp, false);
  vm.defineMethod(bp, "getDepth", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    auto* d = displayOf(self);
    return d ? Value(double(d->depth - 16384)) : Value();
  });
}

}  // namespace vantorel::player::avm1
