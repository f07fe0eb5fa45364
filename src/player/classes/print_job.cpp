// PrintJob: the engine has no printer, so a job never starts; the page
// properties read as zero until one would.

#include "player/avm1/vm.h"
#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

void installPrintJob(Vm& vm) {
  Object* proto = vm.makeObject();
  vm.makeClass("PrintJob", proto, [](Vm&, const Value&, std::vector<Value>&) { return Value(); });
  auto refuse = [](Vm&, const Value&, std::vector<Value>&) { return Value(false); };
  vm.defineMethod(proto, "start", refuse);
  vm.defineMethod(proto, "addPage", refuse);
  vm.defineMethod(proto, "send", [](Vm&, const Value&, std::vector<Value>&) { return Value(); });
  // Read-only sizes; scripts list them, newest first, from orientation on.
  for (const char* name : {"paperHeight", "paperWidth", "pageHeight", "pageWidth", "orientation"}) {
    Property& p = proto->props().insert(vm.key(name), name);
    p.getter = vm.makeFunction([](Vm&, const Value&, std::vector<Value>&) { return Value(0); });
    p.flags = kDontDelete;
  }
}

}  // namespace vantorel::player::avm1
