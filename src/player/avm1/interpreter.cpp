// The action interpreter: one loop, one case per action.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>

#include "player/avm1/vm.h"
#include "player/display/stage.h"

namespace vantorel::player::avm1 {

namespace {

// Converts Windows-1252 text (how SWF 5 and older movies store strings) to UTF-8.
std::string windows1252ToUtf8(const std::string& in) {
  // Code points for bytes 0x80-0x9F; 0 marks bytes with no character.
  static const uint16_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  out.reserve(in.size());
  for (unsigned char c : in) {
    uint32_t cp = c;
    if (c >= 0x80 && c < 0xA0) cp = kHigh[c - 0x80] ? kHigh[c - 0x80] : c;
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// super: looks up from the prototype above the method's home object and
// calls with the original this.
class SuperObject : public Object {
 public:
  SuperObject(Value self, Object* home) : Object(nullptr), self(std::move(self)), home(home) {}
  bool getSpecial(Vm& vm, const std::string& name, Value& out) override {
    Object* start = home ? home->proto() : nullptr;
    if (!start) return true;
    Value fn = vm.get(start, name);
    out = fn;
    return true;
  }
  void traceRefs(std::vector<Object*>& out) override {
    Object::traceRefs(out);
    if (auto* o = self.asObject()) out.push_back(o);
    if (home) out.push_back(home);
  }
  Value self;
  Object* home;
};

struct BlockGuard {
  int& n;
  explicit BlockGuard(int& nesting) : n(nesting) { ++n; }
  ~BlockGuard() { --n; }
};

struct DepthGuard {
  int& d;
  explicit DepthGuard(int& depth) : d(depth) { ++d; }
  ~DepthGuard() { --d; }
};

// Which object along the prototype chain holds a name.
Object* holderOf(Vm& vm, Object* o, const std::string& name) {
  std::string k = vm.key(name);
  int guard = 0;
  for (Object* c = o; c && guard < 256; c = c->proto(), ++guard)
    if (c->props().find(k)) return c;
  return nullptr;
}

uint32_t utf8First(const std::string& s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80 || s.size() < 2) return c;
  if ((c & 0xe0) == 0xc0) return ((c & 0x1fu) << 6) | (s[1] & 0x3fu);
  if ((c & 0xf0) == 0xe0 && s.size() >= 3)
    return ((c & 0x0fu) << 12) | ((s[1] & 0x3fu) << 6) | (s[2] & 0x3fu);
  // The player reads no four-byte sequence here: one replacement character.
  if (s.size() >= 4) return 0xfffd;
  return c;
}

std::mt19937& rng() {
  static std::mt19937 r(std::random_device{}());
  return r;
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

// The property number of GetProperty and SetProperty: the number's
// integer part; what names no property (NaN, negative, too large) is -1.
int propertyIndex(double n) {
  return n > -1 && n < 22 ? int(n) : -1;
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
    return false;
  }
  if (proto.asObject()->asDisplayObject()) return false;
  if (removedClip(vm, obj.asObject()) || removedClip(vm, ctor)) return false;
  return vm.instanceOf(obj, ctor);
}

}  // namespace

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
  if (thisv.asObject()) {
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
    if (fl & 0x01) preload(thisv);
    if (fl & 0x04) {
      preload(Value(argsObj));
    } else if (!(fl & 0x08)) {
      put(locals, "arguments", Value(argsObj));
    }
    if (fl & 0x10) {
      preload(superObj ? Value(superObj) : Value());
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
    if (owner && owner->value.asObject() == f) adoptPrototype(made, f);
    return r;
  }
  Object* obj = makeObject();
  adoptPrototype(obj, f);
  Object* proto = obj->proto();
  // __constructor__ (what super() calls) came with SWF 6.
  if (version >= 6) put(obj, "__constructor__", Value(f), kDontEnum);
  if (version < 7) put(obj, "constructor", Value(f), kDontEnum);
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

// The == of the actions (ECMA-262 11.9.3, with the player's NaN == NaN).
bool Vm::looseEquals(const Value& x, const Value& y) {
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
  auto& st = act.stack;
  const size_t stackBase = act.stackBase;
  auto pop = [&]() -> Value {
    if (st.size() <= stackBase) return Value();
    Value v = std::move(st.back());
    st.pop_back();
    return v;
  };
  auto push = [&](Value v) {
    if (st.size() > 1000000) throw ScriptAbort{"A script's stack grew beyond the player's limit"};
    st.push_back(std::move(v));
  };
  auto reg = [&](uint8_t r) -> Value* {
    if (act.hasLocalRegisters)
      return r < act.localRegisters.size() ? &act.localRegisters[r] : nullptr;
    return r < 4 ? &globalRegisters[r] : nullptr;
  };
  auto targetClip = [&]() -> MovieClip* {
    return act.target ? act.target->asMovieClip() : nullptr;
  };
  auto popArgs = [&]() {
    double n = toNumber(pop());
    // A count beyond the stack takes what is there.
    size_t count = n > 0 ? size_t(std::min(n, double(st.size() - stackBase))) : 0;
    std::vector<Value> args;
    args.reserve(count);
    for (size_t i = 0; i < count; ++i) args.push_back(pop());
    return args;
  };
  auto readStr = [&](uint32_t& p, uint32_t lim) {
    uint32_t s = p;
    while (p < lim && data[p] != 0) ++p;
    std::string r(reinterpret_cast<const char*>(data + s), p - s);
    if (p < lim) ++p;
    return r;
  };
  auto defineLocal = [&](const std::string& name, const Value& v) {
    if (act.locals) {
      set(act.locals, name, v);
    } else if (act.target) {
      set(act.target, name, v);
    }
  };
  // A function's var declarations cannot be deleted (ECMA-262 10.1.3);
  // a timeline's variables are its clip's properties and can.
  auto declareLocal = [&](const std::string& name, const Value& v) {
    defineLocal(name, v);
    if (!act.locals) return;
    if (Property* p = act.locals->props().find(key(name))) p->flags |= kDontDelete;
  };
  // Resolves a frame given as number or "target:frame"/label text.
  auto frameTarget = [&](const Value& fvIn, MovieClip*& clip, int& frame) {
    clip = targetClip();
    frame = -1;
    Value fv = fvIn.isObject() ? Value(toString(fvIn)) : fvIn;
    if (fv.isString()) {
      std::string s = fv.asString();
      size_t colon = s.find_last_of(':');
      if (colon != std::string::npos) {
        Object* o = resolveTargetPath(&act, act.target, s.substr(0, colon));
        clip = o && o->asDisplayObject() ? o->asDisplayObject()->asMovieClip() : nullptr;
        s = s.substr(colon + 1);
      }
      if (!clip) return;
      double n = stringToNumber(s, 6);
      if (!std::isnan(n)) {
        // Frame numbers wrap at 32 bits like other integer conversions.
        frame = int(int64_t(toInt32(n)) - 1);
      } else if (clip->timeline) {
        frame = clip->timeline->findLabel(s);
      }
    } else {
      double n = toNumber(fv);
      if (std::isfinite(n)) frame = int(int64_t(toInt32(n)) - 1);
    }
  };
  auto setTarget = [&](Object* o) {
    DisplayObject* d = o ? o->asDisplayObject() : nullptr;
    // A target that does not exist sends actions and names to the root;
    // its own properties read as nothing.
    act.target = d ? d : host.root();
    act.targetMissing = !d;
    // The Target scope follows the target so unqualified names resolve there.
    std::vector<std::shared_ptr<Scope>> chain;
    for (auto s = act.scope; s; s = s->parent) chain.push_back(s);
    std::shared_ptr<Scope> rebuilt;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      Scope copy = **it;
      copy.parent = rebuilt;
      if (copy.kind == ScopeKind::Target) copy.object = d ? static_cast<Object*>(d) : host.root();
      rebuilt = std::make_shared<Scope>(copy);
    }
    act.scope = rebuilt;
  };
  auto& stage = static_cast<Stage&>(host);
  // A clip operand: a clip as it is, anything else read as a target path
  // (objects through their toString); the empty path is the target.
  auto clipOperand = [&](const Value& t) -> DisplayObject* {
    if (Object* o = t.asObject(); o && o->asDisplayObject()) return o->asDisplayObject();
    std::string path = toString(t);
    if (path.empty()) return act.targetMissing ? nullptr : act.target;
    Object* o = resolveTargetPath(&act, act.target, path);
    return o ? o->asDisplayObject() : nullptr;
  };

  while (pc >= begin && pc < end && !(anywhere && pc == listEnd)) {
    if ((++instructionCount & 0x3ff) == 0 && std::chrono::steady_clock::now() > deadline) {
      throw ScriptAbort{"A script in this movie ran longer than the player allows and was stopped"};
    }
    ++totalInstructions;
    uint8_t op = data[pc];
    uint32_t body = pc + 1;
    uint32_t len = 0;
    if (op >= 0x80) {
      if (pc + 3 > codeEnd) return Flow::Normal;
      len = uint32_t(data[pc + 1] | (data[pc + 2] << 8));
      body = pc + 3;
      if (body + len > codeEnd) return Flow::Normal;
    }
    uint32_t next = body + len;
    uint32_t lim = next;
    switch (op) {
      case 0x00:
        pc = end;
        return Flow::Normal;
      // ---- timeline ----
      case 0x04:  // NextFrame
        if (auto* c = targetClip()) stage.gotoFrame(c, c->currentFrame + 1, false);
        break;
      case 0x05:  // PrevFrame
        if (auto* c = targetClip()) stage.gotoFrame(c, c->currentFrame - 1, false);
        break;
      case 0x06:  // Play
        if (auto* c = targetClip()) c->playing = true;
        break;
      case 0x07:  // Stop
        if (auto* c = targetClip()) c->playing = false;
        break;
      case 0x08:  // ToggleQuality
      case 0x09:  // StopSounds
        break;
      case 0x81: {  // GotoFrame
        if (len >= 2) {
          int f = data[body] | (data[body + 1] << 8);
          if (auto* c = targetClip()) stage.gotoFrame(c, f, false);
        }
        break;
      }
      case 0x8C: {  // GoToLabel
        uint32_t p = body;
        std::string label = readStr(p, lim);
        if (auto* c = targetClip()) {
          int f = c->timeline ? c->timeline->findLabel(label) : -1;
          if (f >= 0) stage.gotoFrame(c, f, false);
        }
        break;
      }
      case 0x9F: {  // GotoFrame2
        uint8_t flags = len ? data[body] : 0;
        int bias = (flags & 2) && len >= 3 ? (data[body + 1] | (data[body + 2] << 8)) : 0;
        Value fv = pop();
        MovieClip* c;
        int frame;
        frameTarget(fv, c, frame);
        if (c && frame >= 0) {
          if (!fv.isString()) frame += bias;
          stage.gotoFrame(c, frame, flags & 1);
        } else if (c && (flags & 1) == 0 && frame >= 0) {
          c->playing = false;
        }
        break;
      }
      case 0x8A: {  // WaitForFrame
        if (len >= 3) {
          int f = data[body] | (data[body + 1] << 8);
          int skip = data[body + 2];
          auto* c = targetClip();
          if (c && f >= c->totalFrames()) {
            for (int i = 0; i < skip && next < end; ++i) {
              uint8_t o = data[next];
              next += o >= 0x80 && next + 3 <= codeEnd
                          ? 3 + (data[next + 1] | (data[next + 2] << 8))
                          : 1;
            }
          }
        }
        break;
      }
      case 0x8D: {  // WaitForFrame2
        int skip = len ? data[body] : 0;
        Value fv = pop();
        // Whole numbers count as they are (wrapping at 32 bits); other values
        // are read as text, and what is not a whole number there is frame 0.
        // Labels cannot be checked, so they count as loaded.
        double n = fv.isNumber() ? fv.asNumber() : stringToNumber(toString(fv), 7);
        int32_t number = std::isfinite(n) && std::trunc(n) == n ? toInt32(n) : 0;
        int32_t frame = int32_t(uint32_t(number) - 1u);
        // A movie here is loaded whole; only frames past the format's limit
        // of 16000 never are.
        if (frame > 16000) {
          for (int i = 0; i < skip && next < end; ++i) {
            uint8_t o = data[next];
            next +=
                o >= 0x80 && next + 3 <= codeEnd ? 3 + (data[next + 1] | (data[next + 2] << 8)) : 1;
          }
        }
        break;
      }
      case 0x8B: {  // SetTarget
        uint32_t p = body;
        std::string t = readStr(p, lim);
        if (t.empty()) {
          setTarget(act.base);
        } else {
          setTarget(resolveTargetPath(&act, act.base, t));
        }
        break;
      }
      case 0x20: {  // SetTarget2
        Value t = pop();
        if (t.isObject() && t.asObject()->asDisplayObject()) {
          // A clip is found again by its path, so a same-named clip placed
          // earlier wins over the one passed in.
          Object* byPath =
              resolveTargetPath(&act, act.base, t.asObject()->asDisplayObject()->targetPath());
          setTarget(byPath ? byPath : t.asObject());
        } else {
          std::string s = toString(t);
          setTarget(s.empty() ? act.base : resolveTargetPath(&act, act.base, s));
        }
        break;
      }
      case 0x9E: {  // Call
        Value fv = pop();
        MovieClip* c;
        int frame;
        // A removed target gives way to the code's clip, or to the root.
        DisplayObject* savedTarget = act.target;
        if (act.target && act.target->removed) {
          Object* t = timelineFor(act, act.target);
          act.target = t ? t->asDisplayObject() : act.target;
        }
        frameTarget(fv, c, frame);
        act.target = savedTarget;
        if (c && c->timeline && frame >= 0 && frame < int(c->timeline->frames.size())) {
          // A frame's actions run as a call, within the same depth limit.
          if (callDepth >= maxCallDepth) throw recursionAbort();
          DepthGuard guard(callDepth);
          for (const TagRef& t : c->timeline->frames[size_t(frame)]) {
            if (t.code != tag::DoAction) continue;
            Code code{c->movie->data, t.offset, t.offset + t.length, c->movie->version};
            Activation sub;
            sub.code = code;
            sub.version = code.version;
            sub.constants = currentConstants;
            sub.scope = std::make_shared<Scope>(
                Scope{ScopeKind::Target, c,
                      std::make_shared<Scope>(Scope{ScopeKind::Global, global, nullptr})});
            sub.thisv = Value(c);
            sub.target = sub.base = c;
            sub.movieActions = true;
            // The frame works on the caller's stack; its constant pool
            // stays its own.
            sub.stack = std::move(st);
            struct GiveBack {
              std::vector<Value>& to;
              Activation& sub;
              ~GiveBack() { to = std::move(sub.stack); }
            } giveBack{st, sub};
            execute(sub);
          }
        }
        // Code whose own clip is gone ends with a call.
        if (act.base && act.base->removed) return Flow::Return;
        break;
      }
      // ---- values and stack ----
      case 0x96: {  // Push
        uint32_t p = body;
        while (p < lim) {
          uint8_t type = data[p++];
          switch (type) {
            case 0:
              push(Value(readStr(p, lim)));
              break;
            case 1: {
              if (p + 4 > lim) {
                p = lim;
                break;
              }
              float f;
              std::memcpy(&f, data + p, 4);
              p += 4;
              push(Value(double(f)));
              break;
            }
            case 2:
              push(Value::null());
              break;
            case 3:
              push(Value());
              break;
            case 4: {
              if (p >= lim) break;
              Value* r = reg(data[p++]);
              push(r ? *r : Value());
              break;
            }
            case 5:
              if (p >= lim) break;
              push(Value(data[p++] != 0));
              break;
            case 6: {
              if (p + 8 > lim) {
                p = lim;
                break;
              }
              uint8_t b[8];
              std::memcpy(b + 4, data + p, 4);
              std::memcpy(b, data + p + 4, 4);
              double d;
              std::memcpy(&d, b, 8);
              p += 8;
              push(Value(d));
              break;
            }
            case 7: {
              if (p + 4 > lim) {
                p = lim;
                break;
              }
              int32_t i;
              std::memcpy(&i, data + p, 4);
              p += 4;
              push(Value(double(i)));
              break;
            }
            case 8:
            case 9: {
              size_t idx;
              if (type == 8) {
                if (p >= lim) break;
                idx = data[p++];
              } else {
                if (p + 2 > lim) {
                  p = lim;
                  break;
                }
                idx = size_t(data[p] | (data[p + 1] << 8));
                p += 2;
              }
              if (act.constants && idx < act.constants->size()) {
                push(Value((*act.constants)[idx]));
              } else {
                push(Value());
              }
              break;
            }
            default:
              p = lim;
              break;
          }
        }
        break;
      }
      case 0x17:  // Pop
        pop();
        break;
      case 0x4C:  // PushDuplicate
        push(st.size() <= stackBase ? Value() : st.back());
        break;
      case 0x4D: {  // StackSwap
        Value a = pop(), b = pop();
        push(a);
        push(b);
        break;
      }
      case 0x88: {  // ConstantPool
        auto pool = std::make_shared<std::vector<std::string>>();
        if (len >= 2) {
          uint32_t count = uint32_t(data[body] | (data[body + 1] << 8));
          uint32_t p = body + 2;
          for (uint32_t i = 0; i < count && p < lim; ++i) pool->push_back(readStr(p, lim));
        }
        act.constants = pool;
        currentConstants = pool;
        break;
      }
      case 0x87: {  // StoreRegister
        if (len >= 1) {
          if (Value* r = reg(data[body])) *r = st.size() <= stackBase ? Value() : st.back();
        }
        break;
      }
      // ---- arithmetic ----
      case 0x0A: {  // Add
        Value bv = pop(), av = pop();
        double a = toNumber(av), b = toNumber(bv);
        push(Value(a + b));
        break;
      }
      case 0x0B: {
        Value bv = pop(), av = pop();
        // Right operand first, as the player does.
        double b = toNumber(bv), a = toNumber(av);
        push(Value(a - b));
        break;
      }
      case 0x0C: {
        Value bv = pop(), av = pop();
        double a = toNumber(av), b = toNumber(bv);
        push(Value(a * b));
        break;
      }
      case 0x0D: {  // Divide
        Value bv = pop(), av = pop();
        double b = toNumber(bv), a = toNumber(av);
        if (b == 0 && version < 5) {
          push(Value("#ERROR#"));
        } else {
          push(Value(a / b));
        }
        break;
      }
      case 0x3F: {  // Modulo
        Value bv = pop(), av = pop();
        double a = toNumber(av), b = toNumber(bv);
        push(Value(std::fmod(a, b)));
        break;
      }
      case 0x50:
        push(Value(toNumber(pop()) + 1));
        break;
      case 0x51:
        push(Value(toNumber(pop()) - 1));
        break;
      case 0x0E: {  // Equals
        Value bv = pop(), av = pop();
        // The player converts the right operand first; valueOf side effects show it.
        double b = toNumber(bv), a = toNumber(av);
        push(Value(a == b));
        break;
      }
      case 0x0F: {  // Less
        Value bv = pop(), av = pop();
        double a = toNumber(av), b = toNumber(bv);
        push(Value(a < b));
        break;
      }
      case 0x10: {  // And
        Value bv = pop(), av = pop();
        bool a = toBoolean(av), b = toBoolean(bv);
        push(Value(a && b));
        break;
      }
      case 0x11: {  // Or
        Value bv = pop(), av = pop();
        bool a = toBoolean(av), b = toBoolean(bv);
        push(Value(a || b));
        break;
      }
      case 0x12: {  // Not
        bool a = toBoolean(pop());
        push(Value(!a));
        break;
      }
      case 0x18: {  // ToInteger
        double d = toNumber(pop());
        if (std::isnan(d)) {
          d = 0;
        } else if (std::isfinite(d)) {
          d = std::trunc(d);
          d = double(toInt32(d));
        } else {
          d = d > 0 ? 2147483647.0 : -2147483648.0;
        }
        push(Value(d));
        break;
      }
      case 0x30: {  // RandomNumber
        double m = toNumber(pop());
        int32_t mx = std::isfinite(m) ? toInt32(m) : 0;
        if (mx <= 0) {
          push(Value(0));
        } else {
          push(Value(double(std::uniform_int_distribution<int32_t>(0, mx - 1)(rng()))));
        }
        break;
      }
      case 0x34: {  // GetTime
        push(Value(std::floor(stage.timeMs)));
        break;
      }
      // ---- strings ----
      case 0x13: {  // StringEquals
        Value bv = pop(), av = pop();
        std::string b = toString(bv), a = toString(av);
        push(Value(a == b));
        break;
      }
      case 0x29: {  // StringLess
        Value bv = pop(), av = pop();
        std::string b = toString(bv), a = toString(av);
        push(Value(a < b));
        break;
      }
      case 0x68: {  // StringGreater
        Value bv = pop(), av = pop();
        std::string a = toString(av), b = toString(bv);
        push(Value(a > b));
        break;
      }
      case 0x14:  // StringLength
      case 0x31: {
        std::string s = toString(pop());
        push(Value(double(version >= 6 || op == 0x31 ? utf16Length(s) : s.size())));
        break;
      }
      case 0x15:  // StringExtract
      case 0x35: {
        double count = toNumber(pop());
        double index = toNumber(pop());
        std::string s = toString(pop());
        bool mb = version >= 6 || op == 0x35;
        std::u16string wide = mb ? toUtf16(s) : std::u16string();
        size_t total = mb ? wide.size() : s.size();
        // Index and count wrap as 32-bit integers.
        int64_t start = std::isfinite(index) ? int64_t(toInt32(index)) - 1 : 0;
        if (start < 0) start = 0;
        if (size_t(start) >= total) {
          push(Value(""));
          break;
        }
        int64_t n =
            std::isfinite(count) ? int64_t(toInt32(count)) : (count > 0 ? int64_t(total) : -1);
        if (n < 0 || size_t(start + n) > total) n = int64_t(total) - start;
        if (mb) {
          push(Value(fromUtf16(wide.substr(size_t(start), size_t(n)))));
        } else {
          push(Value(s.substr(size_t(start), size_t(n))));
        }
        break;
      }
      case 0x21: {  // StringAdd
        Value bv = pop(), av = pop();
        std::string b = toString(bv), a = toString(av);
        checkString(a.size() + b.size());
        push(Value(joinText(a, b)));
        break;
      }
      case 0x32:  // CharToAscii
      case 0x36: {
        std::string s = toString(pop());
        if (version >= 6 || op == 0x36) {
          push(Value(double(utf8First(s))));
        } else {
          push(Value(s.empty() ? 0.0 : double(static_cast<unsigned char>(s[0]))));
        }
        break;
      }
      case 0x33:  // AsciiToChar
      case 0x37: {
        uint32_t c = uint32_t(toInt32(toNumber(pop()))) & 0xffff;
        if (version >= 6 || op == 0x37) {
          push(c ? Value(utf8Encode(c)) : Value(""));
        } else {
          push(c ? Value(std::string(1, char(c & 0xff))) : Value(""));
        }
        break;
      }
      // ---- variables ----
      case 0x1C: {  // GetVariable
        std::string name = toString(pop());
        push(getVariable(act, name));
        break;
      }
      case 0x1D: {  // SetVariable
        Value v = pop();
        std::string name = toString(pop());
        setVariable(act, name, v);
        break;
      }
      case 0x3C: {  // DefineLocal
        Value v = pop();
        std::string name = toString(pop());
        declareLocal(name, v);
        break;
      }
      case 0x41: {  // DefineLocal2
        std::string name = toString(pop());
        Object* scopeObj = act.locals ? act.locals : act.target;
        if (scopeObj && !hasOwn(scopeObj, name)) declareLocal(name, Value());
        break;
      }
      case 0x3A: {  // Delete
        // Without an object to delete from (undefined or null), SWF 5 and 6
        // read the name as a variable's, as Delete2 does.
        std::string name = toString(pop());
        Value o = pop();
        // SWF 7 and later delete nothing then, nor from a primitive.
        bool done = false;
        if (o.isObject()) {
          done = remove(o.asObject(), name);
        } else if (o.isNullish()) {
          done = version < 7 && deleteVariable(act, name);
        }
        push(Value(done));
        break;
      }
      case 0x3B: {  // Delete2
        push(Value(deleteVariable(act, toString(pop()))));
        break;
      }
      case 0x22: {  // GetProperty
        int index = propertyIndex(toNumber(pop()));
        DisplayObject* d = clipOperand(pop());
        Value out;
        if (d) d->getProperty(*this, index, out);
        push(out);
        break;
      }
      case 0x23: {  // SetProperty
        Value v = pop();
        int index = propertyIndex(toNumber(pop()));
        DisplayObject* d = clipOperand(pop());
        // An object value is converted for the property's type whether the
        // target exists or not: text for _name and _quality, nothing for the
        // read-only texts, a number for the rest.
        if (v.isObject()) {
          if (index == 13 || index == 19) {
            v = Value(toString(v));
          } else if (index != 11 && index != 14 && index != 15) {
            v = Value(toNumber(v));
          }
        }
        if (d) d->setProperty(*this, index, v);
        break;
      }
      case 0x24: {  // CloneSprite
        int depth = toInt32(toNumber(pop()));
        std::string name = toString(pop());
        Value src = pop();
        DisplayObject* from = clipOperand(src);
        if (from) stage.duplicate(from, name, depth, nullptr);
        break;
      }
      case 0x25: {  // RemoveSprite
        DisplayObject* d = clipOperand(pop());
        if (d && (d->placedByScript || d->depth >= 0)) stage.removeObject(d);
        break;
      }
      case 0x27: {  // StartDrag
        // The operands are read as the player reads them: the constrain
        // flag counts when it is exactly 1.
        DisplayObject* d = clipOperand(pop());
        bool lock = toBoolean(Value(toNumber(pop())));
        bool constrain = toInt32(toNumber(pop())) == 1;
        double r[4] = {0, 0, 0, 0};  // left, top, right, bottom
        if (constrain) {
          r[3] = toNumber(pop());
          r[2] = toNumber(pop());
          r[1] = toNumber(pop());
          r[0] = toNumber(pop());
        }
        if (d && d->asMovieClip())
          input::startDrag(stage, d->asMovieClip(), lock, constrain, r[0], r[1], r[2], r[3]);
        break;
      }
      case 0x28:  // EndDrag
        input::stopDrag(stage);
        break;
      case 0x26: {  // Trace
        Value v = pop();
        std::string text = v.isUndefined() ? std::string("undefined") : toString(v);
        // Movies before SWF 6 keep text as Windows-1252 bytes.
        host.trace(act.version < 6 ? windows1252ToUtf8(text) : displayText(text));
        break;
      }
      case 0x83: {  // GetURL
        uint32_t p = body;
        std::string url = readStr(p, lim);
        std::string target = readStr(p, lim);
        host.getUrl(url, target, 0, false, false, act.target);
        break;
      }
      case 0x9A: {  // GetURL2
        uint8_t flags = len ? data[body] : 0;
        std::string target = toString(pop());
        std::string url = toString(pop());
        host.getUrl(url, target, flags & 3, flags & 0x40, flags & 0x80, act.target);
        break;
      }
      // ---- control flow ----
      case 0x99: {  // Jump
        if (len >= 2) next = uint32_t(int64_t(next) + int16_t(data[body] | (data[body + 1] << 8)));
        break;
      }
      case 0x9D: {  // If
        bool c = toBoolean(pop());
        if (c && len >= 2)
          next = uint32_t(int64_t(next) + int16_t(data[body] | (data[body + 1] << 8)));
        break;
      }
      // ---- SWF 5 objects and functions ----
      case 0x9B:    // DefineFunction
      case 0x8E: {  // DefineFunction2
        auto sf = std::make_shared<ScriptFunction>();
        uint32_t p = body;
        sf->name = readStr(p, lim);
        if (p + 2 > lim) break;
        uint16_t nparams = uint16_t(data[p] | (data[p + 1] << 8));
        p += 2;
        if (op == 0x8E) {
          if (p + 3 > lim) break;
          sf->isFunction2 = true;
          sf->registerCount = data[p++];
          sf->flags = uint16_t(data[p] | (data[p + 1] << 8));
          p += 2;
        }
        for (uint16_t i = 0; i < nparams && p < lim; ++i) {
          FunctionParam fp;
          if (op == 0x8E) fp.reg = data[p++];
          fp.name = readStr(p, lim);
          sf->params.push_back(fp);
        }
        if (p + 2 > lim) break;
        uint32_t size = uint32_t(data[p] | (data[p + 1] << 8));
        uint32_t cb = next;
        uint32_t ce = std::min(cb + size, codeEnd);
        next = ce;
        sf->code = Code{act.code.data, cb, ce, act.version};
        sf->scope = act.scope;
        sf->constants = act.constants;
        sf->baseClip = act.base;
        checkHeap();
        Function* f = heap.make<Function>(functionProto, sf);
        Object* proto = makeObject();
        put(proto, "constructor", Value(f), kDontEnum);
        put(f, "prototype", Value(proto), kDontEnum | kDontDelete);
        if (sf->name.empty()) {
          push(Value(f));
        } else {
          defineLocal(sf->name, Value(f));
        }
        break;
      }
      case 0x3D: {  // CallFunction
        std::string name = toString(pop());
        std::vector<Value> args = popArgs();
        Object* holder = nullptr;
        Value fn = getVariable(act, name, &holder);
        Value self = holder ? Value(holder) : act.target ? Value(act.target) : Value();
        if (nameEquals(name, "super")) self = act.thisv;
        nextCallSharesStack_ = &act;
        push(call(fn, self, std::move(args)));
        break;
      }
      case 0x52: {  // CallMethod
        Value nameV = pop();
        Value obj = pop();
        std::vector<Value> args = popArgs();
        std::string name = nameV.isUndefined() ? std::string() : toString(nameV);
        if (name.empty()) {
          push(call(obj, Value(), std::move(args)));
          break;
        }
        Value fn;
        Object* home = nullptr;
        Value self = obj;
        if (Object* o = obj.asObject()) {
          if (auto* sup = dynamic_cast<SuperObject*>(o)) {
            self = sup->self;
            Object* start = sup->home ? sup->home->proto() : nullptr;
            fn = start ? get(start, name) : Value();
            home = start ? holderOf(*this, start, name) : nullptr;
          } else {
            fn = get(o, name);
            home = holderOf(*this, o, name);
          }
        } else {
          fn = getValue(obj, name);
        }
        if (!fn.asObject() || !fn.asObject()->asFunction()) {
          push(Value());
          break;
        }
        nextCallSharesStack_ = &act;
        push(call(fn, self, std::move(args), home));
        break;
      }
      case 0x3E: {  // Return
        act.returnValue = pop();
        return Flow::Return;
      }
      case 0x40: {  // NewObject
        std::string name = toString(pop());
        std::vector<Value> args = popArgs();
        Value ctor = getVariable(act, name);
        push(construct(ctor, std::move(args)));
        break;
      }
      case 0x53: {  // NewMethod
        Value nameV = pop();
        Value obj = pop();
        std::vector<Value> args = popArgs();
        std::string name = nameV.isUndefined() ? std::string() : toString(nameV);
        Value ctor = name.empty() ? obj : getValue(obj, name);
        push(construct(ctor, std::move(args)));
        break;
      }
      case 0x42: {  // InitArray
        std::vector<Value> items = popArgs();
        push(Value(makeArray(items)));
        break;
      }
      case 0x43: {  // InitObject
        double n = toNumber(pop());
        // A count the stack cannot hold gives undefined and leaves the stack alone.
        if (std::isnan(n)) n = 0;
        if (n < 0 || n * 2 > double(st.size() - stackBase)) {
          push(Value());
          break;
        }
        size_t count = size_t(n);
        Object* o = makeObject();
        std::vector<std::pair<std::string, Value>> pairs;
        for (size_t i = 0; i < count; ++i) {
          Value v = pop();
          std::string k = toString(pop());
          pairs.emplace_back(k, v);
        }
        // Properties go in as they come off the stack, last one first.
        for (auto& [k, v] : pairs) set(o, k, v);
        push(Value(o));
        break;
      }
      case 0x44:  // TypeOf
        push(Value(typeOf(pop())));
        break;
      case 0x45: {  // TargetPath
        Value v = pop();
        Object* o = v.asObject();
        if (o && o->asDisplayObject()) {
          push(Value(o->asDisplayObject()->targetPath()));
        } else {
          push(Value());
        }
        break;
      }
      case 0x46:    // Enumerate
      case 0x55: {  // Enumerate2
        Value v = pop();
        Object* o;
        if (op == 0x46) {
          Value ov = getVariable(act, toString(v));
          o = ov.asObject();
        } else {
          o = v.asObject();
        }
        push(Value());  // the end marker loops test for
        if (o) {
          auto names = enumerate(o);
          for (auto it = names.rbegin(); it != names.rend(); ++it) push(Value(*it));
        }
        break;
      }
      case 0x47: {  // Add2
        Value b = pop(), a = pop();
        auto isDate = [&](const Value& v) {
          return v.asObject() && dateProto && v.asObject()->hasPrimitive &&
                 instanceOf(v, get(global, "Date").asObject());
        };
        // SWF 5 treats dates like other objects. An object whose valueOf
        // gives another object falls back on its own toString (and on the
        // type's name when that gives no text either); in SWF 5 so does
        // one whose valueOf gives the object itself (arrays, clips), which
        // later versions add as a number.
        auto primitive = [&](const Value& v) {
          if (!v.isObject()) return v;
          if (version >= 6 && isDate(v)) return toPrimitive(v, true);
          Value p = toPrimitive(v);
          if (!p.isObject() || (version >= 6 && p.asObject() == v.asObject())) return p;
          return Value(toString(v));
        };
        Value pa = primitive(a);
        Value pb = primitive(b);
        if (pa.isString() || pb.isString()) {
          std::string sa = toString(pa), sb = toString(pb);
          checkString(sa.size() + sb.size());
          push(Value(joinText(sa, sb)));
        } else {
          push(Value(toNumber(pa) + toNumber(pb)));
        }
        break;
      }
      case 0x48:    // Less2
      case 0x67: {  // Greater
        Value b = pop(), a = pop();
        if (op == 0x67) std::swap(a, b);
        // SWF 5 gives false for an object (not a clip) with no primitive
        // value, and then leaves the other operand alone.
        auto bareObject = [&](const Value& p) {
          return version < 6 && p.isObject() && !p.asObject()->asDisplayObject();
        };
        Value pa = toPrimitive(a);
        if (bareObject(pa)) {
          push(Value(false));
          break;
        }
        Value pb = toPrimitive(b);
        if (bareObject(pb)) {
          push(Value(false));
          break;
        }
        if (pa.isString() && pb.isString()) {
          push(Value(pa.asString() < pb.asString()));
        } else {
          double x = toNumber(pa), y = toNumber(pb);
          if (std::isnan(x) || std::isnan(y)) {
            push(Value());
          } else {
            push(Value(x < y));
          }
        }
        break;
      }
      case 0x49: {  // Equals2
        Value b = pop(), a = pop();
        push(Value(looseEquals(a, b)));
        break;
      }
      case 0x66: {  // StrictEquals
        Value b = pop(), a = pop();
        bool r = false;
        if (a.type() == b.type()) {
          switch (a.type()) {
            case Type::Undefined:
            case Type::Null:
              r = true;
              break;
            case Type::Number:
              r = a.asNumber() == b.asNumber() ||
                  (std::isnan(a.asNumber()) && std::isnan(b.asNumber()));
              break;
            case Type::String:
              r = a.asString() == b.asString();
              break;
            case Type::Boolean:
              r = a.asBool() == b.asBool();
              break;
            case Type::Object:
              r = a.asObject() == b.asObject();
              break;
          }
        }
        push(Value(r));
        break;
      }
      case 0x4A:  // ToNumber
        push(Value(toNumber(pop())));
        break;
      case 0x4B:  // ToString
        push(Value(toString(pop())));
        break;
      case 0x4E: {  // GetMember
        Value nameV = pop();
        Value obj = pop();
        std::string name = toString(nameV);
        push(getValue(obj, name));
        break;
      }
      case 0x4F: {  // SetMember
        Value v = pop();
        Value nameV = pop();
        Value obj = pop();
        if (Object* o = obj.asObject()) set(o, toString(nameV), v);
        break;
      }
      case 0x54: {  // InstanceOf
        Value ctor = pop();
        Value obj = pop();
        push(Value(instanceOfAction(*this, obj, ctor)));
        break;
      }
      case 0x60:
      case 0x61:
      case 0x62:
      case 0x63:
      case 0x64:
      case 0x65: {
        Value bv = pop(), av = pop();
        int32_t a = toInt(av);
        int32_t b = toInt(bv);
        double r = 0;
        switch (op) {
          case 0x60:
            r = double(a & b);
            break;
          case 0x61:
            r = double(a | b);
            break;
          case 0x62:
            r = double(a ^ b);
            break;
          case 0x63:
            r = double(int32_t(uint32_t(a) << (b & 31)));
            break;
          case 0x64:
            r = double(a >> (b & 31));
            break;
          case 0x65:
            r = double(uint32_t(a) >> (b & 31));
            break;
        }
        push(Value(r));
        break;
      }
      case 0x69: {  // Extends
        Value superclass = pop();
        Value subclass = pop();
        Object* sup = superclass.asObject();
        Object* sub = subclass.asObject();
        if (sup && sub) {
          Object* proto = makeObject();
          proto->setProto(get(sup, "prototype").asObject());
          put(proto, "__constructor__", superclass, kDontEnum);
          put(proto, "constructor", superclass, kDontEnum);
          set(sub, "prototype", Value(proto));
        }
        break;
      }
      case 0x2B: {  // CastOp
        Value obj = pop();
        Value ctor = pop();
        // A primitive is made an object, which the cast then does not use.
        if (!obj.isObject()) {
          boxThroughGlobal(*this, obj);
          push(Value::null());
          break;
        }
        push(instanceOfAction(*this, obj, ctor) ? obj : Value::null());
        break;
      }
      case 0x2C: {  // ImplementsOp
        Value ctor = pop();
        std::vector<Value> ifaces = popArgs();
        if (Object* c = ctor.asObject()) {
          Object* proto = get(c, "prototype").asObject();
          if (proto) {
            proto->interfaces.clear();
            for (auto& i : ifaces)
              if (i.asObject()) proto->interfaces.push_back(i.asObject());
          }
        }
        break;
      }
      case 0x2A: {  // Throw
        throw ScriptThrow{pop()};
      }
      case 0x94: {  // With
        if (blockNesting >= 64) throw ScriptAbort{"Blocks are nested too deeply"};
        BlockGuard blockGuard(blockNesting);
        Value o = pop();
        uint32_t size = len >= 2 ? uint32_t(data[body] | (data[body + 1] << 8)) : 0;
        uint32_t wb = next, we = std::min(next + size, end);
        Object* obj = toObject(o);
        // The player keeps at most 15 entries in a scope chain (the global
        // object and the timeline included); a with block that would go
        // deeper is passed over, like one on no object.
        int chain = 0;
        for (Scope* sc = act.scope.get(); sc; sc = sc->parent.get()) ++chain;
        if (!obj || chain >= 15) {
          next = we;
          break;
        }
        auto saved = act.scope;
        act.scope = std::make_shared<Scope>(Scope{ScopeKind::With, obj, saved});
        uint32_t p = wb;
        Flow f;
        try {
          f = run(act, wb, we, p);
        } catch (...) {
          act.scope = saved;
          throw;
        }
        act.scope = saved;
        if (f == Flow::Return) return f;
        next = p;
        break;
      }
      case 0x8F: {  // Try
        if (len < 7) break;
        if (blockNesting >= 64) throw ScriptAbort{"Blocks are nested too deeply"};
        BlockGuard blockGuard(blockNesting);
        uint8_t flags = data[body];
        uint32_t trySize = uint32_t(data[body + 1] | (data[body + 2] << 8));
        uint32_t catchSize = uint32_t(data[body + 3] | (data[body + 4] << 8));
        uint32_t finallySize = uint32_t(data[body + 5] | (data[body + 6] << 8));
        uint32_t p = body + 7;
        bool catchInRegister = flags & 4;
        std::string catchName;
        uint8_t catchReg = 0;
        if (catchInRegister) {
          catchReg = p < lim ? data[p] : 0;
        } else {
          catchName = readStr(p, lim);
        }
        uint32_t tb = next, te = std::min(tb + trySize, end);
        uint32_t ce = std::min(te + ((flags & 1) ? catchSize : 0), end);
        uint32_t fe = std::min(ce + ((flags & 2) ? finallySize : 0), end);
        uint32_t cont = fe;
        Flow flow = Flow::Normal;
        bool pendingThrow = false;
        Value thrown;
        size_t stackSize = st.size();
        uint32_t q = tb;
        try {
          flow = run(act, tb, te, q);
          // Compilers end the try block with a jump over the catch block,
          // to where the finally block starts: the try block simply ended.
          if (q != te && q != ce) cont = q;
        } catch (ScriptThrow& t) {
          st.resize(std::min(st.size(), stackSize));
          if (flags & 1) {
            if (catchInRegister) {
              if (Value* r = reg(catchReg)) *r = t.value;
            } else {
              defineLocal(catchName, t.value);
            }
            uint32_t cq = te;
            try {
              flow = run(act, te, ce, cq);
              if (cq != ce) cont = cq;
            } catch (ScriptThrow& t2) {
              pendingThrow = true;
              thrown = t2.value;
            }
          } else {
            pendingThrow = true;
            thrown = t.value;
          }
        }
        if (flags & 2) {
          Value savedReturn = act.returnValue;
          uint32_t fq = ce;
          Flow ff = run(act, ce, fe, fq);
          if (ff == Flow::Return) return ff;
          act.returnValue = savedReturn;
          if (fq != fe) cont = fq;
        }
        if (pendingThrow) throw ScriptThrow{thrown};
        if (flow == Flow::Return) return flow;
        next = cont;
        break;
      }
      default:
        // Unknown actions are skipped by their length, as the player does.
        break;
    }
    if (deferredThrow) {
      // A conversion failed inside this action; the action finished with a
      // fallback value and the error goes on from here.
      Value v = std::move(*deferredThrow);
      deferredThrow.reset();
      throw ScriptThrow{v};
    }
    pc = next;
  }
  return Flow::Normal;
}

}  // namespace vantorel::player::avm1
