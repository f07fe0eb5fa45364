// Selection: the focus and the text selection of the stage.

#include <algorithm>
#include <cstdint>

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

namespace {

DisplayObject* displayOf(const Value& v) {
  Object* o = v.asObject();
  return o ? o->asDisplayObject() : nullptr;
}

// An object named by a value: the object itself, or a target path.
DisplayObject* targetOf(Vm& vm, const Value& v) {
  if (DisplayObject* d = displayOf(v)) return d;
  if (!v.isString()) return nullptr;
  Object* o =
      vm.resolveTargetPath(nullptr, static_cast<DisplayObject*>(vm.host.root()), v.asString());
  return o ? o->asDisplayObject() : nullptr;
}

}  // namespace

void installSelection(Vm& vm) {
  Object* sel = makeBroadcaster(vm, "Selection");
  vm.defineMethod(sel, "getFocus", [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
    DisplayObject* f = stageOf(vm).input.focus;
    if (!f || f->removed) return Value::null();
    return Value(f->targetPath());
  });
  vm.defineMethod(sel, "setFocus", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    // Without an argument nothing changes; null takes the focus away.
    if (args.empty()) return Value(false);
    Value v = arg(args, 0);
    Stage& stage = stageOf(vm);
    if (v.isNullish()) {
      input::setFocus(stage, nullptr);
      return Value(true);
    }
    DisplayObject* d = targetOf(vm, v);
    if (!d) return Value(false);
    return Value(input::setFocus(stage, d));
  });
  auto index = [](int which) {
    return [which](Vm& vm, const Value&, std::vector<Value>&) -> Value {
      TextField* tf = input::focusedTextField(stageOf(vm));
      if (!tf || tf->selBegin < 0) return Value(-1);
      int b = std::min(tf->selBegin, tf->selEnd), e = std::max(tf->selBegin, tf->selEnd);
      return Value(double(which == 0 ? b : which == 1 ? e : tf->selEnd));
    };
  };
  vm.defineMethod(sel, "getBeginIndex", index(0));
  vm.defineMethod(sel, "getEndIndex", index(1));
  vm.defineMethod(sel, "getCaretIndex", index(2));
  vm.defineMethod(sel, "setSelection", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    if (args.empty()) return Value();
    int b = vm.toInt(arg(args, 0));
    // Without an end the selection runs to the end of the text.
    int e = args.size() > 1 ? vm.toInt(arg(args, 1)) : INT32_MAX;
    input::setSelection(stageOf(vm), b, e);
    return Value();
  });
}

}  // namespace vantorel::player::avm1
