// flash.geom.Matrix: affine matrices. The class is a script in the player,
// so its methods reach each other by name (a copied method on another
// object uses that object's concat) and enumerate like script members.

#include <cmath>

#include "player/classes/flash_geom_support.h"

namespace vantorel::player::avm1 {

namespace {

const char* const kMatrixFields[] = {"a", "b", "c", "d", "tx", "ty"};

double num(Vm& vm, Object* o, const char* name) {
  return vm.toNumber(vm.get(o, name));
}

Value makeMatrix(Vm& vm, double a, double b, double c, double d, double tx, double ty) {
  Value ctor = geomClass(vm, "Matrix");
  if (!ctor.asObject()) return Value();
  return vm.construct(ctor, {Value(a), Value(b), Value(c), Value(d), Value(tx), Value(ty)});
}

void setAll(Vm& vm, Object* o, double a, double b, double c, double d) {
  vm.set(o, "a", Value(a));
  vm.set(o, "b", Value(b));
  vm.set(o, "c", Value(c));
  vm.set(o, "d", Value(d));
}

using Method = Value (*)(Vm&, Object*, std::vector<Value>&);

Value identity(Vm& vm, Object* o, std::vector<Value>&) {
  setAll(vm, o, 1, 0, 0, 1);
  vm.set(o, "tx", Value(0.0));
  vm.set(o, "ty", Value(0.0));
  return Value();
}

// this = this followed by the other matrix.
Value concat(Vm& vm, Object* o, std::vector<Value>& args) {
  Value m = arg(args, 0);
  double na = vm.toNumber(vm.getValue(m, "a")), nb = vm.toNumber(vm.getValue(m, "b"));
  double nc = vm.toNumber(vm.getValue(m, "c")), nd = vm.toNumber(vm.getValue(m, "d"));
  double ntx = vm.toNumber(vm.getValue(m, "tx")), nty = vm.toNumber(vm.getValue(m, "ty"));
  double a = num(vm, o, "a"), b = num(vm, o, "b"), c = num(vm, o, "c"), d = num(vm, o, "d");
  double tx = num(vm, o, "tx"), ty = num(vm, o, "ty");
  setAll(vm, o, a * na + b * nc, a * nb + b * nd, c * na + d * nc, c * nb + d * nd);
  vm.set(o, "tx", Value(tx * na + ty * nc + ntx));
  vm.set(o, "ty", Value(tx * nb + ty * nd + nty));
  return Value();
}

Value rotate(Vm& vm, Object* o, std::vector<Value>& args) {
  double t = vm.toNumber(arg(args, 0));
  double cs = std::cos(t), sn = std::sin(t);
  vm.callMethod(Value(o), "concat", {makeMatrix(vm, cs, sn, -sn, cs, 0, 0)});
  return Value();
}

Value scale(Vm& vm, Object* o, std::vector<Value>& args) {
  vm.callMethod(Value(o), "concat",
                {makeMatrix(vm, vm.toNumber(arg(args, 0)), 0, 0, vm.toNumber(arg(args, 1)), 0, 0)});
  return Value();
}

Value translate(Vm& vm, Object* o, std::vector<Value>& args) {
  vm.set(o, "tx", Value(num(vm, o, "tx") + vm.toNumber(arg(args, 0))));
  vm.set(o, "ty", Value(num(vm, o, "ty") + vm.toNumber(arg(args, 1))));
  return Value();
}

// The inverse; a matrix without one becomes the identity. The
// translation is the old one moved back through the new matrix.
Value invert(Vm& vm, Object* o, std::vector<Value>&) {
  double a = num(vm, o, "a"), b = num(vm, o, "b"), c = num(vm, o, "c"), d = num(vm, o, "d");
  double det = a * d - b * c;
  if (det == 0) {
    std::vector<Value> none;
    return identity(vm, o, none);
  }
  setAll(vm, o, d / det, -b / det, -c / det, a / det);
  Value p = vm.callMethod(Value(o), "deltaTransformPoint",
                          {makePoint(vm, vm.get(o, "tx"), vm.get(o, "ty"))});
  vm.set(o, "tx", Value(-vm.toNumber(vm.getValue(p, "x"))));
  vm.set(o, "ty", Value(-vm.toNumber(vm.getValue(p, "y"))));
  return Value();
}

Value clone(Vm& vm, Object* o, std::vector<Value>&) {
  Value ctor = geomClass(vm, "Matrix");
  if (!ctor.asObject()) return Value();
  std::vector<Value> fields;
  for (const char* f : kMatrixFields) fields.push_back(vm.get(o, f));
  return vm.construct(ctor, fields);
}

Value transformPoint(Vm& vm, Object* o, std::vector<Value>& args) {
  Value p = arg(args, 0);
  double x = vm.toNumber(vm.getValue(p, "x")), y = vm.toNumber(vm.getValue(p, "y"));
  return makePoint(vm, Value(num(vm, o, "a") * x + num(vm, o, "c") * y + num(vm, o, "tx")),
                   Value(num(vm, o, "b") * x + num(vm, o, "d") * y + num(vm, o, "ty")));
}

Value deltaTransformPoint(Vm& vm, Object* o, std::vector<Value>& args) {
  Value p = arg(args, 0);
  double x = vm.toNumber(vm.getValue(p, "x")), y = vm.toNumber(vm.getValue(p, "y"));
  return makePoint(vm, Value(num(vm, o, "a") * x + num(vm, o, "c") * y),
                   Value(num(vm, o, "b") * x + num(vm, o, "d") * y));
}

// Rotate, then scale, through the object's own methods; then move (a
// missing move is none).
Value createBox(Vm& vm, Object* o, std::vector<Value>& args) {
  vm.callMethod(Value(o), "identity", {});
  vm.callMethod(Value(o), "rotate", {arg(args, 2)});
  vm.callMethod(Value(o), "scale", {arg(args, 0), arg(args, 1)});
  vm.set(o, "tx", arg(args, 3).isUndefined() ? Value(0.0) : arg(args, 3));
  vm.set(o, "ty", arg(args, 4).isUndefined() ? Value(0.0) : arg(args, 4));
  return Value();
}

// The box a gradient square (1638.4 twips across) fills: scaled to the
// given size and centred on it.
Value createGradientBox(Vm& vm, Object* o, std::vector<Value>& args) {
  double w = vm.toNumber(arg(args, 0)), h = vm.toNumber(arg(args, 1));
  vm.callMethod(
      Value(o), "createBox",
      {Value(w / 1638.4), Value(h / 1638.4), arg(args, 2),
       scriptAdd(vm, arg(args, 3), Value(w / 2)), scriptAdd(vm, arg(args, 4), Value(h / 2))});
  return Value();
}

Value toString(Vm& vm, Object* o, std::vector<Value>&) {
  std::string out = "(";
  for (size_t i = 0; i < 6; ++i) {
    if (i) out += ", ";
    out += std::string(kMatrixFields[i]) + "=" + vm.toString(vm.get(o, kMatrixFields[i]));
  }
  return Value(out + ")");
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
        if (args.empty()) return identity(vm, o, args);
        for (size_t i = 0; i < 6; ++i) vm.set(o, kMatrixFields[i], arg(args, i));
        return Value();
      },
      nullptr, false);
  vm.put(geom, "Matrix", Value(ctor), kDontEnum);
  const std::pair<const char*, Method> methods[] = {
      {"identity", identity},
      {"concat", concat},
      {"rotate", rotate},
      {"scale", scale},
      {"translate", translate},
      {"invert", invert},
      {"clone", clone},
      {"transformPoint", transformPoint},
      {"deltaTransformPoint", deltaTransformPoint},
      {"createBox", createBox},
      {"createGradientBox", createGradientBox},
      {"toString", toString},
  };
  for (const auto& [name, fn] : methods) {
    vm.defineMethod(
        proto, name,
        [fn = fn](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
          Object* o = self.asObject();
          return o ? fn(vm, o, args) : Value();
        },
        0);
  }
}

}  // namespace vantorel::player::avm1
