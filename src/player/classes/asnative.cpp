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
  // The table's functions live as long as the player.
  for (auto& entry : *table) vm.extraRoots.push_back(entry.second);
}

}  // namespace vantorel::player::avm1
