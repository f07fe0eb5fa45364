// Classes for facilities this player has no use for or no access to:
// cameras, microphones, printing, streams, sockets, local connections,
// accessibility aids. They exist so that movies can test for them and
// build on them; where a facility is asked for, the answer is the one a
// player gives when it is absent or refused.

#include "player/avm1/vm.h"

namespace vantorel::player::avm1 {

namespace {

Value arg(const std::vector<Value>& a, size_t i) {
  return i < a.size() ? a[i] : Value();
}

NativeFn constant(Value v) {
  return [v](Vm&, const Value&, std::vector<Value>&) -> Value { return v; };
}

// A class whose constructor keeps nothing; methods are added by the caller.
Object* plainClass(Vm& vm, Object* home, const std::string& name) {
  Object* proto = vm.makeObject();
  Function* ctor = vm.makeClass(name, proto, constant(Value()), nullptr, false);
  vm.put(home, name, Value(ctor), kDontEnum);
  return ctor;
}

// No device of this kind: get() finds none and the list of names is empty.
void deviceClass(Vm& vm, const std::string& name) {
  Object* ctor = plainClass(vm, vm.global, name);
  vm.defineMethod(ctor, "get", constant(Value::null()));
  vm.put(ctor, "names", Value(vm.makeArray()), kDontEnum);
}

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

}  // namespace

void installFacilities(Vm& vm) {
  // Screen readers are never attached.
  Object* accessibility = vm.makeObject();
  vm.put(vm.global, "Accessibility", Value(accessibility), kDontEnum);
  vm.defineMethod(accessibility, "isActive", constant(Value(false)));
  vm.defineMethod(accessibility, "updateProperties", constant(Value()));
  vm.defineMethod(accessibility, "sendEvent", constant(Value()));

  deviceClass(vm, "Camera");
  deviceClass(vm, "Microphone");

  installContextMenu(vm);

  // Printing: there is no printer to start a job on. Classes made in full
  // elsewhere are kept.
  if (!vm.hasOwn(vm.global, "PrintJob")) {
    Object* printJob = plainClass(vm, vm.global, "PrintJob");
    Object* printProto = vm.get(printJob, "prototype").asObject();
    vm.defineMethod(printProto, "start", constant(Value(false)));
    vm.defineMethod(printProto, "addPage", constant(Value(false)));
    vm.defineMethod(printProto, "send", constant(Value()));
  }

  for (const char* name :
       {"LocalConnection", "NetConnection", "NetStream", "Video", "TextSnapshot", "XMLSocket"})
    if (!vm.hasOwn(vm.global, name)) plainClass(vm, vm.global, name);
  // Video objects show no stream here: attaching one and clearing the
  // picture leave them as they are.
  if (Object* video = vm.get(vm.global, "Video").asObject()) {
    Object* proto = vm.get(video, "prototype").asObject();
    if (proto && !vm.hasOwn(proto, "attachVideo")) {
      vm.defineMethod(proto, "attachVideo", constant(Value()));
      vm.defineMethod(proto, "clear", constant(Value()));
    }
  }

  if (Object* textField = vm.get(vm.global, "TextField").asObject()) {
    if (!vm.hasOwn(textField, "StyleSheet")) plainClass(vm, textField, "StyleSheet");
  }
}

}  // namespace vantorel::player::avm1
