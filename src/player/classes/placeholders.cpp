// Classes present with nothing behind them on this player: cameras,
// microphones, connections, video streams and sockets; their
// objects can be made and do nothing.

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

namespace {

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

}  // namespace

void installDevices(Vm& vm) {
  deviceClass(vm, "Camera");
  deviceClass(vm, "Microphone");
}

void installPlaceholders(Vm& vm) {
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
}

}  // namespace vantorel::player::avm1
