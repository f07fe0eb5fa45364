// flash.geom.Rectangle: a box by its top left corner and size, as scripts
// give it to scrollRect and BitmapData. The class is a script in the
// player: its fields keep whatever scripts put there, its arithmetic and
// comparisons are the script operators (a comparison with NaN is
// undefined, which && passes on), and its members enumerate.

#include <algorithm>
#include <cmath>
#include <string>

#include "player/classes/flash_geom_support.h"

namespace vantorel::player::avm1 {

namespace {

// a < b as the script's Less2 gives it: undefined when either is NaN.
Value less(Vm& vm, const Value& a, const Value& b) {
  Value pa = a.isObject() ? vm.toPrimitive(a) : a;
  Value pb = b.isObject() ? vm.toPrimitive(b) : b;
  if (pa.isString() && pb.isString()) return Value(vm.toString(pa) < vm.toString(pb));
  double x = vm.toNumber(pa), y = vm.toNumber(pb);
  if (std::isnan(x) || std::isnan(y)) return Value();
  return Value(x < y);
}

Value notValue(Vm& vm, const Value& v) {
  return Value(!vm.toBoolean(v));
}

// a && b && ... evaluated lazily as the script does.
template <typename... F>
Value allOf(Vm& vm, F... tests) {
  Value last(true);
  bool stop = false;
  auto step = [&](auto& f) {
    if (stop) return;
    last = f();
    if (!vm.toBoolean(last)) stop = true;
  };
  (step(tests), ...);
  return last;
}

Value field(Vm& vm, const Value& o, const char* name) {
  return vm.getValue(o, name);
}

// Whether (px, py) lies inside the box: left and top edges in, right and
// bottom out.
Value containsXY(Vm& vm, const Value& self, const Value& px, const Value& py) {
  return allOf(
      vm, [&] { return notValue(vm, less(vm, px, field(vm, self, "x"))); },
      [&] { return less(vm, px, scriptAdd(vm, field(vm, self, "x"), field(vm, self, "width"))); },
      [&] { return notValue(vm, less(vm, py, field(vm, self, "y"))); },
      [&] { return less(vm, py, scriptAdd(vm, field(vm, self, "y"), field(vm, self, "height"))); });
}

double num(Vm& vm, const Value& o, const char* name) {
  return vm.toNumber(vm.getValue(o, name));
}

bool emptyBox(Vm& vm, const Value& r) {
  return vm.toBoolean(vm.callMethod(r, "isEmpty", {}));
}

using Method = Value (*)(Vm&, Object*, std::vector<Value>&);

void setFields(Vm& vm, Object* o, const Value& x, const Value& y, const Value& w, const Value& h) {
  vm.set(o, "x", x);
  vm.set(o, "y", y);
  vm.set(o, "width", w);
  vm.set(o, "height", h);
}

Value setEmpty(Vm& vm, Object* o, std::vector<Value>&) {
  setFields(vm, o, Value(0.0), Value(0.0), Value(0.0), Value(0.0));
  return Value();
}

Value isEmpty(Vm& vm, Object* o, std::vector<Value>&) {
  Value self(o);
  return Value(vm.toBoolean(notValue(vm, less(vm, Value(0.0), field(vm, self, "width")))) ||
               vm.toBoolean(notValue(vm, less(vm, Value(0.0), field(vm, self, "height")))));
}

Value clone(Vm& vm, Object* o, std::vector<Value>&) {
  Value ctor = geomClass(vm, "Rectangle");
  if (!ctor.asObject()) return Value();
  return vm.construct(ctor,
                      {vm.get(o, "x"), vm.get(o, "y"), vm.get(o, "width"), vm.get(o, "height")});
}

Value offset(Vm& vm, Object* o, std::vector<Value>& args) {
  vm.set(o, "x", scriptAdd(vm, vm.get(o, "x"), arg(args, 0)));
  vm.set(o, "y", scriptAdd(vm, vm.get(o, "y"), arg(args, 1)));
  return Value();
}

Value offsetPoint(Vm& vm, Object* o, std::vector<Value>& args) {
  std::vector<Value> d = {field(vm, arg(args, 0), "x"), field(vm, arg(args, 0), "y")};
  return offset(vm, o, d);
}

Value inflate(Vm& vm, Object* o, std::vector<Value>& args) {
  double dx = vm.toNumber(arg(args, 0)), dy = vm.toNumber(arg(args, 1));
  vm.set(o, "x", Value(vm.toNumber(vm.get(o, "x")) - dx));
  vm.set(o, "width", scriptAdd(vm, vm.get(o, "width"), Value(2 * dx)));
  vm.set(o, "y", Value(vm.toNumber(vm.get(o, "y")) - dy));
  vm.set(o, "height", scriptAdd(vm, vm.get(o, "height"), Value(2 * dy)));
  return Value();
}

Value inflatePoint(Vm& vm, Object* o, std::vector<Value>& args) {
  std::vector<Value> d = {field(vm, arg(args, 0), "x"), field(vm, arg(args, 0), "y")};
  return inflate(vm, o, d);
}

Value contains(Vm& vm, Object* o, std::vector<Value>& args) {
  return containsXY(vm, Value(o), arg(args, 0), arg(args, 1));
}

Value containsPoint(Vm& vm, Object* o, std::vector<Value>& args) {
  return containsXY(vm, Value(o), field(vm, arg(args, 0), "x"), field(vm, arg(args, 0), "y"));
}

// The other box lies wholly inside this one (its far edges may touch).
Value containsRectangle(Vm& vm, Object* o, std::vector<Value>& args) {
  Value r = arg(args, 0), self(o);
  double rx = num(vm, r, "x"), ry = num(vm, r, "y");
  double rr = rx + num(vm, r, "width"), rb = ry + num(vm, r, "height");
  double x = num(vm, self, "x"), y = num(vm, self, "y");
  double right = x + num(vm, self, "width"), bottom = y + num(vm, self, "height");
  return Value(rx >= x && ry >= y && rr <= right && rb <= bottom && rx < right && ry < bottom);
}

Value equals(Vm& vm, Object* o, std::vector<Value>& args) {
  Value r = arg(args, 0), self(o);
  Object* rectClass = geomClass(vm, "Rectangle").asObject();
  if (!r.asObject() || !rectClass || !vm.instanceOf(r, rectClass)) return Value(false);
  for (const char* f : {"x", "y", "width", "height"})
    if (!vm.looseEquals(field(vm, r, f), field(vm, self, f))) return Value(false);
  return Value(true);
}

// The overlap of two boxes; empty when they do not overlap.
Value intersection(Vm& vm, Object* o, std::vector<Value>& args) {
  Value r = arg(args, 0), self(o);
  double x = std::max(num(vm, self, "x"), num(vm, r, "x"));
  double y = std::max(num(vm, self, "y"), num(vm, r, "y"));
  double right =
      std::min(num(vm, self, "x") + num(vm, self, "width"), num(vm, r, "x") + num(vm, r, "width"));
  double bottom = std::min(num(vm, self, "y") + num(vm, self, "height"),
                           num(vm, r, "y") + num(vm, r, "height"));
  if (emptyBox(vm, self) || emptyBox(vm, r) || !(right > x) || !(bottom > y))
    return makeRectangle(vm, 0, 0, 0, 0);
  return makeRectangle(vm, x, y, right - x, bottom - y);
}

Value intersects(Vm& vm, Object* o, std::vector<Value>& args) {
  Value inter = intersection(vm, o, args);
  return Value(inter.asObject() && !emptyBox(vm, inter));
}

// The smallest box holding both; an empty box adds nothing.
Value unionBox(Vm& vm, Object* o, std::vector<Value>& args) {
  Value r = arg(args, 0), self(o);
  if (emptyBox(vm, self)) return vm.callMethod(r, "clone", {});
  if (emptyBox(vm, r)) return vm.callMethod(self, "clone", {});
  double x = std::min(num(vm, self, "x"), num(vm, r, "x"));
  double y = std::min(num(vm, self, "y"), num(vm, r, "y"));
  double right =
      std::max(num(vm, self, "x") + num(vm, self, "width"), num(vm, r, "x") + num(vm, r, "width"));
  double bottom = std::max(num(vm, self, "y") + num(vm, self, "height"),
                           num(vm, r, "y") + num(vm, r, "height"));
  return makeRectangle(vm, x, y, right - x, bottom - y);
}

Value toString(Vm& vm, Object* o, std::vector<Value>&) {
  return Value("(x=" + vm.toString(vm.get(o, "x")) + ", y=" + vm.toString(vm.get(o, "y")) + ", w=" +
               vm.toString(vm.get(o, "width")) + ", h=" + vm.toString(vm.get(o, "height")) + ")");
}

// The edge properties: left and top move one edge and keep the other;
// right and bottom move the far edge.
Value getLeft(Vm& vm, Object* o) {
  return vm.get(o, "x");
}
Value getTop(Vm& vm, Object* o) {
  return vm.get(o, "y");
}
Value getRight(Vm& vm, Object* o) {
  return scriptAdd(vm, vm.get(o, "x"), vm.get(o, "width"));
}
Value getBottom(Vm& vm, Object* o) {
  return scriptAdd(vm, vm.get(o, "y"), vm.get(o, "height"));
}
Value getTopLeft(Vm& vm, Object* o) {
  return makePoint(vm, vm.get(o, "x"), vm.get(o, "y"));
}
Value getBottomRight(Vm& vm, Object* o) {
  return makePoint(vm, getRight(vm, o), getBottom(vm, o));
}
Value getSize(Vm& vm, Object* o) {
  return makePoint(vm, vm.get(o, "width"), vm.get(o, "height"));
}

Value difference(Vm& vm, const Value& a, const Value& b) {
  return Value(vm.toNumber(a) - vm.toNumber(b));
}

void setLeft(Vm& vm, Object* o, const Value& v) {
  vm.set(o, "width", scriptAdd(vm, vm.get(o, "width"), difference(vm, vm.get(o, "x"), v)));
  vm.set(o, "x", v);
}
void setTop(Vm& vm, Object* o, const Value& v) {
  vm.set(o, "height", scriptAdd(vm, vm.get(o, "height"), difference(vm, vm.get(o, "y"), v)));
  vm.set(o, "y", v);
}
void setRight(Vm& vm, Object* o, const Value& v) {
  vm.set(o, "width", difference(vm, v, vm.get(o, "x")));
}
void setBottom(Vm& vm, Object* o, const Value& v) {
  vm.set(o, "height", difference(vm, v, vm.get(o, "y")));
}
void setTopLeft(Vm& vm, Object* o, const Value& p) {
  setLeft(vm, o, field(vm, p, "x"));
  setTop(vm, o, field(vm, p, "y"));
}
void setBottomRight(Vm& vm, Object* o, const Value& p) {
  setRight(vm, o, field(vm, p, "x"));
  setBottom(vm, o, field(vm, p, "y"));
}
void setSize(Vm& vm, Object* o, const Value& p) {
  vm.set(o, "width", field(vm, p, "x"));
  vm.set(o, "height", field(vm, p, "y"));
}

}  // namespace

void installRectangle(Vm& vm, Object* geom) {
  Object* proto = vm.makeObject();
  Function* ctor = vm.makeClass(
      "Rectangle", proto,
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        Object* o = self.asObject();
        if (!o) return Value();
        // Without arguments an empty box at the origin; otherwise the
        // values as given.
        if (args.empty()) return setEmpty(vm, o, args);
        setFields(vm, o, arg(args, 0), arg(args, 1), arg(args, 2), arg(args, 3));
        return Value();
      },
      nullptr, false);
  vm.put(geom, "Rectangle", Value(ctor), kDontEnum);

  struct Edge {
    const char* name;
    Value (*get)(Vm&, Object*);
    void (*set)(Vm&, Object*, const Value&);
  };
  const Edge edges[] = {
      {"left", getLeft, setLeft},
      {"right", getRight, setRight},
      {"top", getTop, setTop},
      {"bottom", getBottom, setBottom},
      {"topLeft", getTopLeft, setTopLeft},
      {"bottomRight", getBottomRight, setBottomRight},
      {"size", getSize, setSize},
  };
  for (const Edge& e : edges) {
    auto get = e.get;
    auto set = e.set;
    accessor(
        vm, proto, e.name,
        [get](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
          Object* o = self.asObject();
          return o ? get(vm, o) : Value();
        },
        [set](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
          if (Object* o = self.asObject()) set(vm, o, arg(args, 0));
          return Value();
        });
  }
  const std::pair<const char*, Method> methods[] = {
      {"clone", clone},
      {"isEmpty", isEmpty},
      {"setEmpty", setEmpty},
      {"offset", offset},
      {"offsetPoint", offsetPoint},
      {"inflate", inflate},
      {"inflatePoint", inflatePoint},
      {"contains", contains},
      {"containsPoint", containsPoint},
      {"containsRectangle", containsRectangle},
      {"equals", equals},
      {"intersection", intersection},
      {"intersects", intersects},
      {"union", unionBox},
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
