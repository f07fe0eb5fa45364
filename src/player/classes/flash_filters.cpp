// flash.filters.BlurFilter.

#include <algorithm>
#include <cmath>

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

namespace {

struct Blur : NativeData {
  double blurX = 4, blurY = 4;
  int quality = 1;
};

Blur* blurOf(const Value& self) {
  Object* o = self.asObject();
  return o ? dynamic_cast<Blur*>(o->native.get()) : nullptr;
}

double blurAmount(Vm& vm, const Value& v) {
  double d = vm.toNumber(v);
  return std::isnan(d) ? 0 : std::clamp(d, 0.0, 255.0);
}

int blurQuality(Vm& vm, const Value& v) {
  return std::clamp(vm.toInt(v), 0, 15);
}

}  // namespace

void installBlurFilter(Vm& vm, Object* filters) {
  Object* proto = vm.makeObject();
  Function* ctor = vm.makeClass(
      "BlurFilter", proto,
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        // The arguments are read every time, but an object is made a
        // filter only once: a second constructor call changes nothing.
        Blur b;
        if (args.size() > 0) b.blurX = blurAmount(vm, args[0]);
        if (args.size() > 1) b.blurY = blurAmount(vm, args[1]);
        if (args.size() > 2) b.quality = blurQuality(vm, args[2]);
        Object* o = self.asObject();
        if (o && !o->native) o->native = std::make_unique<Blur>(b);
        return Value();
      },
      nullptr, false);
  vm.put(filters, "BlurFilter", Value(ctor), kDontEnum);
  auto field = [&](const char* name, Value (*get)(const Blur&),
                   void (*set)(Vm&, Blur&, const Value&)) {
    Property& p = proto->props().insert(vm.key(name), name);
    p.getter = vm.makeFunction([get](Vm&, const Value& self, std::vector<Value>&) -> Value {
      Blur* b = blurOf(self);
      return b ? get(*b) : Value();
    });
    p.setter = vm.makeFunction([set](Vm& vm, const Value& self, std::vector<Value>& args) {
      if (Blur* b = blurOf(self)) set(vm, *b, arg(args, 0));
      return Value();
    });
    p.flags = kDontDelete;
  };
  field(
      "blurX", [](const Blur& b) { return Value(b.blurX); },
      [](Vm& vm, Blur& b, const Value& v) { b.blurX = blurAmount(vm, v); });
  field(
      "blurY", [](const Blur& b) { return Value(b.blurY); },
      [](Vm& vm, Blur& b, const Value& v) { b.blurY = blurAmount(vm, v); });
  field(
      "quality", [](const Blur& b) { return Value(b.quality); },
      [](Vm& vm, Blur& b, const Value& v) { b.quality = blurQuality(vm, v); });
  vm.defineMethod(proto, "clone", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Blur* b = blurOf(self);
    if (!b) return Value();
    Value ctor = vm.get(vm.get(vm.get(vm.global, "flash", false).asObject(), "filters").asObject(),
                        "BlurFilter");
    return vm.construct(ctor, {Value(b->blurX), Value(b->blurY), Value(b->quality)});
  });
}

}  // namespace vantorel::player::avm1
