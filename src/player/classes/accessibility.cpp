// Accessibility: no screen reader is ever attached.

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

void installAccessibility(Vm& vm) {
  // Screen readers are never attached.
  Object* accessibility = vm.makeObject();
  vm.put(vm.global, "Accessibility", Value(accessibility), kDontEnum);
  vm.defineMethod(accessibility, "isActive", constant(Value(false)));
  vm.defineMethod(accessibility, "updateProperties", constant(Value()));
  vm.defineMethod(accessibility, "sendEvent", constant(Value()));
}

}  // namespace vantorel::player::avm1
