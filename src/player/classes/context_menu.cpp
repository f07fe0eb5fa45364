// ContextMenu and ContextMenuItem: menus a movie builds; the player's own
// menu shows them.

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

void installContextMenu(Vm& vm) {
  static const char* const kBuiltIns[] = {"forward_back", "loop",   "play", "print",
                                          "quality",      "rewind", "save", "zoom"};
  Object* proto = vm.makeObject();
  vm.makeClass("ContextMenu", proto, [](Vm& vm, const Value& self, std::vector<Value>& args) {
    Object* o = self.asObject();
    if (!o) return Value();
    vm.set(o, "onSelect", arg(args, 0));
    vm.set(o, "customItems", Value(vm.makeArray()));
    Object* builtIns = vm.makeObject();
    for (const char* n : kBuiltIns) vm.set(builtIns, n, Value(true));
    vm.set(o, "builtInItems", Value(builtIns));
    return Value();
  });
  vm.defineMethod(proto, "hideBuiltInItems", [](Vm& vm, const Value& self, std::vector<Value>&) {
    Object* o = self.asObject();
    Object* builtIns = o ? vm.get(o, "builtInItems").asObject() : nullptr;
    if (builtIns)
      for (const char* n : kBuiltIns) vm.set(builtIns, n, Value(false));
    return Value();
  });
  vm.defineMethod(proto, "copy", [](Vm& vm, const Value& self, std::vector<Value>&) {
    Object* o = self.asObject();
    if (!o) return Value();
    Value copy = vm.construct(vm.get(vm.global, "ContextMenu"), {vm.get(o, "onSelect")});
    Object* c = copy.asObject();
    if (!c) return copy;
    if (Object* from = vm.get(o, "builtInItems").asObject()) {
      Object* to = vm.get(c, "builtInItems").asObject();
      for (const char* n : kBuiltIns)
        if (to) vm.set(to, n, vm.get(from, n));
    }
    if (Object* items = vm.get(o, "customItems").asObject()) {
      std::vector<Value> copies;
      for (auto& item : vm.arrayItems(items)) copies.push_back(vm.callMethod(item, "copy", {}));
      vm.set(c, "customItems", Value(vm.makeArray(copies)));
    }
    return copy;
  });

  Object* itemProto = vm.makeObject();
  vm.makeClass("ContextMenuItem", itemProto,
               [](Vm& vm, const Value& self, std::vector<Value>& args) {
                 Object* o = self.asObject();
                 if (!o) return Value();
                 vm.set(o, "caption", arg(args, 0));
                 vm.set(o, "onSelect", arg(args, 1));
                 vm.set(o, "separatorBefore", Value(vm.toBoolean(arg(args, 2))));
                 vm.set(o, "enabled", Value(args.size() < 4 || vm.toBoolean(args[3])));
                 vm.set(o, "visible", Value(args.size() < 5 || vm.toBoolean(args[4])));
                 return Value();
               });
  vm.defineMethod(itemProto, "copy", [](Vm& vm, const Value& self, std::vector<Value>&) {
    Object* o = self.asObject();
    if (!o) return Value();
    return vm.construct(vm.get(vm.global, "ContextMenuItem"),
                        {vm.get(o, "caption"), vm.get(o, "onSelect"), vm.get(o, "separatorBefore"),
                         vm.get(o, "enabled"), vm.get(o, "visible")});
  });
}

}  // namespace vantorel::player::avm1
