// flash.geom.Matrix: affine matrices.

#include <algorithm>
#include <cmath>

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

namespace {

const char* const kMatrixFields[] = {"a", "b", "c", "d", "tx", "ty"};

struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

Affine readMatrix(Vm& vm, Object* o) {
  Affine m;
  double* f[] = {&m.a, &m.b, &m.c, &m.d, &m.tx, &m.ty};
  for (size_t i = 0; i < 6; ++i) *f[i] = vm.toNumber(vm.get(o, kMatrixFields[i]));
  return m;
}

void writeMatrix(Vm& vm, Object* o, const Affine& m) {
  const double f[] = {m.a, m.b, m.c, m.d, m.tx, m.ty};
  for (size_t i = 0; i < 6; ++i) vm.set(o, kMatrixFields[i], Value(f[i]));
}

// this = this followed by n.
Affine concat(const Affine& m, const Affine& n) {
  Affine r;
  r.a = m.a * n.a + m.b * n.c;
  r.b = m.a * n.b + m.b * n.d;
  r.c = m.c * n.a + m.d * n.c;
  r.d = m.c * n.b + m.d * n.d;
  r.tx = m.tx * n.a + m.ty * n.c + n.tx;
  r.ty = m.tx * n.b + m.ty * n.d + n.ty;
  return r;
}

}  // namespace

void installMatrix(Vm& vm, Object* geom) {
  Object* proto = vm.makeObject();
  Function* ctor = vm.makeClass(
      "Matrix", proto,
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        Object* o = self.asObject();
        if (!o) return Value();
        // Without arguments the identity; otherwise the values as given.
        if (args.empty()) {
          writeMatrix(vm, o, Affine{});
        } else {
          for (size_t i = 0; i < 6; ++i) vm.set(o, kMatrixFields[i], arg(args, i));
        }
        return Value();
      },
      nullptr, false);
  vm.put(geom, "Matrix", Value(ctor), kDontEnum);
  auto method = [&](const char* name, std::function<void(Vm&, Object*, std::vector<Value>&)> f) {
    vm.defineMethod(proto, name, [f](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
      if (Object* o = self.asObject()) f(vm, o, args);
      return Value();
    });
  };
  method("identity", [](Vm& vm, Object* o, std::vector<Value>&) { writeMatrix(vm, o, Affine{}); });
  method("translate", [](Vm& vm, Object* o, std::vector<Value>& args) {
    Affine m = readMatrix(vm, o);
    m.tx += vm.toNumber(arg(args, 0));
    m.ty += vm.toNumber(arg(args, 1));
    writeMatrix(vm, o, m);
  });
  method("scale", [](Vm& vm, Object* o, std::vector<Value>& args) {
    Affine s;
    s.a = vm.toNumber(arg(args, 0));
    s.d = vm.toNumber(arg(args, 1));
    writeMatrix(vm, o, concat(readMatrix(vm, o), s));
  });
  method("rotate", [](Vm& vm, Object* o, std::vector<Value>& args) {
    double t = vm.toNumber(arg(args, 0));
    Affine r;
    r.a = std::cos(t);
    r.b = std::sin(t);
    r.c = -std::sin(t);
    r.d = std::cos(t);
    writeMatrix(vm, o, concat(readMatrix(vm, o), r));
  });
  method("concat", [](Vm& vm, Object* o, std::vector<Value>& args) {
    Object* other = arg(args, 0).asObject();
    if (other) writeMatrix(vm, o, concat(readMatrix(vm, o), readMatrix(vm, other)));
  });
  method("invert", [](Vm& vm, Object* o, std::vector<Value>&) {
    Affine m = readMatrix(vm, o);
    double det = m.a * m.d - m.b * m.c;
    Affine r;
    // A matrix without an inverse becomes the identity.
    if (det != 0) {
      r.a = m.d / det;
      r.b = -m.b / det;
      r.c = -m.c / det;
      r.d = m.a / det;
      r.tx = -(r.a * m.tx + r.c * m.ty);
      r.ty = -(r.b * m.tx + r.d * m.ty);
    }
    writeMatrix(vm, o, r);
  });
  vm.defineMethod(proto, "clone", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    if (!o) return Value();
    std::vector<Value> fields;
    for (const char* f : kMatrixFields) fields.push_back(vm.get(o, f));
    return vm.construct(vm.get(o, "constructor"), fields);
  });
  vm.defineMethod(proto, "toString", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    if (!o) return Value();
    std::string out = "(";
    for (size_t i = 0; i < 6; ++i) {
      if (i) out += ", ";
      out += std::string(kMatrixFields[i]) + "=" + vm.toString(vm.get(o, kMatrixFields[i]));
    }
    return Value(out + ")");
  });
}

}  // namespace vantorel::player::avm1
