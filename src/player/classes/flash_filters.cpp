// flash.filters.BlurFilter and DisplacementMapFilter.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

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

struct DisplacementMap : NativeData {
  int32_t mapX = 0, mapY = 0;
};

DisplacementMap* displacementOf(const Value& self) {
  Object* o = self.asObject();
  return o ? dynamic_cast<DisplacementMap*>(o->native.get()) : nullptr;
}

// A point coordinate as the player's native integer: the fraction cut off,
// and NaN or a value outside the 32-bit range giving the processor's
// "integer indefinite" 0x80000000, as a truncating double-to-int does.
int32_t nativeInt(double d) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return std::numeric_limits<int32_t>::min();
  return int32_t(std::trunc(d));
}

// mapPoint takes x and y of any object: both are converted, x first, and a
// conversion that throws counts as NaN, the first error thrown once both are
// stored. An object missing either coordinate, or no object, is the origin.
void setMapPoint(Vm& vm, int32_t& mapX, int32_t& mapY, const Value& v) {
  Object* o = v.asObject();
  Value x = o ? vm.get(o, "x") : Value(), y = o ? vm.get(o, "y") : Value();
  std::optional<Value> thrown;
  auto convert = [&](const Value& c) -> int32_t {
    if (c.isUndefined()) return 0;
    try {
      return nativeInt(vm.toNumber(c));
    } catch (ScriptThrow& t) {
      if (!thrown) thrown = t.value;
      return nativeInt(std::numeric_limits<double>::quiet_NaN());
    }
  };
  int32_t px = convert(x), py = convert(y);
  bool whole = !x.isUndefined() && !y.isUndefined();
  mapX = whole ? px : 0;
  mapY = whole ? py : 0;
  if (thrown) throw ScriptThrow{*thrown};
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

void installDisplacementMapFilter(Vm& vm, Object* filters) {
  Object* proto = vm.makeObject();
  Function* ctor = vm.makeClass(
      "DisplacementMapFilter", proto,
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        Object* o = self.asObject();
        if (!o || o->native) return Value();
        auto d = std::make_unique<DisplacementMap>();
        DisplacementMap* map = d.get();
        o->native = std::move(d);
        if (args.size() > 1) setMapPoint(vm, map->mapX, map->mapY, args[1]);
        return Value();
      },
      nullptr, false);
  vm.put(filters, "DisplacementMapFilter", Value(ctor), kDontEnum);
  Property& p = proto->props().insert(vm.key("mapPoint"), "mapPoint");
  p.getter = vm.makeFunction([](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    DisplacementMap* d = displacementOf(self);
    if (!d) return Value();
    Value point =
        vm.get(vm.get(vm.get(vm.global, "flash", false).asObject(), "geom").asObject(), "Point");
    return vm.construct(point, {Value(double(d->mapX)), Value(double(d->mapY))});
  });
  p.setter = vm.makeFunction([](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    if (DisplacementMap* d = displacementOf(self)) setMapPoint(vm, d->mapX, d->mapY, arg(args, 0));
    return Value();
  });
  p.flags = kDontDelete;
}

}  // namespace vantorel::player::avm1
