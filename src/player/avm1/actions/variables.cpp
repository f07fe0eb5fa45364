// Actions on variables and paths: reading, writing, declaring and deleting
// variables, and a clip's target path.

#include "player/avm1/actions/action_run.h"

namespace vantorel::player::avm1 {

// GetVariable
ActionRun::Step ActionRun::getVariable() {
  std::string name = vm.toString(pop());
  push(vm.getVariable(act, name));
  return Step::Next;
}

// SetVariable
ActionRun::Step ActionRun::setVariable() {
  Value v = pop();
  std::string name = vm.toString(pop());
  vm.setVariable(act, name, v);
  return Step::Next;
}

// DefineLocal
ActionRun::Step ActionRun::defineLocalAction() {
  Value v = pop();
  std::string name = vm.toString(pop());
  declareLocal(name, v);
  return Step::Next;
}

// DefineLocal2
ActionRun::Step ActionRun::defineLocal2() {
  std::string name = vm.toString(pop());
  Object* scopeObj = act.locals ? act.locals : act.target;
  if (scopeObj && !vm.hasOwn(scopeObj, name)) declareLocal(name, Value());
  return Step::Next;
}

// Delete
ActionRun::Step ActionRun::deleteAction() {
  // Without an object to delete from (undefined or null), SWF 5 and 6
  // read the name as a variable's, as Delete2 does.
  std::string name = vm.toString(pop());
  Value o = pop();
  // SWF 7 and later delete nothing then, nor from a primitive.
  bool done = false;
  if (o.isObject()) {
    done = vm.remove(o.asObject(), name);
  } else if (o.isNullish()) {
    done = vm.version < 7 && vm.deleteVariable(act, name);
  }
  push(Value(done));
  return Step::Next;
}

// Delete2
ActionRun::Step ActionRun::delete2() {
  push(Value(vm.deleteVariable(act, vm.toString(pop()))));
  return Step::Next;
}

// TargetPath
ActionRun::Step ActionRun::targetPathAction() {
  Value v = pop();
  Object* o = v.asObject();
  if (o && o->asDisplayObject()) {
    push(Value(o->asDisplayObject()->targetPath()));
  } else {
    push(Value());
  }
  return Step::Next;
}

}  // namespace vantorel::player::avm1
