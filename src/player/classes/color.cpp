// Color: a script's colour transform on a clip. The clip is named when the
// object is made (a clip or a target path) and looked up on every use, so a
// path keeps working when the clip at it is replaced.

#include <cmath>

#include "player/avm1/vm.h"
#include "player/classes/class_support.h"
#include "player/display/display_object.h"
#include "player/display/stage.h"

namespace vantorel::player::avm1 {

namespace {

DisplayObject* targetOf(Vm& vm, const Value& self) {
  Object* o = self.asObject();
  if (!o) return nullptr;
  Value t = vm.get(o, "target");
  DisplayObject* d = nullptr;
  Object* direct = t.asObject();
  if (direct && direct->asDisplayObject()) {
    d = direct->asDisplayObject();
  } else if (!t.isUndefined()) {
    // Anything else names the clip by its text, read again on every use.
    Activation* act = vm.currentActivation;
    DisplayObject* start = act && act->target ? act->target : vm.host.root();
    Object* found = vm.resolveTargetPath(act, start, vm.toString(t));
    d = found ? found->asDisplayObject() : nullptr;
  }
  return d && !d->removed ? d : nullptr;
}

// Offsets are whole colour steps from -255 to 255, as the player keeps them.
double offset(double v) {
  return std::isfinite(v) ? std::clamp(std::trunc(v), -255.0, 255.0) : 0;
}

void startFromScript(DisplayObject* d) {
  if (d->hasScriptColour) return;
  d->hasScriptColour = true;
  for (double& m : d->colourMul) m = 1;
  for (double& a : d->colourAdd) a = 0;
}

}  // namespace

void installColor(Vm& vm) {
  Object* proto = vm.makeObject();
  vm.colorProto = proto;
  vm.makeClass("Color", proto, [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    if (Object* o = self.asObject()) vm.put(o, "target", arg(args, 0), kDontEnum);
    return Value();
  });
  // setRGB(0xRRGGBB): the clip takes that colour; its alpha stays.
  vm.defineMethod(proto, "setRGB", [](Vm& vm, const Value& self, std::vector<Value>& args) {
    DisplayObject* d = targetOf(vm, self);
    if (!d || args.empty()) return Value();
    uint32_t rgb = uint32_t(vm.toInt(args[0])) & 0xffffff;
    startFromScript(d);
    for (int i = 0; i < 3; ++i) {
      d->colourMul[i] = 0;
      d->colourAdd[i] = double((rgb >> (16 - 8 * i)) & 0xff);
    }
    return Value();
  });
  vm.defineMethod(proto, "getRGB", [](Vm& vm, const Value& self, std::vector<Value>&) {
    DisplayObject* d = targetOf(vm, self);
    if (!d) return Value();
    uint32_t rgb = 0;
    for (int i = 0; i < 3; ++i)
      rgb = (rgb << 8) | (uint32_t(int32_t(d->hasScriptColour ? d->colourAdd[i] : 0)) & 0xff);
    return Value(double(rgb));
  });
  // setTransform({ra, rb, ga, gb, ba, bb, aa, ab}): multipliers in percent,
  // offsets in colour steps; fields left out keep their values.
  static const char* const kMul[4] = {"ra", "ga", "ba", "aa"};
  static const char* const kAdd[4] = {"rb", "gb", "bb", "ab"};
  vm.defineMethod(proto, "setTransform", [](Vm& vm, const Value& self, std::vector<Value>& args) {
    DisplayObject* d = targetOf(vm, self);
    Object* t = arg(args, 0).asObject();
    if (!d || !t) return Value();
    startFromScript(d);
    d->colourMul[3] = d->alpha / 100.0;
    for (int i = 0; i < 4; ++i) {
      Value m = vm.get(t, kMul[i]);
      if (!m.isUndefined()) {
        double v = vm.toNumber(m);
        d->colourMul[i] = cxformPercent(v) / 100.0;
      }
      Value a = vm.get(t, kAdd[i]);
      if (!a.isUndefined()) d->colourAdd[i] = offset(vm.toNumber(a));
    }
    // The alpha multiplier is the clip's _alpha.
    d->alpha = d->colourMul[3] * 100;
    return Value();
  });
  vm.defineMethod(proto, "getTransform", [](Vm& vm, const Value& self, std::vector<Value>&) {
    DisplayObject* d = targetOf(vm, self);
    if (!d) return Value();
    Object* t = vm.makeObject();
    for (int i = 0; i < 4; ++i) {
      double mul = i == 3 ? d->alpha / 100.0 : d->hasScriptColour ? d->colourMul[i] : 1;
      vm.set(t, kMul[i], Value(mul * 100));
      vm.set(t, kAdd[i], Value(d->hasScriptColour ? d->colourAdd[i] : 0.0));
    }
    return Value(t);
  });
}

}  // namespace vantorel::player::avm1
