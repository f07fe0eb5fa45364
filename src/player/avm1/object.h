#pragma once
// Script objects: an insertion-ordered property map, a prototype link and
// hooks that clips, arrays and text fields override for their magic
// properties. Functions are objects with either native or script code.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "player/avm1/value.h"

namespace vantorel::player {
class DisplayObject;
}

namespace vantorel::player::avm1 {

class Vm;
class Function;
struct Scope;

enum PropFlag : uint8_t { kDontEnum = 1, kDontDelete = 2, kReadOnly = 4 };
// The player's own mark for what only SWF 8 and later movies see.
constexpr uint16_t kFromSwf8 = 0x8000;
// The ASSetPropFlags bit for what only SWF 6 and later movies see.
constexpr uint16_t kFromSwf6 = 0x80;

struct Property {
  Value value;
  Object* getter = nullptr;  // addProperty accessors
  Object* setter = nullptr;
  // Low bits: PropFlag. Higher bits (set through ASSetPropFlags) hide the
  // property from movies older than a given version.
  uint16_t flags = 0;
  bool hiddenFor(int version) const {
    return (version < 6 && (flags & 0x80)) || (version < 7 && (flags & 0x500)) ||
           (version < 8 && (flags & 0x1000)) || (version < 9 && (flags & 0x2000)) ||
           (version < 10 && (flags & 0x4000)) || (version < 8 && (flags & kFromSwf8));
  }
};

// Keys are folded to lower case when the movie is case-insensitive (SWF 6
// and older); the original spelling is kept for enumeration.
class PropertyMap {
 public:
  struct Entry {
    std::string name;
    Property prop;
    bool live = true;
  };
  Property* find(const std::string& key);
  Property& insert(const std::string& key, const std::string& name);
  bool erase(const std::string& key);
  size_t size() const { return index_.size(); }
  // Live entries in insertion order.
  template <typename F>
  void forEach(F&& f) const {
    for (const auto& e : entries_)
      if (e.live) f(e.name, e.prop);
  }
  template <typename F>
  void forEachMutable(F&& f) {
    for (auto& e : entries_)
      if (e.live) f(e.name, e.prop);
  }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;
  size_t dead_ = 0;
};

// State a built-in class keeps on its instances out of the scripts' reach
// (a Sound's owner, a TextFormat's fields); it goes with the object.
struct NativeData {
  virtual ~NativeData() = default;
  virtual void traceRefs(std::vector<Object*>&) {}
};

class Object {
 public:
  explicit Object(Object* proto) : proto_(proto) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  virtual std::string className() const { return "Object"; }
  virtual Function* asFunction() { return nullptr; }
  virtual DisplayObject* asDisplayObject() { return nullptr; }
  virtual bool isArray() const { return false; }

  // Magic properties looked at before (pre) or after (post) the own map.
  virtual bool getSpecial(Vm&, const std::string&, Value&) { return false; }
  virtual bool getSpecialAfter(Vm&, const std::string&, Value&) { return false; }
  virtual bool setSpecial(Vm&, const std::string&, const Value&) { return false; }
  // Called after an own property was written (arrays keep their length).
  virtual void afterSet(Vm&, const std::string&) {}
  virtual bool deleteSpecial(Vm&, const std::string&) { return false; }
  // Extra enumerable names (clip children).
  virtual void enumerateExtra(Vm&, std::vector<std::string>&) {}
  // Marks objects this one keeps alive beyond its property map.
  virtual void traceRefs(std::vector<Object*>& out);

  Object* proto() const { return proto_; }
  void setProto(Object* p) { proto_ = p; }
  PropertyMap& props() { return props_; }

  // Wrapper objects (new Number(1), new Date()) keep their primitive here.
  Value primitive;
  bool hasPrimitive = false;
  std::vector<Object*> interfaces;  // implementsOp
  // watch(): property key -> {callback, user data}
  std::unique_ptr<std::unordered_map<std::string, std::pair<Object*, Value>>> watchers;
  bool marked = false;
  // State of a built-in class (also on instances of script classes built
  // on it).
  std::unique_ptr<NativeData> native;

 private:
  Object* proto_;
  PropertyMap props_;
};

using NativeFn = std::function<Value(Vm&, const Value& self, std::vector<Value>& args)>;

// A block of action bytes with the movie it came from.
struct Code {
  std::shared_ptr<const std::vector<uint8_t>> data;
  uint32_t begin = 0;
  uint32_t end = 0;
  int version = 0;
};

struct FunctionParam {
  std::string name;
  uint8_t reg = 0;
};

struct ScriptFunction {
  std::string name;
  Code code;
  std::vector<FunctionParam> params;
  uint8_t registerCount = 0;
  uint16_t flags = 0;  // DefineFunction2 preload/suppress bits
  bool isFunction2 = false;
  std::shared_ptr<Scope> scope;  // captured scope chain
  std::shared_ptr<std::vector<std::string>> constants;
  Object* baseClip = nullptr;  // the timeline the function was defined on
};

class Function : public Object {
 public:
  Function(Object* proto, NativeFn fn, NativeFn constructFn = nullptr)
      : Object(proto), native(std::move(fn)), nativeConstruct(std::move(constructFn)) {}
  Function(Object* proto, std::shared_ptr<ScriptFunction> s)
      : Object(proto), script(std::move(s)) {}
  std::string className() const override { return "Function"; }
  Function* asFunction() override { return this; }
  void traceRefs(std::vector<Object*>& out) override;

  NativeFn native;
  NativeFn nativeConstruct;  // when construction differs from a call
  std::shared_ptr<ScriptFunction> script;
};

// Scope chain link. A Target scope stands for the timeline the code runs
// on; assignments to unknown names land there.
enum class ScopeKind : uint8_t { Global, Target, Local, With };
struct Scope {
  ScopeKind kind;
  Object* object;
  std::shared_ptr<Scope> parent;
};

// Owner of every object; mark-and-sweep between frames.
class Heap {
 public:
  ~Heap();
  template <typename T, typename... Args>
  T* make(Args&&... args) {
    auto* p = new T(std::forward<Args>(args)...);
    objects_.push_back(p);
    return p;
  }
  size_t size() const { return objects_.size(); }
  // Frees every object not reachable from roots or pinned; returns the
  // number of properties the survivors hold.
  size_t collect(const std::vector<Object*>& roots);

  // Keeps every object that exists now, and all it reaches, until unpin is
  // given the returned mark. A script held while the movie plays on keeps
  // values in places no root list can name (the native frames under it on
  // the C++ stack); all of them were made before it was held.
  size_t pin();
  void unpin(size_t mark) { pinned_ = mark; }
  size_t pinned() const { return pinned_; }

 private:
  // Collection keeps the survivors in the order they were made, so the
  // pinned objects stay the first pinned_ ones.
  std::vector<Object*> objects_;
  size_t pinned_ = 0;
};

}  // namespace vantorel::player::avm1
