// Function: the class, call and apply.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

void installFunction(Vm& vm) {
  Object* fp = vm.functionProto;
  // Function() gives a plain object; new Function() an instance of
  // Function (an object that inherits call and apply, not callable itself).
  auto fnCall = [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
    return Value(vm.makeObject());
  };
  auto fnConstruct = [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
    Object* o = vm.makeObject();
    o->setProto(vm.functionProto);
    return Value(o);
  };
  vm.makeClass("Function", fp, fnCall, fnConstruct);
  // Object was made before Function existed.
  if (Object* object = vm.get(vm.global, "Object", false).asObject())
    vm.markAsFunctionInstance(object);
  vm.defineMethod(fp, "call", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Value thisv = arg(args, 0);
    std::vector<Value> rest;
    if (args.size() > 1) rest.assign(args.begin() + 1, args.end());
    if (thisv.isNullish()) thisv = Value(vm.global);
    return vm.call(self, thisv, rest);
  });
  vm.defineMethod(fp, "apply", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Value thisv = arg(args, 0);
    std::vector<Value> rest;
    if (Object* a = arg(args, 1).asObject()) rest = vm.arrayItems(a);
    if (thisv.isNullish()) thisv = Value(vm.global);
    return vm.call(self, thisv, rest);
  });
}

}  // namespace vantorel::player::avm1
