// flash.geom.Rectangle: a box by its top left corner and size, as scripts
// give it to scrollRect and BitmapData.

#include <string>

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

namespace {

const char* const kRectangleFields[] = {"x", "y", "width", "height"};

struct Box {
  double x = 0, y = 0, width = 0, height = 0;
};

Box readBox(Vm& vm, Object* o) {
  return {vm.toNumber(vm.get(o, "x")), vm.toNumber(vm.get(o, "y")), vm.toNumber(vm.get(o, "width")),
          vm.toNumber(vm.get(o, "height"))};
}

void writeBox(Vm& vm, Object* o, const Box& b) {
  vm.set(o, "x", Value(b.x));
  vm.set(o, "y", Value(b.y));
  vm.set(o, "width", Value(b.width));
  vm.set(o, "height", Value(b.height));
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
        if (args.empty()) {
          writeBox(vm, o, Box{});
        } else {
          for (size_t i = 0; i < 4; ++i) vm.set(o, kRectangleFields[i], arg(args, i));
        }
        return Value();
      },
      nullptr, false);
  vm.put(geom, "Rectangle", Value(ctor), kDontEnum);
  vm.defineMethod(proto, "isEmpty", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    if (!o) return Value();
    Box b = readBox(vm, o);
    return Value(!(b.width > 0) || !(b.height > 0));
  });
  vm.defineMethod(proto, "setEmpty", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    if (Object* o = self.asObject()) writeBox(vm, o, Box{});
    return Value();
  });
  vm.defineMethod(proto, "offset",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    if (Object* o = self.asObject()) {
                      Box b = readBox(vm, o);
                      b.x += vm.toNumber(arg(args, 0));
                      b.y += vm.toNumber(arg(args, 1));
                      writeBox(vm, o, b);
                    }
                    return Value();
                  });
  vm.defineMethod(proto, "inflate",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    if (Object* o = self.asObject()) {
                      Box b = readBox(vm, o);
                      double dx = vm.toNumber(arg(args, 0)), dy = vm.toNumber(arg(args, 1));
                      writeBox(vm, o, {b.x - dx, b.y - dy, b.width + 2 * dx, b.height + 2 * dy});
                    }
                    return Value();
                  });
  vm.defineMethod(proto, "contains",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    Object* o = self.asObject();
                    if (!o) return Value();
                    Box b = readBox(vm, o);
                    double x = vm.toNumber(arg(args, 0)), y = vm.toNumber(arg(args, 1));
                    return Value(x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height);
                  });
  vm.defineMethod(
      proto, "equals", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        Object* o = self.asObject();
        Object* other = arg(args, 0).asObject();
        if (!o || !other) return Value(false);
        Box a = readBox(vm, o), b = readBox(vm, other);
        return Value(a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height);
      });
  vm.defineMethod(proto, "clone", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    if (!o) return Value();
    std::vector<Value> fields;
    for (const char* f : kRectangleFields) fields.push_back(vm.get(o, f));
    return vm.construct(vm.get(o, "constructor"), fields);
  });
  vm.defineMethod(proto, "toString", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    if (!o) return Value();
    return Value("(x=" + vm.toString(vm.get(o, "x")) + ", y=" + vm.toString(vm.get(o, "y")) +
                 ", w=" + vm.toString(vm.get(o, "width")) +
                 ", h=" + vm.toString(vm.get(o, "height")) + ")");
  });
}

}  // namespace vantorel::player::avm1
