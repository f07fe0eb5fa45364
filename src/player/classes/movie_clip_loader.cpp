// MovieClipLoader: loads movies into clips and tells its listeners.

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

void installMovieClipLoader(Vm& vm) {
  Broadcaster b = broadcasterFunctions(vm);
  // MovieClipLoader: loads into clips and tells its listeners.
  Object* mclProto = vm.makeObject();
  vm.put(mclProto, "broadcastMessage", Value(b.broadcast), kDontEnum);
  vm.put(mclProto, "addListener", Value(b.add), kDontEnum);
  vm.put(mclProto, "removeListener", Value(b.remove), kDontEnum);
  vm.makeClass("MovieClipLoader", mclProto,
               [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
                 if (Object* o = self.asObject())
                   vm.put(o, "_listeners", Value(vm.makeArray({self})), kDontEnum);
                 return Value();
               });
  vm.defineMethod(
      mclProto, "loadClip", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
        if (args.size() < 2) return Value(false);
        Value t = args[1];
        Object* o = t.asObject();
        DisplayObject* d = o ? o->asDisplayObject() : nullptr;
        std::string url = vm.toString(args[0]);
        if (d && d->parent) {
          vm.host.getUrl(url, d->targetPath(), 0, true, false, d->parent);
        } else if (d) {
          vm.host.getUrl(url, "_level" + std::to_string(d->level), 0, false, false, d);
        } else if (t.isNumber()) {
          vm.host.getUrl(url, "_level" + std::to_string(vm.toInt(t)), 0, false, false, nullptr);
        } else {
          vm.host.getUrl(url, vm.toString(t), 0, true, false, vm.host.root());
        }
        return Value(true);
      });
  vm.defineMethod(mclProto, "unloadClip", constant(Value(true)));
  vm.defineMethod(mclProto, "getProgress", [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
    Object* r = vm.makeObject();
    vm.set(r, "bytesLoaded", Value(0));
    vm.set(r, "bytesTotal", Value(0));
    return Value(r);
  });
}

}  // namespace vantorel::player::avm1
