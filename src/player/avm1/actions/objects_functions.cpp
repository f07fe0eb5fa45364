// Actions on objects and functions: defining and calling functions and
// methods, making objects and arrays, members, enumeration, classes.

#include <memory>

#include "player/avm1/actions/action_run.h"

namespace vantorel::player::avm1 {

namespace {

// Which object along the prototype chain holds a name.
Object* holderOf(Vm& vm, Object* o, const std::string& name) {
  std::string k = vm.key(name);
  int guard = 0;
  for (Object* c = o; c && guard < 256; c = c->proto(), ++guard)
    if (c->props().find(k)) return c;
  return nullptr;
}

// A method written in SWF 6 code, where super follows the object called on
// rather than the prototype that holds the method.
bool swf6Method(const Value& fn) {
  Object* o = fn.asObject();
  Function* f = o ? o->asFunction() : nullptr;
  return f && f->script && f->script->code.version == 6;
}

// A primitive made an object the way these actions do it: through the
// global constructor of that name, whatever the movie has put there.
Value boxThroughGlobal(Vm& vm, const Value& v) {
  const char* ctor = v.isString()   ? "String"
                     : v.isNumber() ? "Number"
                     : v.isBool()   ? "Boolean"
                                    : nullptr;
  if (!ctor) return v.isObject() ? v : Value();
  return vm.construct(vm.get(vm.global, ctor), {v});
}

bool removedClip(Vm& vm, Object* o) {
  DisplayObject* d = o ? o->asDisplayObject() : nullptr;
  if (!d) return false;
  Object* again = vm.live(o);
  return !again || again->asDisplayObject()->removed;
}

// The instanceof action. Primitives are instances of nothing. The class is
// made an object first, and its own stored prototype read (no accessor, no
// version hiding); a primitive there is made an object too, which can match
// nothing; a clip there, or a removed clip on either side, matches nothing.
bool instanceOfAction(Vm& vm, const Value& obj, const Value& ctorValue) {
  if (!obj.isObject()) return false;
  Object* ctor = boxThroughGlobal(vm, ctorValue).asObject();
  if (!ctor) return false;
  Property* p = ctor->props().find(vm.key("prototype"));
  Value proto = p && !p->getter ? p->value : Value();
  if (!proto.isObject()) {
    boxThroughGlobal(vm, proto);
    // The player still walks the object's chain.
    stopIfProtoChainLoops(obj.asObject());
    return false;
  }
  if (proto.asObject()->asDisplayObject()) return false;
  if (removedClip(vm, obj.asObject()) || removedClip(vm, ctor)) return false;
  return vm.instanceOf(obj, ctor);
}

}  // namespace

// DefineFunction, DefineFunction2
ActionRun::Step ActionRun::defineFunction() {
  auto sf = std::make_shared<ScriptFunction>();
  uint32_t p = body;
  sf->name = readStr(p, lim);
  if (p + 2 > lim) return Step::Next;
  uint16_t nparams = uint16_t(data[p] | (data[p + 1] << 8));
  p += 2;
  if (op == ActionCode::DefineFunction2) {
    if (p + 3 > lim) return Step::Next;
    sf->isFunction2 = true;
    sf->registerCount = data[p++];
    sf->flags = uint16_t(data[p] | (data[p + 1] << 8));
    p += 2;
  }
  for (uint16_t i = 0; i < nparams && p < lim; ++i) {
    FunctionParam fp;
    if (op == ActionCode::DefineFunction2) fp.reg = data[p++];
    fp.name = readStr(p, lim);
    sf->params.push_back(fp);
  }
  if (p + 2 > lim) return Step::Next;
  uint32_t size = uint32_t(data[p] | (data[p + 1] << 8));
  uint32_t cb = next;
  uint32_t ce = std::min(cb + size, codeEnd);
  next = ce;
  sf->code = Code{act.code.data, cb, ce, act.version};
  sf->scope = act.scope;
  sf->constants = act.constants;
  sf->baseClip = act.base;
  vm.checkHeap();
  Function* f = vm.heap.make<Function>(vm.functionProto, sf);
  Object* proto = vm.makeObject();
  vm.put(proto, "constructor", Value(f), kDontEnum);
  vm.put(f, "prototype", Value(proto), kDontEnum | kDontDelete);
  vm.markAsFunctionInstance(f);
  if (sf->name.empty()) {
    push(Value(f));
  } else {
    defineLocal(sf->name, Value(f));
  }
  return Step::Next;
}

ActionRun::Step ActionRun::defineFunction2() {
  return defineFunction();
}

// CallFunction
ActionRun::Step ActionRun::callFunction() {
  std::string name = vm.toString(pop());
  std::vector<Value> args = popArgs();
  Object* holder = nullptr;
  Value fn = vm.getVariable(act, name, &holder);
  Value self = holder ? Value(holder) : act.target ? Value(act.target) : Value();
  if (vm.nameEquals(name, "super")) self = act.thisv;
  vm.nextCallSharesStack_ = &act;
  push(vm.call(fn, self, std::move(args)));
  return Step::Next;
}

// CallMethod
ActionRun::Step ActionRun::callMethod() {
  Value nameV = pop();
  Value obj = pop();
  std::vector<Value> args = popArgs();
  std::string name = nameV.isUndefined() ? std::string() : vm.toString(nameV);
  if (name.empty()) {
    push(vm.call(obj, Value(), std::move(args)));
    return Step::Next;
  }
  Value fn;
  Object* home = nullptr;
  Value self = obj;
  if (Object* o = obj.asObject()) {
    if (auto* sup = dynamic_cast<SuperObject*>(o)) {
      self = sup->self;
      Object* start = sup->home ? sup->home->proto() : nullptr;
      fn = start ? vm.get(start, name) : Value();
      home = start ? holderOf(vm, start, name) : nullptr;
      // SWF 6 methods take their super from where the lookup began, not
      // from where the method was found.
      if (swf6Method(fn)) home = start;
    } else {
      fn = vm.get(o, name);
      home = holderOf(vm, o, name);
      // ...and from the prototype of the object called on.
      if (swf6Method(fn)) home = o->proto();
    }
  } else {
    fn = vm.getValue(obj, name);
  }
  if (!fn.asObject() || !fn.asObject()->asFunction()) {
    push(Value());
    return Step::Next;
  }
  vm.nextCallSharesStack_ = &act;
  push(vm.call(fn, self, std::move(args), home));
  return Step::Next;
}

// Return
ActionRun::Step ActionRun::returnAction() {
  act.returnValue = pop();
  return Step::Return;
}

// NewObject
ActionRun::Step ActionRun::newObject() {
  std::string name = vm.toString(pop());
  std::vector<Value> args = popArgs();
  Value ctor = vm.getVariable(act, name);
  push(vm.construct(ctor, std::move(args)));
  return Step::Next;
}

// NewMethod
ActionRun::Step ActionRun::newMethod() {
  Value nameV = pop();
  Value obj = pop();
  std::vector<Value> args = popArgs();
  std::string name = nameV.isUndefined() ? std::string() : vm.toString(nameV);
  Value ctor = name.empty() ? obj : vm.getValue(obj, name);
  push(vm.construct(ctor, std::move(args)));
  return Step::Next;
}

// InitArray
ActionRun::Step ActionRun::initArray() {
  std::vector<Value> items = popArgs();
  push(Value(vm.makeArray(items)));
  return Step::Next;
}

// InitObject
ActionRun::Step ActionRun::initObject() {
  double n = vm.toNumber(pop());
  // A count the stack cannot hold gives undefined and leaves the stack alone.
  if (std::isnan(n)) n = 0;
  if (n < 0 || n * 2 > double(st.size() - stackBase)) {
    push(Value());
    return Step::Next;
  }
  size_t count = size_t(n);
  Object* o = vm.makeObject();
  std::vector<std::pair<std::string, Value>> pairs;
  for (size_t i = 0; i < count; ++i) {
    Value v = pop();
    std::string k = vm.toString(pop());
    pairs.emplace_back(k, v);
  }
  // Properties go in as they come off the stack, last one first.
  for (auto& [k, v] : pairs) vm.set(o, k, v);
  push(Value(o));
  return Step::Next;
}

// Enumerate, Enumerate2
ActionRun::Step ActionRun::enumerateAction() {
  Value v = pop();
  Object* o;
  if (op == ActionCode::Enumerate) {
    Value ov = vm.getVariable(act, vm.toString(v));
    o = ov.asObject();
  } else {
    o = v.asObject();
  }
  push(Value());  // the end marker loops test for
  if (o) {
    auto names = vm.enumerate(o);
    for (auto it = names.rbegin(); it != names.rend(); ++it) push(Value(*it));
  }
  return Step::Next;
}

ActionRun::Step ActionRun::enumerate2() {
  return enumerateAction();
}

// GetMember
ActionRun::Step ActionRun::getMember() {
  Value nameV = pop();
  Value obj = pop();
  std::string name = vm.toString(nameV);
  push(vm.getValue(obj, name));
  return Step::Next;
}

// SetMember
ActionRun::Step ActionRun::setMember() {
  Value v = pop();
  Value nameV = pop();
  Value obj = pop();
  if (Object* o = obj.asObject()) vm.set(o, vm.toString(nameV), v);
  return Step::Next;
}

// InstanceOf
ActionRun::Step ActionRun::instanceOfOp() {
  Value ctor = pop();
  Value obj = pop();
  push(Value(instanceOfAction(vm, obj, ctor)));
  return Step::Next;
}

// Extends
ActionRun::Step ActionRun::extends() {
  Value superclass = pop();
  Value subclass = pop();
  Object* sup = superclass.asObject();
  Object* sub = subclass.asObject();
  if (sup && sub) {
    Object* proto = vm.makeObject();
    proto->setProto(vm.get(sup, "prototype").asObject());
    // The new prototype names the superclass as its __constructor__ only
    // (what super() calls); it has no constructor property of its own.
    vm.put(proto, "__constructor__", superclass, kDontEnum);
    vm.set(sub, "prototype", Value(proto));
  }
  return Step::Next;
}

// CastOp
ActionRun::Step ActionRun::castOp() {
  Value obj = pop();
  Value ctor = pop();
  // A primitive is made an object, which the cast then does not use.
  if (!obj.isObject()) {
    boxThroughGlobal(vm, obj);
    push(Value::null());
    return Step::Next;
  }
  push(instanceOfAction(vm, obj, ctor) ? obj : Value::null());
  return Step::Next;
}

// ImplementsOp
ActionRun::Step ActionRun::implementsOp() {
  Value ctor = pop();
  std::vector<Value> ifaces = popArgs();
  if (Object* c = ctor.asObject()) {
    Object* proto = vm.get(c, "prototype").asObject();
    if (proto) {
      proto->interfaces.clear();
      for (auto& i : ifaces)
        if (i.asObject()) proto->interfaces.push_back(i.asObject());
    }
  }
  return Step::Next;
}

}  // namespace vantorel::player::avm1
