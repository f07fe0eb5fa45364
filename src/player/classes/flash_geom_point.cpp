// flash.geom.Point: a position; its fields are whatever scripts put there,
// so its arithmetic follows the script operators (strings join).

#include <cmath>

#include "player/classes/flash_geom_support.h"

namespace vantorel::player::avm1 {

Value scriptAdd(Vm& vm, const Value& a, const Value& b) {
  Value pa = a.isObject() ? vm.toPrimitive(a) : a;
  Value pb = b.isObject() ? vm.toPrimitive(b) : b;
  if (pa.isString() || pb.isString()) {
    std::string s = vm.toString(pa) + vm.toString(pb);
    vm.checkString(s.size());
    return Value(s);
  }
  return Value(vm.toNumber(pa) + vm.toNumber(pb));
}

Value geomClass(Vm& vm, const char* name) {
  Object* flash = vm.get(vm.global, "flash", false).asObject();
  Object* geom = flash ? vm.get(flash, "geom", false).asObject() : nullptr;
  return geom ? vm.get(geom, name, false) : Value();
}

Value makePoint(Vm& vm, const Value& x, const Value& y) {
  Value ctor = geomClass(vm, "Point");
  if (!ctor.asObject()) return Value();
  return vm.construct(ctor, {x, y});
}

Value makeRectangle(Vm& vm, double x, double y, double w, double h) {
  Value ctor = geomClass(vm, "Rectangle");
  if (!ctor.asObject()) return Value();
  return vm.construct(ctor, {Value(x), Value(y), Value(w), Value(h)});
}

void installPoint(Vm& vm, Object* geom) {
  Object* proto = vm.makeObject();
  Function* ctor = vm.makeClass(
      "Point", proto,
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        Object* o = self.asObject();
        if (!o) return Value();
        // Without arguments the origin; otherwise the values as given.
        if (args.empty()) {
          vm.set(o, "x", Value(0.0));
          vm.set(o, "y", Value(0.0));
        } else {
          vm.set(o, "x", arg(args, 0));
          vm.set(o, "y", arg(args, 1));
        }
        return Value();
      },
      nullptr, false);
  vm.put(geom, "Point", Value(ctor), kDontEnum);

  accessor(vm, proto, "length", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    if (!o) return Value();
    double x = vm.toNumber(vm.get(o, "x")), y = vm.toNumber(vm.get(o, "y"));
    return Value(std::sqrt(x * x + y * y));
  });

  vm.defineMethod(proto, "add", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Object* o = self.asObject();
    if (!o) return Value();
    Value other = arg(args, 0);
    return makePoint(vm, scriptAdd(vm, vm.get(o, "x"), vm.getValue(other, "x")),
                     scriptAdd(vm, vm.get(o, "y"), vm.getValue(other, "y")));
  });
  vm.defineMethod(
      proto, "subtract", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        Object* o = self.asObject();
        if (!o) return Value();
        Value other = arg(args, 0);
        return makePoint(vm,
                         Value(vm.toNumber(vm.get(o, "x")) - vm.toNumber(vm.getValue(other, "x"))),
                         Value(vm.toNumber(vm.get(o, "y")) - vm.toNumber(vm.getValue(other, "y"))));
      });
  vm.defineMethod(proto, "clone", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    if (!o) return Value();
    return makePoint(vm, vm.get(o, "x"), vm.get(o, "y"));
  });
  vm.defineMethod(proto, "equals",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    Object* o = self.asObject();
                    Object* other = arg(args, 0).asObject();
                    Object* pointClass = geomClass(vm, "Point").asObject();
                    if (!o || !other || !pointClass || !vm.instanceOf(Value(other), pointClass))
                      return Value(false);
                    return Value(vm.looseEquals(vm.get(o, "x"), vm.get(other, "x")) &&
                                 vm.looseEquals(vm.get(o, "y"), vm.get(other, "y")));
                  });
  vm.defineMethod(proto, "normalize",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    Object* o = self.asObject();
                    if (!o) return Value();
                    double x = vm.toNumber(vm.get(o, "x")), y = vm.toNumber(vm.get(o, "y"));
                    double len = std::sqrt(x * x + y * y);
                    if (len > 0) {
                      double s = vm.toNumber(arg(args, 0)) / len;
                      vm.set(o, "x", Value(x * s));
                      vm.set(o, "y", Value(y * s));
                    }
                    return Value();
                  });
  vm.defineMethod(proto, "offset",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    Object* o = self.asObject();
                    if (!o) return Value();
                    vm.set(o, "x", scriptAdd(vm, vm.get(o, "x"), arg(args, 0)));
                    vm.set(o, "y", scriptAdd(vm, vm.get(o, "y"), arg(args, 1)));
                    return Value();
                  });
  vm.defineMethod(proto, "toString", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    if (!o) return Value();
    return Value("(x=" + vm.toString(vm.get(o, "x")) + ", y=" + vm.toString(vm.get(o, "y")) + ")");
  });

  // The class is a script in the player: its methods enumerate.
  for (const char* name :
       {"length", "add", "subtract", "clone", "equals", "normalize", "offset", "toString"})
    proto->props().find(vm.key(name))->flags &= ~kDontEnum;

  // The distance is a's difference from b measured by a's own methods.
  vm.defineMethod(ctor, "distance", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    Value a = arg(args, 0);
    if (!a.asObject()) return Value();
    Value diff = vm.callMethod(a, "subtract", {arg(args, 1)});
    return diff.asObject() ? vm.getValue(diff, "length") : Value();
  });
  vm.defineMethod(ctor, "interpolate", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    Value a = arg(args, 0), b = arg(args, 1);
    double f = vm.toNumber(arg(args, 2));
    auto mix = [&](const char* n) {
      Value bv = vm.getValue(b, n);
      double d = vm.toNumber(vm.getValue(a, n)) - vm.toNumber(bv);
      return scriptAdd(vm, bv, Value(d * f));
    };
    return makePoint(vm, mix("x"), mix("y"));
  });
  vm.defineMethod(ctor, "polar", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    double len = vm.toNumber(arg(args, 0)), angle = vm.toNumber(arg(args, 1));
    return makePoint(vm, Value(len * std::cos(angle)), Value(len * std::sin(angle)));
  });
}

}  // namespace vantorel::player::avm1
