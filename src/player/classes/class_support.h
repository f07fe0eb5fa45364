#pragma once
// What the built-in classes share: the argument helper, small native
// function makers, the broadcaster functions, and the install function of
// each class (called in order from the list in classes.cpp).

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "player/avm1/vm.h"
#include "player/display/stage.h"

namespace vantorel::player::avm1 {

// The argument at i; undefined when the call passed fewer.
inline Value arg(const std::vector<Value>& args, size_t i) {
  return i < args.size() ? args[i] : Value();
}

// A native function that always gives v.
inline NativeFn constant(Value v) {
  return [v](Vm&, const Value&, std::vector<Value>&) -> Value { return v; };
}

inline Stage& stageOf(Vm& vm) {
  return static_cast<Stage&>(vm.host);
}

// Accessor pair defined like addProperty, for host objects.
inline void accessor(Vm& vm, Object* o, const std::string& name, NativeFn get,
                     NativeFn set = nullptr) {
  Property& p = o->props().insert(vm.key(name), name);
  p.getter = vm.makeFunction(std::move(get));
  p.setter = set ? vm.makeFunction(std::move(set)) : nullptr;
  p.flags = kDontDelete;
}

// An integer argument: NaN is 0, infinities clamp, the rest wraps at 32
// bits; dflt when undefined.
inline double toIntegerArg(Vm& vm, const Value& v, double dflt) {
  if (v.isUndefined()) return dflt;
  double d = vm.toNumber(v);
  if (std::isnan(d)) return 0;
  if (std::isinf(d)) return d > 0 ? 2147483647.0 : -2147483648.0;
  return double(toInt32(d));
}

// AsBroadcaster's functions, shared by the player's broadcaster objects.
struct Broadcaster {
  Function* add;
  Function* remove;
  Function* broadcast;
};
Broadcaster broadcasterFunctions(Vm& vm);
// A broadcaster object with its own listener list, put on _global under
// globalName unless that is empty.
Object* makeBroadcaster(Vm& vm, const std::string& globalName);

void setPropFlags(Vm& vm, Object* o, const Value& names, int setFlags, int clearFlags);
Object* flashPackage(Vm& vm, const std::string& name);
std::string escapeXmlText(const std::string& s);
Value arraySort(Vm& vm, const Value& self, std::vector<Value>& args);
Value arraySortOn(Vm& vm, const Value& self, std::vector<Value>& args);

// The install functions, one or more per class file.
void installObject(Vm& vm);
void installFunction(Vm& vm);
void installPropFlags(Vm& vm);
void installArray(Vm& vm);
void installString(Vm& vm);
void installNumber(Vm& vm);
void installBoolean(Vm& vm);
void installMath(Vm& vm);
void installError(Vm& vm);
void installGlobals(Vm& vm);
void installMovieClip(Vm& vm);
void installMovieClipDragging(Vm& vm);
void installXml(Vm& vm);
void installAsBroadcaster(Vm& vm);
void installKey(Vm& vm);
void installMouse(Vm& vm);
void installStage(Vm& vm);
void installSystem(Vm& vm);
void installSelection(Vm& vm);
void installTextFormat(Vm& vm);
void installPrintJob(Vm& vm);
void installTextSnapshot(Vm& vm);
void installColorTransform(Vm& vm);
void installTextField(Vm& vm);
void installTextFieldReplaceSel(Vm& vm);
void installTextStyleSheet(Vm& vm);
void installColor(Vm& vm);
void installSound(Vm& vm);
void installNetStream(Vm& vm);
void installLoadVars(Vm& vm);
void installSharedObject(Vm& vm);
void installMovieClipLoader(Vm& vm);
void installFileReference(Vm& vm);
void installDate(Vm& vm);
void installAccessibility(Vm& vm);
void installDevices(Vm& vm);
void installContextMenu(Vm& vm);
void installPlaceholders(Vm& vm);
void installExternalInterface(Vm& vm, Object* external);
void installMatrix(Vm& vm, Object* geom);
void installRectangle(Vm& vm, Object* geom);
void installBlurFilter(Vm& vm, Object* filters);
void installBitmapData(Vm& vm, Object* display);
void installDisplacementMapFilter(Vm& vm, Object* filters);
void installFlashPackage(Vm& vm);
void installNativeTable(Vm& vm);
void installButton(Vm& vm);

}  // namespace vantorel::player::avm1
