// AsBroadcaster: listener lists through the lists' own methods, and the
// broadcaster objects of the player (Key, Mouse, Stage, Selection...).

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

void installAsBroadcaster(Vm& vm) {
  // A constructor in name only: movies use its static methods.
  Object* ab = vm.makeClass("AsBroadcaster", vm.makeObject(), constant(Value()));
  Broadcaster b;
  // The list is worked on through its own methods (push, splice) and
  // addListener goes through the object's removeListener, so a listener is
  // never listed twice and movies that replace those methods see them used.
  b.add = vm.defineMethod(ab, "addListener",
                          [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                            Value l = arg(args, 0);
                            if (!self.isObject()) return Value(true);
                            vm.callMethod(self, "removeListener", {l});
                            Value list = vm.getValue(self, "_listeners");
                            if (list.isObject()) vm.callMethod(list, "push", {l});
                            return Value(true);
                          });
  b.remove = vm.defineMethod(ab, "removeListener",
                             [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                               Object* o = self.asObject();
                               Value list = o ? vm.get(o, "_listeners") : Value();
                               if (!list.isObject()) return Value(false);
                               auto items = vm.arrayItems(list.asObject());
                               Value l = arg(args, 0);
                               for (size_t i = 0; i < items.size(); ++i) {
                                 if (!vm.looseEquals(items[i], l)) continue;
                                 vm.callMethod(list, "splice", {Value(double(i)), Value(1)});
                                 return Value(true);
                               }
                               return Value(false);
                             });
  b.broadcast = vm.defineMethod(ab, "broadcastMessage",
                                [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                                  Object* o = self.asObject();
                                  Object* list = o ? vm.get(o, "_listeners").asObject() : nullptr;
                                  if (!list || args.empty()) return Value();
                                  std::string name = vm.toString(args[0]);
                                  std::vector<Value> rest(args.begin() + 1, args.end());
                                  auto items = vm.arrayItems(list);
                                  for (auto& l : items) vm.callMethod(l, name, rest);
                                  return items.empty() ? Value() : Value(true);
                                });
  vm.defineMethod(ab, "initialize", [b](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    Object* o = arg(args, 0).asObject();
    if (!o) return Value();
    vm.put(o, "broadcastMessage", Value(b.broadcast), kDontEnum);
    vm.put(o, "addListener", Value(b.add), kDontEnum);
    vm.put(o, "removeListener", Value(b.remove), kDontEnum);
    vm.put(o, "_listeners", Value(vm.makeArray()), kDontEnum);
    return Value();
  });
}

Object* makeBroadcaster(Vm& vm, const std::string& globalName) {
  Broadcaster b = broadcasterFunctions(vm);
  Object* o = vm.makeObject();
  vm.put(o, "broadcastMessage", Value(b.broadcast), kDontEnum);
  vm.put(o, "addListener", Value(b.add), kDontEnum);
  vm.put(o, "removeListener", Value(b.remove), kDontEnum);
  vm.put(o, "_listeners", Value(vm.makeArray()), kDontEnum);
  if (!globalName.empty()) vm.put(vm.global, globalName, Value(o), kDontEnum);
  return o;
}

Broadcaster broadcasterFunctions(Vm& vm) {
  // Read from AsBroadcaster as installed: classes set up after it share
  // its functions, whatever a movie does to it later.
  Broadcaster b{};
  Object* ab = vm.global->props().find(vm.key("AsBroadcaster"))->value.asObject();
  auto own = [&](const char* name) {
    Property* p = ab->props().find(vm.key(name));
    return p ? static_cast<Function*>(p->value.asObject()) : nullptr;
  };
  b.add = own("addListener");
  b.remove = own("removeListener");
  b.broadcast = own("broadcastMessage");
  return b;
}

}  // namespace vantorel::player::avm1
