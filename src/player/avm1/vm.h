#pragma once
// The script machine: value conversions, property access, calls, and the
// action interpreter. One Vm per player; the Host is the stage it runs on.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/avm1/object.h"
#include "player/avm1/value.h"

namespace vantorel::player {
class DisplayObject;
class MovieClip;
}  // namespace vantorel::player

namespace vantorel::player::avm1 {

// What the script machine needs from the stage it plays on.
class Host {
 public:
  virtual ~Host() = default;
  virtual void trace(const std::string& text) = 0;
  // getURL / getURL2; method 0 none, 1 GET, 2 POST. loadTarget: the
  // target names a clip or level to load into (loadMovie, loadVariables).
  virtual void getUrl(const std::string& url, const std::string& target, int method,
                      bool loadTarget, bool loadVariables, DisplayObject* clip) = 0;
  virtual DisplayObject* level(int n) = 0;
  virtual DisplayObject* root() = 0;
  virtual void log(const std::string& message) = 0;
  // The time new Date() reads, in milliseconds since 1970.
  virtual double dateNow() = 0;
};

// An error thrown by a script (the throw action); caught by try blocks.
struct ScriptThrow {
  Value value;
};

// Ends the running action list; the movie goes on.
struct ScriptAbort {
  std::string message;
};
// Too deep: calls nested past the limit, or the native stack nearly used.
// Scripts stop for good, as in the player.
ScriptAbort recursionAbort();
// Walking a __proto__ chain that loops never ends in the player, until its
// time limit stops the script: this throws that stop when o's chain loops.
void stopIfProtoChainLoops(const Object* o);

struct Activation {
  Code code;
  std::shared_ptr<Scope> scope;
  Value thisv;
  DisplayObject* target = nullptr;  // tellTarget / setTarget
  DisplayObject* base = nullptr;    // the clip the code belongs to
  std::vector<Value> localRegisters;
  bool hasLocalRegisters = false;
  std::shared_ptr<std::vector<std::string>> constants;
  int version = 0;
  Object* locals = nullptr;  // function activation object
  Function* callee = nullptr;
  Object* superObject = nullptr;
  Value returnValue;
  std::vector<Value> stack;
  bool thisSuppressed = false;
  bool constructing = false;   // the function runs for new
  bool targetMissing = false;  // tellTarget named no clip
  // An action list of the movie itself (a frame's, an event's), not a
  // function body: the player runs the movie's byte stream, so a jump may
  // leave the list for actions of another tag, and the list works on the
  // player's one stack, shared with the lists run before and after it.
  bool movieActions = false;
  // A function called by the call actions works on its caller's stack
  // above this mark: it cannot pop what the caller pushed, and what it
  // leaves is the caller's.
  size_t stackBase = 0;
};

// The intrinsic prototypes: built-in classes' prototypes the engine makes
// objects with, whatever a movie does to the classes; the collector keeps
// them alive.
// clang-format off
#define VANTOREL_INTRINSIC_PROTOTYPES(X) \
  X(objectProto) \
  X(functionProto) \
  X(arrayProto) \
  X(stringProto) \
  X(numberProto) \
  X(booleanProto) \
  X(dateProto) \
  X(errorProto) \
  X(movieClipProto) \
  X(textFieldProto) \
  X(buttonProto) \
  X(xmlNodeProto) \
  X(xmlProto) \
  X(broadcasterProto) \
  X(soundProto) \
  X(colorProto) \
  X(textFormatProto) \
  X(loadVarsProto)
// clang-format on

class Vm {
 public:
  Vm(Host& host, int version);
  ~Vm();
  Host& host;
  Heap heap;

  int rootVersion;
  int version;  // version of the code running now
  bool caseSensitive() const { return rootVersion >= 7; }
  std::string key(const std::string& name) const;
  bool nameEquals(const std::string& a, const std::string& b) const;

  // Built-in objects.
  Object* global = nullptr;
#define VANTOREL_INTRINSIC_MEMBER(name) Object* name = nullptr;
  VANTOREL_INTRINSIC_PROTOTYPES(VANTOREL_INTRINSIC_MEMBER)
#undef VANTOREL_INTRINSIC_MEMBER
  std::vector<Object*> intrinsicPrototypes() const {
#define VANTOREL_INTRINSIC_ITEM(name) name,
    return {VANTOREL_INTRINSIC_PROTOTYPES(VANTOREL_INTRINSIC_ITEM)};
#undef VANTOREL_INTRINSIC_ITEM
  }

  // Conversions, following the rules of the running code's version.
  double toNumber(const Value& v);
  std::string toString(const Value& v);
  bool toBoolean(const Value& v);
  Value toPrimitive(const Value& v, bool hintString = false);
  Object* toObject(const Value& v);
  std::string typeOf(const Value& v);
  int32_t toInt(const Value& v) { return toInt32(toNumber(v)); }

  Object* live(Object* o);
  // Property access along the prototype chain, with getters and setters.
  // useResolve: whether __resolve may answer a name nothing else has.
  Value get(Object* o, const std::string& name, bool useResolve = true);
  // An error thrown while looking up toString for a conversion; the current
  // action completes and then throws it.
  std::optional<Value> deferredThrow;
  Value getValue(const Value& base, const std::string& name);
  void set(Object* o, const std::string& name, const Value& v);
  bool has(Object* o, const std::string& name);
  bool hasOwn(Object* o, const std::string& name);
  bool remove(Object* o, const std::string& name);
  // Plain own-property write without setters (built-in set-up).
  void put(Object* o, const std::string& name, const Value& v, uint8_t flags = 0);
  Function* defineMethod(Object* o, const std::string& name, NativeFn fn,
                         uint8_t flags = kDontEnum);
  // Enumerable names along the prototype chain, as for..in lists them.
  std::vector<std::string> enumerate(Object* o);

  Object* makeObject();
  // fromEnd: fill from the last element, as array literals do.
  Object* makeArray(const std::vector<Value>& items = {}, bool fromEnd = false);
  Object* makeArrayObject(Object* proto);
  Function* makeFunction(NativeFn fn, NativeFn construct = nullptr);
  // A constructor with its prototype object linked both ways.
  // What new writes on the object it made.
  void markConstructed(Object* obj, Function* f);
  // Gives a new function its own constructor property (Function).
  void markAsFunctionInstance(Object* f);
  Function* makeClass(const std::string& name, Object* proto, NativeFn fn,
                      NativeFn construct = nullptr, bool global = true);
  // Array methods read an object's own stored values, wherever it is an
  // array or not: no prototypes, no accessors.
  std::vector<Value> arrayItems(Object* arr);
  uint32_t arrayLength(Object* arr);
  Value element(Object* arr, uint32_t index);

  Value call(const Value& fn, const Value& thisv, std::vector<Value> args,
             Object* superObject = nullptr);
  Value callMethod(const Value& obj, const std::string& name, std::vector<Value> args);
  Value construct(const Value& ctor, std::vector<Value> args);
  bool instanceOf(const Value& v, Object* ctor);

  // Runs a block of actions on a clip (frame scripts, init actions).
  void runCode(const Code& code, DisplayObject* clip);
  // Calls a handler like onEnterFrame when the clip has one.
  void callHandler(Object* obj, const std::string& name, std::vector<Value> args = {});

  // Path resolution shared with the host interface.
  Object* resolveTargetPath(Activation* act, DisplayObject* start, const std::string& path);
  // holder, when asked for, receives the object a name was found on when
  // that object should be `this` for a call: a path's last object or a
  // with block's object.
  Value getVariable(Activation& act, const std::string& path, Object** holder = nullptr);
  // The clip that stands for a timeline in the scope chain: a removed one
  // is followed by its path, else replaced by the code's own clip while
  // that lives, else by the root.
  Object* timelineFor(Activation& act, Object* clip);
  void setVariable(Activation& act, const std::string& path, const Value& v);
  std::string targetPath(DisplayObject* d);

  // Limits.
  int maxCallDepth = 256;
  // How deep the getter, setter and watcher of one property may run inside
  // one another; past that they are passed over (a getter then gives the
  // stored value, a write just stores).
  int maxAccessorNesting = 65;
  // Runs an accessor or watcher of o's property key; false when passed over.
  bool callAccessor(Object* o, const std::string& key, Object* fn, std::vector<Value> args,
                    Value& out);
  std::chrono::milliseconds scriptTimeLimit{15000};
  size_t maxObjects = 1000000;
  // Properties added since the last collection (recounted by it).
  size_t propertyInserts = 0;
  size_t maxPropertyInserts = 20000000;
  int blockNesting = 0;  // with and try blocks inside one another
  size_t maxStringBytes = 16u * 1024u * 1024u;
  // Counts across held scripts too (see hold): each level of the script
  // machine takes kilobytes of the C++ stack.
  int callDepth = 0;
  std::chrono::steady_clock::time_point deadline;
  bool deadlineActive = false;
  uint64_t instructionCount = 0;
  uint64_t totalInstructions = 0;  // every action run since loading

  Value globalRegisters[4];
  Function* currentCallee = nullptr;
  // The script code running now: natives see whose behalf they run on, and
  // built-ins resolve target paths from it.
  Activation* currentActivation = nullptr;
  std::shared_ptr<std::vector<std::string>> currentConstants;

  void checkString(size_t bytes);
  void checkHeap();
  std::vector<Object*> extraRoots;  // host-held references

  bool looseEquals(const Value& a, const Value& b);
  // The prototype new gives a class's instances and instanceof looks for.
  Object* classPrototype(Object* ctor);
  // Links a new instance to what the class holds under "prototype" now.
  void adoptPrototype(Object* obj, Object* ctor);
  bool deleteVariable(Activation& act, const std::string& name);
  bool ownsForWrite(Object* o, const std::string& name);

  // Runs code within an existing activation (used by calls).
  void execute(Activation& act);

  // A running script hands the thread to the host (an FSCommand), which may
  // keep the window's events going: frames, handlers and further commands
  // then run inside the held script. Until release, everything that exists
  // now stays alive (see Heap::pin), scripts run inside get a time limit of
  // their own, and the held script's time stops.
  struct Held {
    int scriptNesting = 0;
    std::chrono::steady_clock::duration timeLeft{};
    uint64_t instructionCount = 0;
    std::optional<Value> deferredThrow;
    std::shared_ptr<std::vector<std::string>> constants;
    size_t pinMark = 0;
  };
  Held hold();
  void release(Held& held);

  // Everything run between these shares one time limit, the limit
  // starting at the outermost enter: the stage puts a whole frame's
  // scripts inside one pair, so a frame that keeps queueing actions runs
  // out of time like one long script.
  void enterScript();
  void leaveScript();
  bool outOfTime() const { return std::chrono::steady_clock::now() > deadline; }

  // The native stack scripts may use below their outermost entry. Accessor,
  // watcher, super and conversion chains nest several native calls per
  // script call, and a movie may raise the call limit, so the call count
  // alone cannot keep the machine's own stack from overflowing.
  size_t maxNativeStack = 0;  // 0: half of the thread's stack
  void checkNativeStack();

 private:
  enum class Flow { Normal, Return };
  Flow run(Activation& act, uint32_t begin, uint32_t end, uint32_t& pc);
  friend struct StackAnchor;
  friend struct ActionRun;
  uintptr_t stackBase_ = 0;
  // The stack movie action lists share; emptied when script work ends, so
  // nothing on it outlives the scripts into a collection.
  std::vector<Value> sharedStack_;
  int scriptNesting_ = 0;
  bool nextCallConstructs_ = false;
  Activation* nextCallSharesStack_ = nullptr;
  std::map<std::pair<Object*, std::string>, int> accessorNesting_;
};

// Marks where scripts begin to use the native stack, unless an outer
// entry into the machine marked it already.
struct StackAnchor {
  explicit StackAnchor(Vm& vm);
  ~StackAnchor();
  StackAnchor(const StackAnchor&) = delete;
  StackAnchor& operator=(const StackAnchor&) = delete;

 private:
  Vm& vm_;
  bool outermost_ = false;
};

// Built-in classes and functions.
void installBuiltins(Vm& vm);
std::string escapeUrl(const std::string& s);
std::string unescapeUrl(const std::string& s);

}  // namespace vantorel::player::avm1
