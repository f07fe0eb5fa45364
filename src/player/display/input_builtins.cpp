// Script objects of user input: Button, Key, Mouse, Selection, and the
// MovieClip drag methods.

#include <cmath>

#include "player/avm1/vm.h"
#include "player/display/button.h"
#include "player/display/input.h"
#include "player/display/stage.h"

namespace vantorel::player::avm1 {

namespace {

Value arg(const std::vector<Value>& a, size_t i) {
  return i < a.size() ? a[i] : Value();
}

Stage& stageOf(Vm& vm) {
  return static_cast<Stage&>(vm.host);
}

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

void method(Vm& vm, Object* o, const char* name, NativeFn fn) {
  vm.defineMethod(o, name, std::move(fn));
}

}  // namespace

void installInputBuiltins(Vm& vm) {
  // Button
  Object* bp = vm.makeObject();
  vm.buttonProto = bp;
  vm.makeClass("Button", bp,
               [](Vm&, const Value&, std::vector<Value>&) -> Value { return Value(); });
  vm.put(bp, "enabled", Value(true), kDontEnum);
  vm.put(bp, "useHandCursor", Value(true), kDontEnum);
  method(vm, bp, "getDepth", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    auto* d = displayOf(self);
    return d ? Value(double(d->depth - 16384)) : Value();
  });

  // Key
  Object* key = vm.get(vm.global, "Key").asObject();
  if (key) {
    method(vm, key, "isDown", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
      int code = vm.toInt(arg(args, 0));
      return Value(stageOf(vm).input.keysDown.count(code) > 0);
    });
    method(vm, key, "getCode", [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
      return Value(double(stageOf(vm).input.lastKeyCode));
    });
    method(vm, key, "getAscii", [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
      return Value(double(stageOf(vm).input.lastAscii));
    });
  }

  // Mouse: hide and show answer whether the pointer was shown before.
  Object* mouse = vm.get(vm.global, "Mouse").asObject();
  if (mouse) {
    method(vm, mouse, "hide", [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
      bool wasShown = !stageOf(vm).input.mouseHidden;
      stageOf(vm).input.mouseHidden = true;
      return Value(wasShown ? 1 : 0);
    });
    method(vm, mouse, "show", [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
      bool wasShown = !stageOf(vm).input.mouseHidden;
      stageOf(vm).input.mouseHidden = false;
      return Value(wasShown ? 1 : 0);
    });
  }

  // Selection
  Object* sel = vm.get(vm.global, "Selection").asObject();
  if (sel) {
    method(vm, sel, "getFocus", [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
      DisplayObject* f = stageOf(vm).input.focus;
      if (!f || f->removed) return Value::null();
      return Value(f->targetPath());
    });
    method(vm, sel, "setFocus", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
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
    method(vm, sel, "getBeginIndex", index(0));
    method(vm, sel, "getEndIndex", index(1));
    method(vm, sel, "getCaretIndex", index(2));
    method(vm, sel, "setSelection", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
      if (args.empty()) return Value();
      int b = vm.toInt(arg(args, 0));
      // Without an end the selection runs to the end of the text.
      int e = args.size() > 1 ? vm.toInt(arg(args, 1)) : INT32_MAX;
      input::setSelection(stageOf(vm), b, e);
      return Value();
    });
  }

  if (Object* tfp = vm.textFieldProto) {
    method(vm, tfp, "replaceSel", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
      DisplayObject* d = displayOf(self);
      TextField* tf = d ? d->asTextField() : nullptr;
      if (!tf || args.empty()) return Value();
      input::replaceSel(stageOf(vm), tf, vm.toString(args[0]));
      return Value();
    });
  }

  // MovieClip dragging.
  if (Object* mcp = vm.movieClipProto) {
    method(vm, mcp, "startDrag", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
      DisplayObject* d = displayOf(self);
      MovieClip* mc = d ? d->asMovieClip() : nullptr;
      if (!mc) return Value();
      bool lock = vm.toBoolean(arg(args, 0));
      bool constrain = args.size() >= 5;
      double r[4] = {0, 0, 0, 0};
      for (size_t i = 0; constrain && i < 4; ++i) {
        r[i] = vm.toNumber(args[i + 1]);
        if (!std::isfinite(r[i])) constrain = false;
      }
      input::startDrag(stageOf(vm), mc, lock, constrain, r[0], r[1], r[2], r[3]);
      return Value();
    });
    method(vm, mcp, "stopDrag", [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
      input::stopDrag(stageOf(vm));
      return Value();
    });
  }
}

}  // namespace vantorel::player::avm1
