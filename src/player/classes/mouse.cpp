// Mouse: listeners, and hiding and showing the pointer.

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

void installMouse(Vm& vm) {
  Object* mouse = makeBroadcaster(vm, "Mouse");
  // Mouse: hide and show answer whether the pointer was shown before.
  vm.defineMethod(mouse, "hide", [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
    bool wasShown = !stageOf(vm).input.mouseHidden;
    stageOf(vm).input.mouseHidden = true;
    return Value(wasShown ? 1 : 0);
  });
  vm.defineMethod(mouse, "show", [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
    bool wasShown = !stageOf(vm).input.mouseHidden;
    stageOf(vm).input.mouseHidden = false;
    return Value(wasShown ? 1 : 0);
  });
}

}  // namespace vantorel::player::avm1
