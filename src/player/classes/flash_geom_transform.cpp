// flash.geom.Transform: a clip's matrix, colour transform and pixel
// bounds, read and written through one object.

#include <cmath>

#include "player/classes/flash_geom_support.h"
#include "player/display/display_object.h"

namespace vantorel::player::avm1 {

namespace {

struct TransformData : NativeData {
  Object* clip = nullptr;
  void traceRefs(std::vector<Object*>& out) override {
    if (clip) out.push_back(clip);
  }
};

DisplayObject* clipOf(const Value& self) {
  Object* o = self.asObject();
  auto* t = o && o->native ? dynamic_cast<TransformData*>(o->native.get()) : nullptr;
  if (!t || !t->clip) return nullptr;
  DisplayObject* d = t->clip->asDisplayObject();
  return d && !d->removed ? d : nullptr;
}

Value matrixValue(Vm& vm, const Matrix& m) {
  Value ctor = geomClass(vm, "Matrix");
  if (!ctor.asObject()) return Value();
  return vm.construct(
      ctor, {Value(m.a), Value(m.b), Value(m.c), Value(m.d), Value(m.tx / 20), Value(m.ty / 20)});
}

// The matrix from the clip to the stage.
Matrix concatenated(DisplayObject* d) {
  Matrix m = d->matrix;
  for (DisplayObject* p = d->parent; p; p = p->parent) {
    const Matrix& n = p->matrix;
    Matrix r;
    r.a = m.a * n.a + m.b * n.c;
    r.b = m.a * n.b + m.b * n.d;
    r.c = m.c * n.a + m.d * n.c;
    r.d = m.c * n.b + m.d * n.d;
    r.tx = m.tx * n.a + m.ty * n.c + n.tx;
    r.ty = m.tx * n.b + m.ty * n.d + n.ty;
    m = r;
  }
  return m;
}

Value colorValue(Vm& vm, DisplayObject* d) {
  Value ctor = geomClass(vm, "ColorTransform");
  if (!ctor.asObject()) return Value();
  std::vector<Value> args;
  for (int i = 0; i < 4; ++i) args.push_back(Value(d->hasScriptColour ? d->colourMul[i] : 1.0));
  for (int i = 0; i < 4; ++i) args.push_back(Value(d->hasScriptColour ? d->colourAdd[i] : 0.0));
  return vm.construct(ctor, args);
}

}  // namespace

void installTransform(Vm& vm, Object* geom) {
  Object* proto = vm.makeObject();
  Function* ctor = vm.makeClass(
      "Transform", proto,
      [](Vm&, const Value& self, std::vector<Value>& args) -> Value {
        Object* o = self.asObject();
        Object* clip = arg(args, 0).asObject();
        if (!o || !clip || !clip->asDisplayObject()) return Value();
        auto data = std::make_unique<TransformData>();
        data->clip = clip;
        o->native = std::move(data);
        return Value();
      },
      nullptr, false);
  vm.put(geom, "Transform", Value(ctor), kDontEnum);

  accessor(
      vm, proto, "matrix",
      [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
        DisplayObject* d = clipOf(self);
        return d ? matrixValue(vm, d->matrix) : Value();
      },
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        DisplayObject* d = clipOf(self);
        Value m = arg(args, 0);
        if (!d || !m.asObject()) return Value();
        auto f = [&](const char* n) { return vm.toNumber(vm.getValue(m, n)); };
        Matrix n{f("a"), f("b"), f("c"), f("d"), f("tx") * 20, f("ty") * 20};
        for (double v : {n.a, n.b, n.c, n.d, n.tx, n.ty})
          if (!std::isfinite(v)) return Value();
        // The clip's scale and rotation follow the matrix, as when the
        // timeline places it.
        d->matrix = n;
        d->xscale = std::sqrt(n.a * n.a + n.b * n.b) * 100;
        d->yscale = std::sqrt(n.c * n.c + n.d * n.d) * 100;
        d->rotation = std::atan2(n.b, n.a) * 180 / M_PI;
        if (n.a * n.d - n.b * n.c < 0) d->yscale = -d->yscale;
        return Value();
      });
  accessor(vm, proto, "concatenatedMatrix",
           [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
             DisplayObject* d = clipOf(self);
             return d ? matrixValue(vm, concatenated(d)) : Value();
           });
  accessor(
      vm, proto, "colorTransform",
      [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
        DisplayObject* d = clipOf(self);
        return d ? colorValue(vm, d) : Value();
      },
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        DisplayObject* d = clipOf(self);
        Value c = arg(args, 0);
        if (!d || !c.asObject()) return Value();
        const char* const names[8] = {"redMultiplier",   "greenMultiplier", "blueMultiplier",
                                      "alphaMultiplier", "redOffset",       "greenOffset",
                                      "blueOffset",      "alphaOffset"};
        d->hasScriptColour = true;
        for (int i = 0; i < 4; ++i) {
          d->colourMul[i] = vm.toNumber(vm.getValue(c, names[i]));
          d->colourAdd[i] = vm.toNumber(vm.getValue(c, names[4 + i]));
        }
        return Value();
      });
  accessor(vm, proto, "concatenatedColorTransform",
           [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
             DisplayObject* d = clipOf(self);
             return d ? colorValue(vm, d) : Value();
           });
  accessor(vm, proto, "pixelBounds", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    DisplayObject* d = clipOf(self);
    if (!d) return Value();
    double x0, y0, x1, y1;
    if (!d->boxIn(nullptr, x0, y0, x1, y1)) return makeRectangle(vm, 0, 0, 0, 0);
    return makeRectangle(vm, std::floor(x0 / 20), std::floor(y0 / 20),
                         std::ceil(x1 / 20) - std::floor(x0 / 20),
                         std::ceil(y1 / 20) - std::floor(y0 / 20));
  });

  // A clip's transform: each read gives a new Transform bound to the clip;
  // assigning a Transform copies its clip's matrix and colour transform.
  Object* clipProto = vm.movieClipProto;
  if (!clipProto) return;
  Property& p = clipProto->props().insert(vm.key("transform"), "transform");
  p.getter = vm.makeFunction([](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    Value ctor = geomClass(vm, "Transform");
    if (!o || !o->asDisplayObject() || !ctor.asObject()) return Value();
    return vm.construct(ctor, {self});
  });
  p.setter = vm.makeFunction([](Vm&, const Value& self, std::vector<Value>& args) -> Value {
    Object* o = self.asObject();
    DisplayObject* d = o ? o->asDisplayObject() : nullptr;
    DisplayObject* from = clipOf(arg(args, 0));
    if (!d || d->removed || !from || from == d) return Value();
    d->matrix = from->matrix;
    d->xscale = from->xscale;
    d->yscale = from->yscale;
    d->rotation = from->rotation;
    d->hasScriptColour = from->hasScriptColour;
    for (int i = 0; i < 4; ++i) {
      d->colourMul[i] = from->colourMul[i];
      d->colourAdd[i] = from->colourAdd[i];
    }
    return Value();
  });
  p.flags = kDontEnum | kFromSwf8;
}

}  // namespace vantorel::player::avm1
