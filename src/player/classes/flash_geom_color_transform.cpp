// flash.geom.ColorTransform: four multipliers and four offsets, kept as
// the numbers scripts give them.

#include <cmath>

#include "player/avm1/vm.h"
#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

namespace {

struct ColorTransformData : NativeData {
  // red, green, blue, alpha multipliers, then the same offsets
  double v[8] = {1, 1, 1, 1, 0, 0, 0, 0};
};

ColorTransformData* transformOf(const Value& self) {
  Object* o = self.asObject();
  return o && o->native ? dynamic_cast<ColorTransformData*>(o->native.get()) : nullptr;
}

const char* const kNames[8] = {"redMultiplier",   "greenMultiplier", "blueMultiplier",
                               "alphaMultiplier", "redOffset",       "greenOffset",
                               "blueOffset",      "alphaOffset"};

}  // namespace

void installColorTransform(Vm& vm) {
  Object* geom = flashPackage(vm, "geom");
  Object* proto = vm.makeObject();
  Function* ctor = vm.makeClass(
      "ColorTransform", proto,
      [](Vm& vm, const Value& self, std::vector<Value>& args) {
        Object* o = self.asObject();
        if (!o) return Value();
        auto data = std::make_unique<ColorTransformData>();
        // Only a full set of eight values replaces the identity.
        if (args.size() >= 8)
          for (size_t i = 0; i < 8; ++i) data->v[i] = vm.toNumber(args[i]);
        o->native = std::move(data);
        return Value();
      },
      nullptr, false);
  vm.put(geom, "ColorTransform", Value(ctor), kDontEnum);

  // Scripts list these, newest first, from toString on.
  for (int i : {3, 0, 1, 2, 7, 4, 5, 6}) {
    Property& p = proto->props().insert(vm.key(kNames[i]), kNames[i]);
    p.getter = vm.makeFunction([i](Vm&, const Value& self, std::vector<Value>&) {
      ColorTransformData* t = transformOf(self);
      return t ? Value(t->v[i]) : Value();
    });
    p.setter = vm.makeFunction([i](Vm& vm, const Value& self, std::vector<Value>& args) {
      if (ColorTransformData* t = transformOf(self)) t->v[i] = vm.toNumber(arg(args, 0));
      return Value();
    });
  }
  {
    // The colour the offsets make; setting it replaces the colour channels.
    Property& p = proto->props().insert(vm.key("rgb"), "rgb");
    p.getter = vm.makeFunction([](Vm&, const Value& self, std::vector<Value>&) {
      ColorTransformData* t = transformOf(self);
      if (!t) return Value();
      // The offsets shifted into place and joined as whole 32-bit
      // numbers, without clamping each to a byte.
      uint32_t rgb = (uint32_t(toInt32(t->v[4])) << 16) | (uint32_t(toInt32(t->v[5])) << 8) |
                     uint32_t(toInt32(t->v[6]));
      return Value(double(int32_t(rgb)));
    });
    p.setter = vm.makeFunction([](Vm& vm, const Value& self, std::vector<Value>& args) {
      ColorTransformData* t = transformOf(self);
      if (!t) return Value();
      uint32_t rgb = uint32_t(vm.toInt(arg(args, 0)));
      for (int i = 0; i < 3; ++i) {
        t->v[i] = 0;
        t->v[4 + i] = double((rgb >> (16 - 8 * i)) & 0xff);
      }
      return Value();
    });
  }
  vm.defineMethod(
      proto, "concat",
      [](Vm&, const Value& self, std::vector<Value>& args) {
        ColorTransformData* t = transformOf(self);
        ColorTransformData* other = transformOf(arg(args, 0));
        if (!t || !other) return Value();
        // This transform applied after the other one.
        for (int i = 0; i < 4; ++i) {
          t->v[4 + i] += t->v[i] * other->v[4 + i];
          t->v[i] *= other->v[i];
        }
        return Value();
      },
      0);
  vm.defineMethod(
      proto, "toString",
      [](Vm&, const Value& self, std::vector<Value>&) {
        ColorTransformData* t = transformOf(self);
        if (!t) return Value();
        std::string out = "(";
        for (int i = 0; i < 8; ++i) {
          if (i) out += ", ";
          out += std::string(kNames[i]) + "=" + numberToString(t->v[i]);
        }
        return Value(out + ")");
      },
      0);
}

}  // namespace vantorel::player::avm1
