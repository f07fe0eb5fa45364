// ASnative(table, index): the player's numbered built-in functions, as its
// own start-up script reaches them. Only the entries movies are known to
// call are listed; any other number gives undefined.

#include <cmath>
#include <iterator>
#include <map>

#include "player/avm1/vm.h"
#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

namespace {}  // namespace

void installNativeTable(Vm& vm) {
  auto table = std::make_shared<std::map<std::pair<int32_t, int32_t>, Object*>>();
  auto fromGlobal = [&](int32_t t, int32_t i, const char* name) {
    if (Object* f = vm.get(vm.global, name, false).asObject()) (*table)[{t, i}] = f;
  };
  // Whether the script code calling is running for new.
  (*table)[{2, 0}] = vm.makeFunction([](Vm& vm, const Value&, std::vector<Value>&) -> Value {
    return Value(vm.currentActivation && vm.currentActivation->constructing);
  });
  // Object.prototype's methods, in the order the player numbers them.
  const char* const kObject[] = {
      "watch",    "unwatch",        "addProperty",   "valueOf",
      "toString", "hasOwnProperty", "isPrototypeOf", "isPropertyEnumerable"};
  for (int32_t i = 0; i < int32_t(std::size(kObject)); ++i)
    if (Object* f = vm.get(vm.objectProto, kObject[i], false).asObject()) (*table)[{101, i}] = f;
  fromGlobal(100, 0, "escape");
  fromGlobal(100, 1, "unescape");
  fromGlobal(100, 2, "parseInt");
  fromGlobal(100, 3, "parseFloat");
  (*table)[{100, 4}] = vm.makeFunction([](Vm& vm, const Value&, std::vector<Value>& args) {
    Value v = arg(args, 0);
    vm.host.trace(displayText(v.isUndefined() ? std::string("undefined") : vm.toString(v)));
    return Value();
  });
  const char* const kMath[] = {"abs",   "min",  "max",  "sin",  "cos",   "atan2",
                               "tan",   "exp",  "log",  "sqrt", "round", "random",
                               "floor", "ceil", "atan", "asin", "acos",  "pow"};
  if (Object* math = vm.get(vm.global, "Math", false).asObject()) {
    for (int32_t i = 0; i < int32_t(std::size(kMath)); ++i)
      if (Object* f = vm.get(math, kMath[i], false).asObject()) (*table)[{200, i}] = f;
  }
  fromGlobal(200, 18, "isNaN");
  fromGlobal(200, 19, "isFinite");

  vm.defineMethod(vm.global, "ASnative",
                  [table](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
                    if (args.size() != 2) return Value();
                    double t = vm.toNumber(args[0]), i = vm.toNumber(args[1]);
                    if (std::isnan(t)) return Value();
                    auto it = table->find({toInt32(t), toInt32(i)});
                    return it == table->end() ? Value() : Value(it->second);
                  });
  // ASSetNative(object, table, "names", first) and ASSetNativeAccessor
  // (the same with each entry as a getter, the next number up its setter):
  // the player's own scripts fill the built-in prototypes this way. Each
  // comma-separated name takes the next number; a leading version digit
  // (as in "6name") is the player's and not part of the name.
  auto nameList = [](Vm& vm, const Value& v) {
    std::vector<std::string> names;
    std::string s = vm.toString(v);
    size_t p = 0;
    while (p <= s.size()) {
      size_t c = s.find(',', p);
      if (c == std::string::npos) c = s.size();
      std::string n = s.substr(p, c - p);
      if (n.size() > 2 && n[0] == '1' && n[1] == '0') {
        n.erase(0, 2);
      } else if (n.size() > 1 && (n[0] == '1' || (n[0] >= '6' && n[0] <= '9'))) {
        n.erase(0, 1);
      }
      names.push_back(n);
      p = c + 1;
    }
    return names;
  };
  auto lookup = [table](int32_t t, int32_t i) {
    auto it = table->find({t, i});
    return it == table->end() ? Value() : Value(it->second);
  };
  vm.defineMethod(vm.global, "ASSetNative",
                  [nameList, lookup](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
                    Object* o = arg(args, 0).asObject();
                    if (!o || args.size() < 3) return Value();
                    int32_t t = vm.toInt(args[1]);
                    int32_t i = args.size() > 3 ? vm.toInt(args[3]) : 0;
                    for (const std::string& n : nameList(vm, args[2])) {
                      if (!n.empty()) vm.put(o, n, lookup(t, i));
                      ++i;
                    }
                    return Value();
                  });
  vm.defineMethod(vm.global, "ASSetNativeAccessor",
                  [nameList, lookup](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
                    Object* o = arg(args, 0).asObject();
                    if (!o || args.size() < 3) return Value();
                    int32_t t = vm.toInt(args[1]);
                    int32_t i = args.size() > 3 ? vm.toInt(args[3]) : 0;
                    for (const std::string& n : nameList(vm, args[2])) {
                      if (!n.empty()) {
                        Property& p = o->props().find(vm.key(n)) ? *o->props().find(vm.key(n))
                                                                 : o->props().insert(vm.key(n), n);
                        p.getter = lookup(t, i).asObject();
                        p.setter = lookup(t, i + 1).asObject();
                        p.value = Value();
                      }
                      ++i;
                    }
                    return Value();
                  });
  // ASconstructor(table, index): the entry as a class, with a prototype
  // of its own; numbers with nothing behind them give a class that makes
  // plain objects.
  vm.defineMethod(vm.global, "ASconstructor",
                  [lookup](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
                    if (args.size() < 2) return Value();
                    Value entry = lookup(vm.toInt(args[0]), vm.toInt(args[1]));
                    if (entry.isUndefined()) return Value();
                    Object* proto = vm.makeObject();
                    Function* f =
                        vm.makeFunction([entry](Vm& vm, const Value& self, std::vector<Value>& a) {
                          return vm.call(entry, self, a);
                        });
                    vm.put(f, "prototype", Value(proto), kDontEnum | kDontDelete);
                    vm.put(proto, "constructor", Value(f), kDontEnum);
                    return Value(f);
                  });
  // The table's functions live as long as the player.
  for (auto& entry : *table) vm.extraRoots.push_back(entry.second);
}

}  // namespace vantorel::player::avm1
