// Calls, construction and the action interpreter's loop, which dispatches
// each action by its code to its function (see actions/).

#include <algorithm>
#include <cmath>
#include <utility>

#include "player/avm1/actions/action_run.h"

namespace vantorel::player::avm1 {

// ---- calls ----------------------------------------------------------------

Value Vm::call(const Value& fnv, const Value& thisArg, std::vector<Value> args, Object* home) {
  // Only the call construct() makes is a construction.
  bool constructing = std::exchange(nextCallConstructs_, false);
  Activation* caller = std::exchange(nextCallSharesStack_, nullptr);
  Object* fo = fnv.asObject();
  if (!fo) return Value();
  Value thisv = thisArg;
  // super(...) runs the parent constructor on the same object; a super
  // whose constructor is another super is followed, as one call.
  for (int hops = 0; auto* sup = dynamic_cast<SuperObject*>(fo); ++hops) {
    Object* h = sup->home;
    Value ctor = h ? get(h, "__constructor__") : Value();
    if (!ctor.asObject() || hops >= maxCallDepth) return Value();
    home = get(ctor.asObject(), "prototype").asObject();
    thisv = sup->self;
    fo = ctor.asObject();
  }
  Function* f = fo->asFunction();
  if (!f) return Value();
  if (callDepth >= maxCallDepth) {
    // As in the player, the action list ends here; the movie plays on.
    throw ScriptAbort{std::to_string(maxCallDepth) +
                      " levels of recursion were exceeded in one action list; this is probably "
                      "an infinite loop. The rest of the action list was skipped."};
  }
  StackAnchor anchor(*this);
  checkNativeStack();
  DepthGuard guard(callDepth);
  if (f->native) return f->native(*this, thisv, args);
  if (!f->script) return Value();
  const ScriptFunction& s = *f->script;
  checkHeap();
  // A script function always sees an object as this: a string, number or
  // boolean it is called on is wrapped, in a new object for each call.
  if (thisv.isString() || thisv.isNumber() || thisv.isBool()) thisv = Value(toObject(thisv));
  Activation act;
  act.code = s.code;
  act.version = s.code.version;
  act.constants = s.constants ? s.constants : currentConstants;
  Object* locals = heap.make<Object>(nullptr);
  act.locals = locals;
  act.thisv = thisv;
  act.callee = f;
  act.constructing = constructing;
  auto* baseClip = s.baseClip ? s.baseClip->asDisplayObject() : nullptr;
  if (baseClip && baseClip->removed) {
    // The defining clip is gone: a clip placed again at its path takes its
    // place; failing that, the clip called on, else the root.
    Object* again = live(baseClip);
    auto* d = thisv.asObject() ? thisv.asObject()->asDisplayObject() : nullptr;
    DisplayObject* placed = again ? again->asDisplayObject() : nullptr;
    if (placed && placed != baseClip && !placed->removed) d = placed;
    baseClip = d ? d : host.root();
  }
  if (s.code.version >= 6) {
    act.scope = std::make_shared<Scope>(Scope{ScopeKind::Local, locals, s.scope});
  } else {
    // SWF 5 functions close over nothing: they see the clip they are
    // called on (or the one they came from) and the globals.
    if (auto* d = thisv.asObject() ? thisv.asObject()->asDisplayObject() : nullptr) baseClip = d;
    auto globalScope = std::make_shared<Scope>(Scope{ScopeKind::Global, global, nullptr});
    auto targetScope = std::make_shared<Scope>(Scope{
        ScopeKind::Target, baseClip ? static_cast<Object*>(baseClip) : host.root(), globalScope});
    act.scope = std::make_shared<Scope>(Scope{ScopeKind::Local, locals, targetScope});
  }
  act.base = baseClip;
  act.target = baseClip;
  if (!act.target) act.target = host.root();
  Object* argsObj = makeArray(args);
  put(argsObj, "callee", Value(f), kDontEnum);
  put(argsObj, "caller", currentCallee ? Value(currentCallee) : Value::null(), kDontEnum);
  Object* superObj = nullptr;
  // super came with SWF 6: a function of an older movie has none.
  if (thisv.asObject() && act.version >= 6) {
    Object* h = home ? home : thisv.asObject()->proto();
    superObj = heap.make<SuperObject>(thisv, h);
  }
  if (!s.isFunction2) {
    put(locals, "arguments", Value(argsObj));
    if (superObj) put(locals, "super", Value(superObj));
    for (size_t i = 0; i < s.params.size(); ++i)
      put(locals, s.params[i].name, i < args.size() ? args[i] : Value());
  } else {
    act.hasLocalRegisters = true;
    act.localRegisters.assign(std::max<size_t>(s.registerCount, 1), Value());
    size_t r = 1;
    auto preload = [&](const Value& v) {
      if (r < act.localRegisters.size()) act.localRegisters[r] = v;
      ++r;
    };
    uint16_t fl = s.flags;
    // A value both preloaded and suppressed is not made: its register
    // stays undefined (still counted for the registers after it).
    if (fl & 0x01) preload(fl & 0x02 ? Value() : thisv);
    if (fl & 0x04) {
      preload(fl & 0x08 ? Value() : Value(argsObj));
    } else if (!(fl & 0x08)) {
      put(locals, "arguments", Value(argsObj));
    }
    if (fl & 0x10) {
      preload(superObj && !(fl & 0x20) ? Value(superObj) : Value());
    } else if (!(fl & 0x20) && superObj) {
      put(locals, "super", Value(superObj));
    }
    if (fl & 0x40) preload(baseClip ? Value(baseClip->rootClip()) : Value(host.root()));
    if (fl & 0x80) preload(baseClip && baseClip->parent ? Value(baseClip->parent) : Value());
    if (fl & 0x100) preload(Value(global));
    for (size_t i = 0; i < s.params.size(); ++i) {
      Value a = i < args.size() ? args[i] : Value();
      uint8_t reg = s.params[i].reg;
      if (reg != 0 && reg < act.localRegisters.size()) {
        act.localRegisters[reg] = a;
      } else if (reg == 0) {
        put(locals, s.params[i].name, a);
      }
    }
  }
  // With this in a register (or suppressed) the name finds the timeline.
  if (s.isFunction2 && (s.flags & 0x03)) act.thisSuppressed = true;
  Function* savedCallee = currentCallee;
  currentCallee = f;
  struct RestoreCallee {
    Vm& vm;
    Function* f;
    ~RestoreCallee() { vm.currentCallee = f; }
  } restoreCallee{*this, savedCallee};
  struct ShareStack {
    Activation* caller;
    Activation& act;
    ~ShareStack() {
      if (caller) caller->stack = std::move(act.stack);
    }
  } shareStack{caller, act};
  if (caller) {
    act.stack = std::move(caller->stack);
    act.stackBase = act.stack.size();
  }
  execute(act);
  return act.returnValue;
}

void Vm::markConstructed(Object* obj, Function* f) {
  // __constructor__ (what super() calls) came with SWF 6.
  if (version >= 6) put(obj, "__constructor__", Value(f), kDontEnum);
  if (version < 7) put(obj, "constructor", Value(f), kDontEnum);
}

Value Vm::construct(const Value& ctorv, std::vector<Value> args) {
  Object* co = ctorv.asObject();
  Function* f = co ? co->asFunction() : nullptr;
  if (!f) return Value();
  if (f->nativeConstruct) {
    if (callDepth >= maxCallDepth) return Value();
    DepthGuard guard(callDepth);
    Value r = f->nativeConstruct(*this, Value(), args);
    // An instance of this very class (its prototype's constructor is this
    // function) takes the prototype the class holds now, which a movie may
    // have replaced; anything else made or handed back (new Object("s")
    // gives a String) stays as it is.
    Object* made = r.asObject();
    Object* builtin = made ? made->proto() : nullptr;
    Property* owner = builtin ? builtin->props().find(key("constructor")) : nullptr;
    if (owner && owner->value.asObject() == f) {
      adoptPrototype(made, f);
      markConstructed(made, f);
    }
    return r;
  }
  Object* obj = makeObject();
  adoptPrototype(obj, f);
  Object* proto = obj->proto();
  markConstructed(obj, f);
  nextCallConstructs_ = true;
  Value r = call(Value(f), Value(obj), std::move(args), proto);
  nextCallConstructs_ = false;
  if (f->native && r.isObject()) return r;
  return Value(obj);
}

void Vm::runCode(const Code& code, DisplayObject* clip) {
  if (!clip) return;
  Activation act;
  act.code = code;
  act.version = code.version;
  act.constants = currentConstants;
  act.scope = std::make_shared<Scope>(Scope{
      ScopeKind::Target, clip, std::make_shared<Scope>(Scope{ScopeKind::Global, global, nullptr})});
  act.thisv = Value(clip);
  act.target = act.base = clip;
  act.movieActions = true;
  // What the lists before left on the stack is there for this one.
  act.stack = std::move(sharedStack_);
  struct GiveBack {
    Vm& vm;
    Activation& act;
    ~GiveBack() {
      // A list may leave values behind; a runaway one is not kept whole.
      if (act.stack.size() > 4096) act.stack.erase(act.stack.begin(), act.stack.end() - 4096);
      vm.sharedStack_ = std::move(act.stack);
    }
  } giveBack{*this, act};
  execute(act);
}

void Vm::execute(Activation& act) {
  StackAnchor anchor(*this);
  checkNativeStack();
  enterScript();
  int savedVersion = version;
  version = act.version;
  Activation* savedActivation = currentActivation;
  currentActivation = &act;
  struct Restore {
    Vm& vm;
    int v;
    Activation* a;
    ~Restore() {
      vm.version = v;
      vm.currentActivation = a;
      vm.leaveScript();
    }
  } restore{*this, savedVersion, savedActivation};
  uint32_t pc = act.code.begin;
  run(act, act.code.begin, act.code.end, pc);
}

// SWF 5 compares objects by their primitive values, and a function,
// which inherits no valueOf there, has the value undefined. Kept out of
// line: the common comparisons never come here.
[[gnu::noinline, gnu::cold]] static bool swf5ObjectEquals(Vm& vm, const Value& x,
                                                          const Value& y) {
  Value px = vm.toPrimitive(x), py = vm.toPrimitive(y);
  if (px.isObject() && py.isObject()) return px.asObject() == py.asObject();
  // A valueOf that gives an object leaves nothing to compare with.
  if (px.isObject() || py.isObject()) return false;
  return vm.looseEquals(px, py);
}

// The == of the actions (ECMA-262 11.9.3, with the player's NaN == NaN).
bool Vm::looseEquals(const Value& x, const Value& y) {
  if (version < 6 && (x.isObject() || y.isObject())) return swf5ObjectEquals(*this, x, y);
  if (x.type() == y.type()) {
    switch (x.type()) {
      case Type::Undefined:
      case Type::Null:
        return true;
      case Type::Number:
        // The player counts NaN equal to NaN.
        return x.asNumber() == y.asNumber() ||
               (std::isnan(x.asNumber()) && std::isnan(y.asNumber()));
      case Type::String:
        return x.asString() == y.asString();
      case Type::Boolean:
        return x.asBool() == y.asBool();
      case Type::Object:
        return x.asObject() == y.asObject();
    }
  }
  if (x.isNullish() && y.isNullish()) return true;
  if (x.isObject() || y.isObject()) {
    // An object without valueOf turns into undefined.
    const Value& o = x.isObject() ? x : y;
    const Value& other = x.isObject() ? y : x;
    if (other.isNullish()) {
      Value p = toPrimitive(o);
      return p.isNullish();
    }
  }
  if (x.isNullish() || y.isNullish()) return false;
  if (x.isNumber() && y.isString()) return x.asNumber() == toNumber(y);
  if (x.isString() && y.isNumber()) return toNumber(x) == y.asNumber();
  if (x.isBool()) return looseEquals(Value(x.asBool() ? 1.0 : 0.0), y);
  if (y.isBool()) return looseEquals(x, Value(y.asBool() ? 1.0 : 0.0));
  if ((x.isNumber() || x.isString()) && y.isObject()) {
    Value p = toPrimitive(y);
    return p.isObject() ? false : looseEquals(x, p);
  }
  if (x.isObject() && (y.isNumber() || y.isString())) {
    Value p = toPrimitive(x);
    return p.isObject() ? false : looseEquals(p, y);
  }
  return false;
}
// ---- the interpreter loop ---------------------------------------------------

Vm::Flow Vm::run(Activation& act, uint32_t begin, uint32_t end, uint32_t& pc) {
  // An error left over from a conversion outside any script belongs to no one.
  if (callDepth == 0) deferredThrow.reset();
  const std::vector<uint8_t>& bytes = *act.code.data;
  const uint8_t* data = bytes.data();
  // A movie's list, run as a whole, may jump anywhere in the movie's bytes;
  // running on past its own end still ends it (an End action ends any).
  const bool anywhere = act.movieActions && begin == act.code.begin && end == act.code.end;
  const uint32_t codeEnd =
      anywhere ? uint32_t(bytes.size()) : std::min<uint32_t>(act.code.end, uint32_t(bytes.size()));
  const uint32_t listEnd = std::min(end, codeEnd);
  if (anywhere) {
    begin = 0;
    end = codeEnd;
  }
  if (end > codeEnd) end = codeEnd;
  ActionRun r(*this, act, end, codeEnd);

  while (pc >= begin && pc < end && !(anywhere && pc == listEnd)) {
    if ((++instructionCount & 0x3ff) == 0 && std::chrono::steady_clock::now() > deadline) {
      throw ScriptAbort{"A script in this movie ran longer than the player allows and was stopped"};
    }
    ++totalInstructions;
    uint8_t op = data[pc];
    uint32_t body = pc + 1;
    uint32_t len = 0;
    if (hasBody(op)) {
      if (pc + 3 > codeEnd) return Flow::Normal;
      len = uint32_t(data[pc + 1] | (data[pc + 2] << 8));
      body = pc + 3;
      if (body + len > codeEnd) return Flow::Normal;
    }
    r.op = ActionCode(op);
    r.body = body;
    r.len = len;
    r.next = r.lim = body + len;
    ActionRun::Step step = ActionRun::Step::Next;
    switch (r.op) {
#define VANTOREL_ACTION_CASE(name, code, handler) \
  case ActionCode::name:                          \
    step = r.handler();                           \
    break;
      VANTOREL_ACTION_CODES(VANTOREL_ACTION_CASE)
#undef VANTOREL_ACTION_CASE
      default:
        // Unknown actions are skipped by their length, as the player does.
        break;
    }
    if (step == ActionRun::Step::End) {
      pc = end;
      return Flow::Normal;
    }
    if (step == ActionRun::Step::Return) return Flow::Return;
    if (deferredThrow) {
      // A conversion failed inside this action; the action finished with a
      // fallback value and the error goes on from here.
      Value v = std::move(*deferredThrow);
      deferredThrow.reset();
      throw ScriptThrow{v};
    }
    pc = r.next;
  }
  return Flow::Normal;
}

// ---- what the actions share ----------------------------------------------------

std::vector<Value> ActionRun::popArgs() {
  double n = vm.toNumber(pop());
  // A count beyond the stack takes what is there.
  size_t count = n > 0 ? size_t(std::min(n, double(st.size() - stackBase))) : 0;
  std::vector<Value> args;
  args.reserve(count);
  for (size_t i = 0; i < count; ++i) args.push_back(pop());
  return args;
}

void ActionRun::defineLocal(const std::string& name, const Value& v) {
  if (act.locals) {
    vm.set(act.locals, name, v);
  } else if (act.target) {
    vm.set(act.target, name, v);
  }
}

// A function's var declarations cannot be deleted (ECMA-262 10.1.3);
// a timeline's variables are its clip's properties and can.
void ActionRun::declareLocal(const std::string& name, const Value& v) {
  defineLocal(name, v);
  if (!act.locals) return;
  if (Property* p = act.locals->props().find(vm.key(name))) p->flags |= kDontDelete;
}

// Resolves a frame given as number or "target:frame"/label text.
void ActionRun::frameTarget(const Value& fvIn, MovieClip*& clip, int& frame) {
  clip = targetClip();
  frame = -1;
  Value fv = fvIn.isObject() ? Value(vm.toString(fvIn)) : fvIn;
  if (fv.isString()) {
    std::string s = fv.asString();
    // "target:frame" or "target.frame", split as a variable path is. A
    // colon always ends a path; a dot with no clip before it is part of a
    // label of the target ("4.8").
    size_t split = s.find_last_of(":.");
    if (split != std::string::npos) {
      Object* o = vm.resolveTargetPath(&act, act.target, s.substr(0, split));
      MovieClip* there = o && o->asDisplayObject() ? o->asDisplayObject()->asMovieClip() : nullptr;
      if (there) {
        clip = there;
        s = s.substr(split + 1);
      } else if (s[split] == ':') {
        return;
      }
    }
    if (!clip) return;
    double n = stringToNumber(s, 6);
    if (!std::isnan(n) && std::trunc(n) == n) {
      // Frame numbers wrap at 32 bits like other integer conversions.
      frame = int(int64_t(toInt32(n)) - 1);
    } else if (clip->timeline) {
      // What is not a whole number names a label ("4.8" too).
      frame = clip->timeline->findLabel(s);
    }
  } else {
    double n = vm.toNumber(fv);
    if (std::isfinite(n) && std::trunc(n) == n)
      frame = int(int64_t(toInt32(n)) - 1);
    else if (std::isfinite(n) && clip && clip->timeline)
      frame = clip->timeline->findLabel(vm.toString(fv));
  }
}

void ActionRun::setTarget(Object* o) {
  DisplayObject* d = o ? o->asDisplayObject() : nullptr;
  // A target that does not exist sends actions and names to the root;
  // its own properties read as nothing.
  act.target = d ? d : vm.host.root();
  act.targetMissing = !d;
  // The Target scope follows the target so unqualified names resolve there.
  std::vector<std::shared_ptr<Scope>> chain;
  for (auto s = act.scope; s; s = s->parent) chain.push_back(s);
  std::shared_ptr<Scope> rebuilt;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    Scope copy = **it;
    copy.parent = rebuilt;
    if (copy.kind == ScopeKind::Target) copy.object = d ? static_cast<Object*>(d) : vm.host.root();
    rebuilt = std::make_shared<Scope>(copy);
  }
  act.scope = rebuilt;
}

// A clip operand: a clip as it is, anything else read as a target path
// (objects through their toString); the empty path is the target.
DisplayObject* ActionRun::clipOperand(const Value& t) {
  if (Object* o = t.asObject(); o && o->asDisplayObject()) return o->asDisplayObject();
  std::string path = vm.toString(t);
  if (path.empty()) return act.targetMissing ? nullptr : act.target;
  Object* o = vm.resolveTargetPath(&act, act.target, path);
  return o ? o->asDisplayObject() : nullptr;
}

}  // namespace vantorel::player::avm1
