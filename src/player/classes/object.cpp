// Object: the class and Object.prototype's methods (watch, addProperty,
// hasOwnProperty...), and ASSetPropFlags, which works on any object's flags.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

void setPropFlags(Vm& vm, Object* o, const Value& names, int setFlags, int clearFlags) {
  std::vector<std::string> list;
  // Only null means every property; undefined names the property "undefined".
  bool all = names.isNull();
  if (names.isUndefined()) {
    list.push_back("undefined");
  } else if (!all) {
    if (Object* a = names.asObject(); a && a->isArray()) {
      for (auto& v : vm.arrayItems(a)) list.push_back(vm.toString(v));
    } else {
      std::string s = vm.toString(names);
      size_t p = 0;
      while (true) {
        size_t c = s.find(',', p);
        list.push_back(s.substr(p, c == std::string::npos ? std::string::npos : c - p));
        if (c == std::string::npos) break;
        p = c + 1;
      }
    }
  }
  // The player's own version mark is not the movie's to set; clearing the
  // movie's SWF 8 bit (0x1000) lifts it, as it does in the player.
  uint16_t setF = uint16_t(setFlags & ~kFromSwf8), clearF = uint16_t(clearFlags & ~kFromSwf8);
  if (clearFlags & 0x1000) clearF |= kFromSwf8;
  if (all) {
    o->props().forEachMutable(
        [&](const std::string&, Property& p) { p.flags = uint16_t((p.flags & ~clearF) | setF); });
  } else {
    for (auto& n : list) {
      // The prototype link is a protected property of its own once flagged.
      if (vm.nameEquals(n, "__proto__") && o->proto() && !o->props().find(vm.key(n)))
        vm.put(o, "__proto__", Value(o->proto()), kDontEnum | kDontDelete);
      if (Property* p = o->props().find(vm.key(n)))
        p->flags = uint16_t((p->flags & ~clearF) | setF);
    }
  }
}

void installObject(Vm& vm) {
  Object* op = vm.objectProto;
  auto objCall = [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    if (!args.empty()) {
      const Value& v = args[0];
      Object* o = vm.toObject(v);
      // A primitive is wrapped as its class would make it, with the
      // prototype that class holds now.
      const char* cls = v.isString()   ? "String"
                        : v.isNumber() ? "Number"
                        : v.isBool()   ? "Boolean"
                                       : nullptr;
      if (o && cls) {
        if (Object* c = vm.get(vm.global, cls).asObject()) vm.adoptPrototype(o, c);
      }
      if (o) return Value(o);
    }
    return Value(vm.makeObject());
  };
  Function* objCtor = vm.makeClass("Object", op, objCall, objCall);
  // Object.prototype cannot be replaced (ECMA-262 15.2.3.1); the other
  // classes' prototypes can, in this player.
  if (Property* p = objCtor->props().find(vm.key("prototype"))) p->flags |= kReadOnly;
  vm.defineMethod(objCtor, "registerClass",
                  [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
                    if (args.size() < 2) return Value(false);
                    Value reg = vm.get(vm.global, "__vantorelRegisteredClasses");
                    Object* r = reg.asObject();
                    if (!r) {
                      r = vm.makeObject();
                      vm.put(vm.global, "__vantorelRegisteredClasses", Value(r), kDontEnum);
                    }
                    vm.set(r, vm.toString(args[0]), args[1].asObject() ? args[1] : Value::null());
                    return Value(true);
                  });
  vm.defineMethod(op, "toString", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    if (o && o->asFunction()) return Value("[type Function]");
    return Value("[object Object]");
  });
  vm.defineMethod(op, "toLocaleString", [](Vm&, const Value&, std::vector<Value>&) -> Value {
    return Value("[object Object]");
  });
  vm.defineMethod(op, "valueOf", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    if (o && o->hasPrimitive) return o->primitive;
    return self;
  });
  vm.defineMethod(op, "hasOwnProperty",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    Object* o = self.asObject();
                    if (!o || args.empty()) return Value(false);
                    std::string name = vm.toString(args[0]);
                    // Every object with a prototype holds its own __proto__ link.
                    if (name == "__proto__" && o->proto()) return Value(true);
                    return Value(o->props().find(vm.key(name)) != nullptr);
                  });
  vm.defineMethod(op, "isPropertyEnumerable",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    Object* o = self.asObject();
                    if (!o || args.empty()) return Value(false);
                    Property* p = o->props().find(vm.key(vm.toString(args[0])));
                    return Value(p && !(p->flags & kDontEnum));
                  });
  vm.defineMethod(op, "isPrototypeOf",
                  [](Vm&, const Value& self, std::vector<Value>& args) -> Value {
                    Object* o = self.asObject();
                    Object* v = arg(args, 0).asObject();
                    if (!o || !v) return Value(false);
                    int guard = 0;
                    for (Object* p = v->proto(); p && guard < 256; p = p->proto(), ++guard)
                      if (p == o) return Value(true);
                    return Value(false);
                  });
  vm.defineMethod(op, "addProperty",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    Object* o = self.asObject();
                    if (!o || args.size() < 2) return Value(false);
                    std::string name = vm.toString(args[0]);
                    Object* getter = args[1].asObject();
                    if (name.empty() || !getter || !getter->asFunction()) return Value(false);
                    // The setter must be given: a function, or null for none.
                    if (args.size() < 3) return Value(false);
                    Object* setter = args[2].asObject();
                    if (setter && !setter->asFunction()) return Value(false);
                    if (!setter && !args[2].isNull()) return Value(false);
                    Property& p = o->props().insert(vm.key(name), name);
                    p.getter = getter;
                    p.setter = setter;
                    // An array keeps its elements and length apart from the
                    // accessors put over them.
                    if (!o->isArray()) p.value = Value();
                    return Value(true);
                  });
  vm.defineMethod(op, "watch", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Object* o = self.asObject();
    if (!o || args.size() < 2) return Value(false);
    Object* cb = args[1].asObject();
    if (!cb || !cb->asFunction()) return Value(false);
    if (!o->watchers)
      o->watchers = std::make_unique<std::unordered_map<std::string, std::pair<Object*, Value>>>();
    (*o->watchers)[vm.key(vm.toString(args[0]))] = {cb, arg(args, 2)};
    return Value(true);
  });
  vm.defineMethod(op, "unwatch", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Object* o = self.asObject();
    if (!o || !o->watchers || args.empty()) return Value(false);
    return Value(o->watchers->erase(vm.key(vm.toString(args[0]))) > 0);
  });
}

void installPropFlags(Vm& vm) {
  Object* op = vm.objectProto;
  Object* fp = vm.functionProto;
  vm.defineMethod(vm.global, "ASSetPropFlags",
                  [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
                    Object* o = arg(args, 0).asObject();
                    if (!o) return Value();
                    // The flags convert in argument order; valueOf side effects show it.
                    int setFlags = vm.toInt(arg(args, 2));
                    int clearFlags = args.size() > 3 ? vm.toInt(args[3]) : 0;
                    setPropFlags(vm, o, arg(args, 1), setFlags, clearFlags);
                    return Value();
                  });
  setPropFlags(vm, op, Value::null(), kDontEnum, 0);
  setPropFlags(vm, fp, Value::null(), kDontEnum, 0);
}

}  // namespace vantorel::player::avm1
