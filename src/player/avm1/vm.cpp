#include "player/avm1/vm.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <pthread.h>

#include "player/display/display_object.h"

namespace vantorel::player::avm1 {

namespace {
std::string lower(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool isIndex(const std::string& s, uint32_t& out) {
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  if (s.size() > 1 && s[0] == '0') return false;
  if (v >= 4294967295u) return false;
  out = uint32_t(v);
  return true;
}

// Arrays keep length in step with their indexed elements.
class ArrayObject : public Object {
 public:
  using Object::Object;
  std::string className() const override { return "Array"; }
  bool isArray() const override { return true; }
  void afterSet(Vm& vm, const std::string& name) override {
    uint32_t idx;
    Property* lp = props().find(vm.key("length"));
    double len = lp ? vm.toNumber(lp->value) : 0;
    if (isIndex(name, idx)) {
      // The stored length follows; an accessor put on it stays.
      if (idx >= len) {
        if (lp) {
          lp->value = Value(double(idx) + 1);
        } else {
          vm.put(this, "length", Value(double(idx) + 1), kDontEnum | kDontDelete);
        }
      }
    } else if (vm.nameEquals(name, "length")) {
      double n = lp ? vm.toNumber(lp->value) : 0;
      if (!(n >= 0) || n > 1e9) n = 0;
      n = std::floor(n);
      std::vector<std::string> drop;
      props().forEach([&](const std::string& k, const Property&) {
        uint32_t i;
        if (isIndex(k, i) && i >= n) drop.push_back(k);
      });
      for (auto& k : drop) props().erase(vm.key(k));
      // Erasing may have moved the surviving properties.
      if ((lp = props().find(vm.key("length")))) lp->flags = kDontEnum | kDontDelete;
    }
  }
};
}  // namespace

Vm::Vm(Host& h, int v) : host(h), rootVersion(v), version(v) {
  currentConstants = std::make_shared<std::vector<std::string>>();
  installBuiltins(*this);
}

Vm::~Vm() = default;

std::string Vm::key(const std::string& name) const {
  return caseSensitive() ? name : lower(name);
}

bool Vm::nameEquals(const std::string& a, const std::string& b) const {
  if (caseSensitive()) return a == b;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

void Vm::checkString(size_t bytes) {
  if (bytes > maxStringBytes)
    throw ScriptAbort{"A script built a text longer than the player allows"};
}

void Vm::checkHeap() {
  if (heap.size() > maxObjects)
    throw ScriptAbort{"A script created more objects than the player allows"};
}

// ---- conversions ----------------------------------------------------------

double Vm::toNumber(const Value& v) {
  switch (v.type()) {
    case Type::Undefined:
    case Type::Null:
      return version >= 7 ? std::nan("") : 0.0;
    case Type::Boolean:
      return v.asBool() ? 1 : 0;
    case Type::Number:
      return v.asNumber();
    case Type::String:
      if (version < 5) return stringToNumberSwf4(v.asString());
      return stringToNumber(v.asString(), version);
    case Type::Object: {
      Value p = toPrimitive(v, false);
      if (p.isObject()) return version < 5 ? stringToNumberSwf4(toString(p)) : std::nan("");
      return toNumber(p);
    }
  }
  return 0;
}

std::string Vm::toString(const Value& v) {
  switch (v.type()) {
    case Type::Undefined:
      return version >= 7 ? "undefined" : "";
    case Type::Null:
      return "null";
    case Type::Boolean:
      if (version < 5) return v.asBool() ? "1" : "0";
      return v.asBool() ? "true" : "false";
    case Type::Number:
      return numberToString(v.asNumber());
    case Type::String:
      return v.asString();
    case Type::Object: {
      Object* o = v.asObject();
      // Conversions look the method up without __resolve, as the player does.
      Value fn;
      try {
        fn = get(o, "toString", false);
      } catch (ScriptThrow& t) {
        if (!deferredThrow) deferredThrow = t.value;
      }
      Function* f = fn.asObject() ? fn.asObject()->asFunction() : nullptr;
      if (auto* d = o->asDisplayObject()) {
        if ((d->asMovieClip() || d->asTextField()) && (!f || f->native)) return d->targetPath();
      }
      if (!f) return o->asFunction() ? "[type Function]" : "[type Object]";
      Value r = call(fn, v, {});
      // Only a string result counts; anything else gives the type name.
      if (r.isString()) return r.asString();
      return o->asFunction() ? "[type Function]" : "[type Object]";
    }
  }
  return "";
}

bool Vm::toBoolean(const Value& v) {
  switch (v.type()) {
    case Type::Undefined:
    case Type::Null:
      return false;
    case Type::Boolean:
      return v.asBool();
    case Type::Number:
      return v.asNumber() != 0 && !std::isnan(v.asNumber());
    case Type::String:
      if (version >= 7) return !v.asString().empty();
      {
        double d =
            version < 5 ? stringToNumberSwf4(v.asString()) : stringToNumber(v.asString(), version);
        return d != 0 && !std::isnan(d);
      }
    case Type::Object:
      return true;
  }
  return false;
}

Value Vm::toPrimitive(const Value& v, bool hintString) {
  Object* o = v.asObject();
  if (!o) return v;
  if (hintString) {
    std::string text = toString(v);
    return Value(text);
  }
  // A clip, button or text field is its own primitive: the player does
  // not ask it for valueOf, even one a script gave it, so it counts as NaN.
  if (o->asDisplayObject()) return v;
  // A function of SWF 5 inherits no valueOf: its value is undefined.
  if (version < 6 && o->asFunction()) return Value();
  // The player asks valueOf only; without one the value is undefined.
  Value fn = get(o, "valueOf", false);
  if (fn.asObject() && fn.asObject()->asFunction()) return call(fn, v, {});
  return Value();
}

Object* Vm::toObject(const Value& v) {
  switch (v.type()) {
    case Type::Object:
      return v.asObject();
    case Type::String:
    case Type::Number:
    case Type::Boolean: {
      Object* proto = v.isString() ? stringProto : v.isNumber() ? numberProto : booleanProto;
      Object* o = heap.make<Object>(proto);
      o->primitive = v;
      o->hasPrimitive = true;
      // Each String object has a length of its own, which a script may
      // overwrite but not delete; String.prototype has none.
      if (v.isString())
        put(o, "length", Value(double(utf16Length(v.asString()))), kDontEnum | kDontDelete);
      return o;
    }
    default:
      return nullptr;
  }
}

std::string Vm::typeOf(const Value& v) {
  switch (v.type()) {
    case Type::Undefined:
      return "undefined";
    case Type::Null:
      return "null";
    case Type::Boolean:
      return "boolean";
    case Type::Number:
      return "number";
    case Type::String:
      return "string";
    case Type::Object: {
      Object* o = v.asObject();
      if (o->asFunction()) return "function";
      if (auto* d = o->asDisplayObject())
        return d->asTextField() || d->asButton() ? "object" : "movieclip";
      return "object";
    }
  }
  return "undefined";
}

// ---- properties -----------------------------------------------------------

// A reference to a removed clip is followed by its path: it reaches a new
// clip of the same name, or nothing.
Object* Vm::live(Object* o) {
  DisplayObject* d = o ? o->asDisplayObject() : nullptr;
  if (!d || !d->removed || d->unloadsPending > 0) return o;
  std::vector<std::string> names;
  DisplayObject* top = d;
  int guard = 0;
  while (top->parent && guard++ < 1000) {
    names.push_back(top->name);
    top = top->parent;
  }
  DisplayObject* cur = host.level(top->level < 0 ? 0 : top->level);
  for (auto it = names.rbegin(); it != names.rend() && cur; ++it) {
    MovieClip* mc = cur->asMovieClip();
    cur = mc ? mc->childByName(*this, *it) : nullptr;
  }
  return cur && !cur->removed ? cur : nullptr;
}

Value Vm::get(Object* o, const std::string& name, bool useResolve) {
  o = live(o);
  if (!o) return Value();
  if (nameEquals(name, "__proto__")) {
    Value special;
    if (o->getSpecial(*this, name, special)) return special;
    Property* p = o->props().find(key(name));
    if (p) return p->value;
    return o->proto() ? Value(o->proto()) : Value();
  }
  std::string k = key(name);
  int guard = 0;
  for (Object* cur = o; cur; cur = cur->proto(), ++guard) {
    // A prototype loop ends the script, as in the player.
    if (guard >= 256) throw ScriptAbort{"A prototype chain is too long or loops"};
    Value out;
    if (cur->getSpecial(*this, name, out)) return out;
    if (Property* p = cur->props().find(k); p && !p->hiddenFor(version)) {
      if (p->getter) {
        Value stored = p->value;
        Value got;
        return callAccessor(o, k, p->getter, {}, got) ? got : stored;
      }
      return p->value;
    }
    if (cur->getSpecialAfter(*this, name, out)) return out;
  }
  // A __resolve handler answers names nothing else has.
  // The search for it looks at stored values only and passes over
  // primitives and clips; the first other object ends it.
  if (useResolve && name != "__resolve") {
    std::string rk = key("__resolve");
    int depth = 0;
    for (Object* cur = o; cur && depth < 256; cur = cur->proto(), ++depth) {
      Property* p = cur->props().find(rk);
      if (!p || p->getter || p->hiddenFor(version)) continue;
      Object* r = p->value.asObject();
      if (!r || r->asDisplayObject()) continue;
      if (r->asFunction()) return call(Value(r), Value(o), {Value(name)});
      break;
    }
  }
  return Value();
}

Value Vm::getValue(const Value& base, const std::string& name) {
  switch (base.type()) {
    case Type::Object:
      return get(base.asObject(), name);
    case Type::String: {
      if (name == "length") return Value(double(utf16Length(base.asString())));
      Property* p = nullptr;
      for (Object* c = stringProto; c && !p; c = c->proto()) p = c->props().find(key(name));
      if (p && p->getter) return call(Value(p->getter), base, {});
      // A primitive reads as the object it is boxed into: its __proto__ is
      // its class's prototype.
      if (!p && nameEquals(name, "__proto__")) return Value(stringProto);
      return p ? p->value : Value();
    }
    case Type::Number:
    case Type::Boolean: {
      Object* proto = base.isNumber() ? numberProto : booleanProto;
      Property* p = nullptr;
      for (Object* c = proto; c && !p; c = c->proto()) p = c->props().find(key(name));
      if (p && p->getter) return call(Value(p->getter), base, {});
      if (!p && nameEquals(name, "__proto__")) return Value(proto);
      return p ? p->value : Value();
    }
    default:
      return Value();
  }
}

namespace {
// Whether a property is hidden from `version` by marks other than `ignored`.
bool hiddenBeyond(const Property& p, int version, uint16_t ignored) {
  // Most properties carry no version mark at all.
  if (!(p.flags & ~ignored & 0xff80)) return false;
  Property others;
  others.flags = uint16_t(p.flags & ~ignored);
  return others.hiddenFor(version);
}
}  // namespace

void Vm::set(Object* o, const std::string& name, const Value& v) {
  o = live(o);
  // The player ignores writes to the empty name.
  if (!o || name.empty()) return;
  if (nameEquals(name, "__proto__")) {
    Value value = v;
    if (o->watchers) {
      auto it = o->watchers->find(key(name));
      if (it != o->watchers->end()) {
        auto [cb, data] = it->second;
        Value old = get(o, "__proto__");
        value = call(Value(cb), Value(o), {Value(name), old, v, data});
      }
    }
    // The link follows objects only; the value itself reads back as set.
    o->setProto(value.asObject());
    put(o, "__proto__", value, kDontEnum);
    return;
  }
  if (o->watchers && o->asDisplayObject() && o->asDisplayObject()->asTextField()) {
    // Text field properties behave as accessors, which watchers see.
    auto it = o->watchers->find(key(name));
    Value probe;
    if (it != o->watchers->end() && o->getSpecial(*this, name, probe)) {
      auto [cb, data] = it->second;
      // As with other accessors, the watcher is told no old value.
      Value value = call(Value(cb), Value(o), {Value(name), Value(), v, data});
      if (o->setSpecial(*this, name, value)) return;
    }
  }
  if (o->setSpecial(*this, name, v)) return;
  std::string k = key(name);
  Property* p = o->props().find(k);
  if (!p) {
    // An accessor on the prototype chain handles writes for instances.
    int guard = 0;
    for (Object* c = o->proto(); c && guard < 256; c = c->proto(), ++guard) {
      Property* q = c->props().find(k);
      // An accessor hidden by the SWF 8 and later marks is passed over;
      // the SWF 6 and 7 marks (0x100, 0x400) hide it from reads only.
      if (!q || hiddenBeyond(*q, version, 0x500)) continue;
      if (q->setter) {
        call(Value(q->setter), Value(o), {v});
        return;
      }
      if (q->getter) return;
      break;
    }
  }
  Value value = v;
  if (o->watchers) {
    auto it = o->watchers->find(k);
    if (it != o->watchers->end()) {
      // The old value may come from a prototype; accessors give undefined.
      Property* from = p;
      int guard = 0;
      for (Object* c = o->proto(); !from && c && guard < 256; c = c->proto(), ++guard)
        from = c->props().find(k);
      Value old = from && !from->getter ? from->value : Value();
      auto [cb, data] = it->second;
      try {
        if (!callAccessor(o, k, cb, {Value(name), old, v, data}, value)) value = v;
      } catch (ScriptThrow&) {
        // A watcher that throws leaves the property undefined.
        p = o->props().find(k);
        if (p && !p->getter && !p->setter && !(p->flags & kReadOnly)) p->value = Value();
        if (!p) o->props().insert(k, name);
        throw;
      }
      p = o->props().find(k);
    }
  }
  if (p && hiddenBeyond(*p, version, 0x400)) {
    // A property hidden from this movie's version is not there for it: the
    // write makes a plain property in its place. Only the SWF 7 mark (0x400)
    // leaves a hidden property taking writes, which show once it is shown.
    *p = Property();
    p->value = value;
    return;
  }
  if (p) {
    if (p->setter) {
      // The value is stored too, once the setter has run: a getter passed
      // over gives it back.
      Value ignored;
      callAccessor(o, k, p->setter, {value}, ignored);
      if ((p = o->props().find(k)) && !(p->flags & kReadOnly)) p->value = value;
      return;
    }
    if (p->getter) return;
    if (p->flags & kReadOnly) return;
    p->value = value;
  } else {
    if (++propertyInserts > maxPropertyInserts) {
      throw ScriptAbort{"A script created more properties than the player allows"};
    }
    Property& np = o->props().insert(k, name);
    np.value = value;
  }
  o->afterSet(*this, name);
}

bool Vm::callAccessor(Object* o, const std::string& key, Object* fn, std::vector<Value> args,
                      Value& out) {
  auto id = std::make_pair(o, key);
  int& nesting = accessorNesting_[id];
  if (nesting >= maxAccessorNesting) return false;
  ++nesting;
  struct Leave {
    std::map<std::pair<Object*, std::string>, int>& m;
    std::pair<Object*, std::string> id;
    ~Leave() {
      auto it = m.find(id);
      if (it != m.end() && --it->second <= 0) m.erase(it);
    }
  } leave{accessorNesting_, id};
  out = call(Value(fn), Value(o), std::move(args));
  return true;
}

bool Vm::has(Object* o, const std::string& name) {
  // Every object with a prototype has it as __proto__, as get() gives it.
  if (o && o->proto() && nameEquals(name, "__proto__")) return true;
  std::string k = key(name);
  int guard = 0;
  for (Object* cur = o; cur && guard < 256; cur = cur->proto(), ++guard) {
    Value out;
    if (cur->props().find(k)) return true;
    if (cur->getSpecial(*this, name, out) || cur->getSpecialAfter(*this, name, out)) return true;
  }
  return false;
}

bool Vm::hasOwn(Object* o, const std::string& name) {
  if (!o) return false;
  if (o->props().find(key(name))) return true;
  Value out;
  if (o->asDisplayObject() &&
      (o->getSpecial(*this, name, out) || o->getSpecialAfter(*this, name, out)))
    return true;
  return false;
}

bool Vm::remove(Object* o, const std::string& name) {
  if (!o) return false;
  if (o->deleteSpecial(*this, name)) return true;
  std::string k = key(name);
  Property* p = o->props().find(k);
  if (!p || (p->flags & kDontDelete)) return false;
  o->props().erase(k);
  // Deleting the __proto__ property cuts the prototype link.
  if (nameEquals(name, "__proto__")) o->setProto(nullptr);
  return true;
}

void Vm::put(Object* o, const std::string& name, const Value& v, uint8_t flags) {
  // A removed clip stands for the clip now at its path, if any.
  o = live(o);
  if (!o) return;
  Property& p = o->props().insert(key(name), name);
  p.value = v;
  p.getter = p.setter = nullptr;
  p.flags = flags;
}

Function* Vm::defineMethod(Object* o, const std::string& name, NativeFn fn, uint8_t flags) {
  Function* f = makeFunction(std::move(fn));
  // The player's own methods cannot be deleted until ASSetPropFlags allows it.
  put(o, name, Value(f), flags | kDontDelete);
  return f;
}

std::vector<std::string> Vm::enumerate(Object* o) {
  std::vector<std::string> names;
  std::vector<std::string> seen;
  int guard = 0;
  auto seenKey = [&](const std::string& k) {
    return std::find(seen.begin(), seen.end(), k) != seen.end();
  };
  for (Object* cur = o; cur && guard < 256; cur = cur->proto(), ++guard) {
    std::vector<std::string> level;
    if (cur == o) {
      std::vector<std::string> extra;
      cur->enumerateExtra(*this, extra);
      for (auto& n : extra) {
        std::string k = key(n);
        if (!seenKey(k)) {
          seen.push_back(k);
          level.push_back(n);
        }
      }
    }
    std::vector<std::pair<std::string, bool>> own;
    cur->props().forEach([&](const std::string& n, const Property& p) {
      if (!p.hiddenFor(version)) own.emplace_back(n, (p.flags & kDontEnum) == 0);
    });
    // Newest first, as the player lists them.
    for (auto it = own.rbegin(); it != own.rend(); ++it) {
      std::string k = key(it->first);
      if (seenKey(k)) continue;
      seen.push_back(k);
      if (it->second) level.push_back(it->first);
    }
    names.insert(names.end(), level.begin(), level.end());
  }
  return names;
}

Object* Vm::makeObject() {
  checkHeap();
  return heap.make<Object>(objectProto);
}

Object* Vm::makeArrayObject(Object* proto) {
  return heap.make<ArrayObject>(proto);
}

Object* Vm::makeArray(const std::vector<Value>& items, bool fromEnd) {
  checkHeap();
  Object* a = heap.make<ArrayObject>(arrayProto);
  if (fromEnd) {
    for (size_t i = items.size(); i-- > 0;) put(a, std::to_string(i), items[i]);
  } else {
    for (size_t i = 0; i < items.size(); ++i) put(a, std::to_string(i), items[i]);
  }
  put(a, "length", Value(double(items.size())), kDontEnum | kDontDelete);
  return a;
}

Value Vm::element(Object* arr, uint32_t index) {
  Property* p = arr->props().find(std::to_string(index));
  return p ? p->value : Value();
}

uint32_t Vm::arrayLength(Object* arr) {
  Property* p = arr->props().find(key("length"));
  double n = p ? toNumber(p->value) : 0;
  if (!(n > 0)) return 0;
  // Whole-array operations copy every element; past this they would
  // take more memory than a movie may use.
  if (n > 1000000) throw ScriptAbort{"An array is too large for the player to work on"};
  return uint32_t(n);
}

std::vector<Value> Vm::arrayItems(Object* arr) {
  std::vector<Value> out;
  uint32_t n = arrayLength(arr);
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) out.push_back(element(arr, i));
  return out;
}

Function* Vm::makeFunction(NativeFn fn, NativeFn construct) {
  checkHeap();
  return heap.make<Function>(functionProto, std::move(fn), std::move(construct));
}

Function* Vm::makeClass(const std::string& name, Object* proto, NativeFn fn, NativeFn construct,
                        bool isGlobal) {
  Function* f = makeFunction(std::move(fn), std::move(construct));
  put(f, "prototype", Value(proto), kDontEnum | kDontDelete);
  put(proto, "constructor", Value(f), kDontEnum | kDontDelete);
  markAsFunctionInstance(f);
  if (isGlobal) put(global, name, Value(f), kDontEnum);
  return f;
}

void Vm::markAsFunctionInstance(Object* f) {
  // Functions are made as instances of Function: each has a constructor
  // property of its own that names it.
  Property* ctor = functionProto->props().find(key("constructor"));
  if (ctor && !ctor->getter) put(f, "constructor", ctor->value, kDontEnum);
}

// ---- calls ----------------------------------------------------------------

Value Vm::callMethod(const Value& obj, const std::string& name, std::vector<Value> args) {
  Value fn = getValue(obj, name);
  if (!fn.asObject() || !fn.asObject()->asFunction()) return Value();
  return call(fn, obj, std::move(args));
}

Object* Vm::classPrototype(Object* ctor) {
  // The player reads it as stored, even when hidden from the running
  // version (a class of a later player used by older code).
  Property* stored = ctor->props().find(key("prototype"));
  if (stored && !stored->getter) return stored->value.asObject();
  return get(ctor, "prototype").asObject();
}

void Vm::adoptPrototype(Object* obj, Object* ctor) {
  Property* stored = ctor->props().find(key("prototype"));
  Value pv = stored && !stored->getter ? stored->value : get(ctor, "prototype");
  if (pv.isObject()) {
    obj->setProto(pv.asObject());
    return;
  }
  // A primitive there links to nothing but still reads as __proto__.
  obj->setProto(nullptr);
  if (!pv.isUndefined()) put(obj, "__proto__", pv, kDontEnum);
}

bool Vm::instanceOf(const Value& v, Object* ctor) {
  Object* o = v.asObject();
  if (!o || !ctor) return false;
  Object* proto = classPrototype(ctor);
  if (!proto) return false;
  stopIfProtoChainLoops(o);
  int guard = 0;
  std::vector<Object*> stack;
  for (Object* p = o->proto(); p && guard < 256; p = p->proto(), ++guard) {
    if (p == proto) return true;
    // Interfaces declared with implements count too.
    for (Object* i : p->interfaces) stack.push_back(i);
  }
  int g2 = 0;
  while (!stack.empty() && g2++ < 1024) {
    Object* i = stack.back();
    stack.pop_back();
    if (i == ctor) return true;
    Value ip = get(i, "prototype");
    if (ip.asObject() == proto) return true;
    if (ip.asObject()) {
      for (Object* p = ip.asObject(); p; p = p->proto())
        for (Object* j : p->interfaces) stack.push_back(j);
    }
  }
  return false;
}

void Vm::callHandler(Object* obj, const std::string& name, std::vector<Value> args) {
  if (!obj) return;
  Value fn = get(obj, name);
  if (!fn.asObject() || !fn.asObject()->asFunction()) return;
  call(fn, Value(obj), std::move(args));
}

namespace {
size_t threadStackSize() {
  size_t size = 8u << 20;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}
}  // namespace

StackAnchor::StackAnchor(Vm& vm) : vm_(vm) {
  if (vm.stackBase_ == 0) {
    vm.stackBase_ = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    outermost_ = true;
  }
}

StackAnchor::~StackAnchor() {
  if (outermost_) vm_.stackBase_ = 0;
}

void stopIfProtoChainLoops(const Object* o) {
  // A second pointer at half speed is caught up with only inside a loop.
  const Object* trailing = o;
  int steps = 0;
  for (const Object* p = o; p; p = p->proto()) {
    if (++steps % 2 == 0) trailing = trailing->proto();
    if (p->proto() && p->proto() == trailing)
      throw ScriptAbort{"A script in this movie ran longer than the player allows and was stopped"};
  }
}

ScriptAbort recursionAbort() {
  return ScriptAbort{
      "256 levels of recursion were exceeded in one action list; this is probably an infinite "
      "loop. The rest of the action list was skipped."};
}

void Vm::checkNativeStack() {
  if (stackBase_ == 0) return;
  // Asked once per thread: finding a thread's stack reads the process maps.
  thread_local const size_t half = threadStackSize() / 2;
  size_t budget = maxNativeStack ? maxNativeStack : half;
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (here < stackBase_ && stackBase_ - here > budget) {
    throw ScriptAbort{
        "256 levels of recursion were exceeded in one action list; this is probably an infinite "
        "loop. The rest of the action list was skipped."};
  }
}

void Vm::enterScript() {
  if (scriptNesting_++ == 0) {
    deadline = std::chrono::steady_clock::now() + scriptTimeLimit;
    instructionCount = 0;
  }
}

void Vm::leaveScript() {
  if (--scriptNesting_ == 0) sharedStack_.clear();
}

Vm::Held Vm::hold() {
  Held held;
  held.scriptNesting = std::exchange(scriptNesting_, 0);
  held.timeLeft = deadline - std::chrono::steady_clock::now();
  held.instructionCount = instructionCount;
  held.deferredThrow = std::exchange(deferredThrow, std::nullopt);
  held.constants = currentConstants;
  held.pinMark = heap.pin();
  return held;
}

void Vm::release(Held& held) {
  heap.unpin(held.pinMark);
  scriptNesting_ = held.scriptNesting;
  deadline = std::chrono::steady_clock::now() + held.timeLeft;
  instructionCount = held.instructionCount;
  deferredThrow = std::move(held.deferredThrow);
  currentConstants = held.constants;
}

std::string Vm::targetPath(DisplayObject* d) {
  return d ? d->targetPath() : std::string();
}

// ---- paths ----------------------------------------------------------------

// With an activation the first name may be any variable in scope ("this",
// a local); without one every name is looked up on the clip reached so far.
Object* Vm::resolveTargetPath(Activation* act, DisplayObject* start, const std::string& path) {
  if (path.empty()) return start;
  Object* obj = start;
  size_t i = 0;
  // Dots separate names only until the first slash; after it they belong
  // to the names (".." still climbs).
  bool afterSlash = path[0] == '/';
  auto separator = [&](char c) { return c == '/' || c == ':' || (c == '.' && !afterSlash); };
  bool first = true;
  if (path[0] == '/') {
    obj = start ? static_cast<Object*>(start->rootClip()) : host.root();
    i = 1;
    first = false;
  }
  int guard = 0;
  while (i < path.size() && guard++ < 1000) {
    if (!obj) return nullptr;
    // ".." climbs when it is a whole name; "..." is no name the player knows.
    if (path.compare(i, 2, "..") == 0 &&
        (i + 2 == path.size() || path[i + 2] == '/' || path[i + 2] == ':')) {
      auto* d = obj->asDisplayObject();
      obj = d ? static_cast<Object*>(d->parent) : nullptr;
      i += 2;
    } else if (separator(path[i])) {
      // An empty name between separators changes nothing; one at the end
      // (a path ending in two separators) names nothing.
      if (i > 0 && i + 1 == path.size()) return nullptr;
    } else {
      size_t j = i;
      while (j < path.size() && !separator(path[j])) ++j;
      std::string seg = path.substr(i, j - i);
      i = j;
      Value v;
      // Paths find child clips before variables of the same name.
      DisplayObject* asClip = obj->asDisplayObject();
      DisplayObject* child = asClip && asClip->asMovieClip()
                                 ? asClip->asMovieClip()->childByName(*this, seg)
                                 : nullptr;
      if (child) {
        v = Value(child);
      } else if (first && act) {
        v = getVariable(*act, seg);
      } else if (seg == "_global" || nameEquals(seg, "_global")) {
        v = Value(global);
      } else {
        v = get(obj, seg);
      }
      obj = v.asObject();
    }
    first = false;
    if (i < path.size()) {
      if (path[i] == '/') afterSlash = true;
      ++i;  // one separator
    }
  }
  return obj;
}

namespace {
// Splits "path:var" or "path.var" at the last colon or dot, whatever comes
// before it ("a/..:v" and "a/...v" both name v on a's parent); false when
// the text names no variable inside a path.
bool splitVarPath(const std::string& p, std::string& path, std::string& var) {
  size_t idx = p.find_last_of(":.");
  if (idx == std::string::npos) return false;
  path = p.substr(0, idx);
  var = p.substr(idx + 1);
  return true;
}
}  // namespace

Value Vm::getVariable(Activation& act, const std::string& name, Object** holder) {
  std::string path, var;
  if (name.find_first_of(":./") != std::string::npos) {
    if (splitVarPath(name, path, var)) {
      Object* o = path.empty() ? act.target : resolveTargetPath(&act, act.target, path);
      if (!o) return Value();
      if (holder) *holder = o;
      return get(o, var);
    }
    if (name.find('/') != std::string::npos) {
      // A slash path without a variable part names a clip; when it names
      // none, the text is an ordinary variable name.
      Object* o = resolveTargetPath(nullptr, act.target, name);
      if (o && o->asDisplayObject()) return Value(o);
    }
  }
  if (nameEquals(name, "this")) {
    // With this kept in a register the name finds the timeline, or
    // nothing in SWF 5 code.
    if (act.thisSuppressed) {
      if (version < 6) return Value();
      return act.base ? Value(act.base) : Value(host.root());
    }
    return act.thisv;
  }
  if (version >= 6 && nameEquals(name, "_global")) return Value(global);
  std::string k = key(name);
  for (Scope* s = act.scope.get(); s; s = s->parent.get()) {
    Object* o = s->kind == ScopeKind::Target ? timelineFor(act, s->object) : s->object;
    if (!o) continue;
    if (s->kind == ScopeKind::Local || s->kind == ScopeKind::Global) {
      // Plain objects: own map and prototype chain.
      if (has(o, name)) return get(o, name);
      continue;
    }
    if (has(o, name)) {
      if (holder && s->kind == ScopeKind::With) *holder = o;
      return get(o, name);
    }
  }
  return Value();
}

Object* Vm::timelineFor(Activation& act, Object* clip) {
  DisplayObject* d = clip ? clip->asDisplayObject() : nullptr;
  if (!d || !d->removed) return clip;
  Object* again = live(clip);
  if (again && again != clip && !again->asDisplayObject()->removed) return again;
  if (act.base && !act.base->removed) return act.base;
  return host.root();
}

// Deletes a variable by name: a path ("o.b", "/clip:v") names its holder,
// a bare name is looked for along the scope chain.
bool Vm::deleteVariable(Activation& act, const std::string& name) {
  std::string path, var;
  if (name.find_first_of(":./") != std::string::npos && splitVarPath(name, path, var)) {
    Object* o = path.empty() ? act.target : resolveTargetPath(&act, act.target, path);
    if (!o && !path.empty()) {
      // A path to a primitive is not made an object; the player says so.
      Value holder = getVariable(act, path);
      if (!holder.isObject() && !holder.isNullish()) {
        host.trace(
            "Parameters of primitive types are no longer coerced into the required type - "
            "Object.");
      }
    }
    return o && remove(o, var);
  }
  for (Scope* s = act.scope.get(); s; s = s->parent.get()) {
    if (s->object && hasOwn(s->object, name)) return remove(s->object, name);
  }
  return false;
}

void Vm::setVariable(Activation& act, const std::string& name, const Value& v) {
  std::string path, var;
  if (name.find_first_of(":.") != std::string::npos && splitVarPath(name, path, var)) {
    Object* o = path.empty() ? act.target : resolveTargetPath(&act, act.target, path);
    if (o) set(o, var, v);
    return;
  }
  if (nameEquals(name, "this")) {
    // Assigning to "this" replaces it for the rest of this activation only.
    act.thisv = v;
    act.thisSuppressed = false;
    return;
  }
  for (Scope* s = act.scope.get(); s; s = s->parent.get()) {
    Object* o = s->kind == ScopeKind::Target ? timelineFor(act, s->object) : s->object;
    if (!o) continue;
    if (s->kind == ScopeKind::Target || s->kind == ScopeKind::Global ||
        (s->kind == ScopeKind::With ? ownsForWrite(o, name) : has(o, name))) {
      set(o, name, v);
      return;
    }
  }
}

// A with block's object takes a write only for a property of its own
// (stored, or a clip's built-in one like _x), not for one it inherits nor
// for a child clip of that name: those writes go on down the scope chain.
bool Vm::ownsForWrite(Object* o, const std::string& name) {
  if (o->props().find(key(name))) return true;
  Value out;
  if (o->getSpecial(*this, name, out)) return true;
  return !name.empty() && name[0] == '_' && o->asDisplayObject() &&
         o->getSpecialAfter(*this, name, out);
}

}  // namespace vantorel::player::avm1
