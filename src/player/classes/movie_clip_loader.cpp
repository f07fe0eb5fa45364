// MovieClipLoader: loads movies into clips and levels and tells its
// listeners how the load goes (see Stage::loadMovie for when).

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

void installMovieClipLoader(Vm& vm) {
  Broadcaster b = broadcasterFunctions(vm);
  Object* mclProto = vm.makeObject();
  vm.put(mclProto, "broadcastMessage", Value(b.broadcast), kDontEnum);
  vm.put(mclProto, "addListener", Value(b.add), kDontEnum);
  vm.put(mclProto, "removeListener", Value(b.remove), kDontEnum);
  // The loader hears its own events first: it is its first listener.
  vm.makeClass("MovieClipLoader", mclProto,
               [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
                 if (Object* o = self.asObject())
                   vm.put(o, "_listeners", Value(vm.makeArray({self})), kDontEnum);
                 return Value();
               });
  // loadClip(url, target): target is a clip, a path from the root, a level
  // number or "_levelN". False when there is no address or no such clip.
  vm.defineMethod(mclProto, "loadClip",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    Object* loader = self.asObject();
                    if (!loader || args.size() < 2 || args[0].isUndefined() || args[0].isNull())
                      return Value(false);
                    int level = -1;
                    DisplayObject* d = stageOf(vm).loadTarget(args[1], level);
                    if (!d && level < 0) return Value(false);
                    MovieClip* into = d && d->parent ? d->asMovieClip() : nullptr;
                    stageOf(vm).loadMovie(vm.toString(args[0]), into, level, loader);
                    return Value(true);
                  });
  // unloadClip(target): empties the clip or unloads the level, between
  // frames; false when there is no such clip, nothing without a target.
  vm.defineMethod(mclProto, "unloadClip",
                  [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
                    if (args.empty()) return Value();
                    int level = -1;
                    DisplayObject* d = stageOf(vm).loadTarget(arg(args, 0), level);
                    if (!d) return Value(false);
                    MovieClip* into = d->parent ? d->asMovieClip() : nullptr;
                    stageOf(vm).unloadMovie(into, level);
                    return Value(true);
                  });
  // getProgress(target): a plain record, without a prototype, of the
  // bytes of the target's movie.
  vm.defineMethod(mclProto, "getProgress",
                  [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
                    if (args.empty()) return Value();
                    int level = -1;
                    DisplayObject* d = stageOf(vm).loadTarget(arg(args, 0), level);
                    if (!d) return Value();
                    Object* r = vm.makeObject();
                    r->setProto(nullptr);
                    double bytes = d->movie ? double(d->movie->declaredLength) : 0;
                    vm.set(r, "bytesLoaded", Value(bytes));
                    vm.set(r, "bytesTotal", Value(bytes));
                    return Value(r);
                  });
}

}  // namespace vantorel::player::avm1
