// Key: the keyboard's state as the stage's input handling keeps it, key
// code constants, and listeners.

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

void installKey(Vm& vm) {
  const uint8_t ro = kDontEnum | kDontDelete | kReadOnly;
  Object* key = makeBroadcaster(vm, "Key");
  const std::pair<const char*, int> keys[] = {
      {"ALT", 18},    {"BACKSPACE", 8}, {"CAPSLOCK", 20}, {"CONTROL", 17}, {"DELETEKEY", 46},
      {"DOWN", 40},   {"END", 35},      {"ENTER", 13},    {"ESCAPE", 27},  {"HOME", 36},
      {"INSERT", 45}, {"LEFT", 37},     {"PGDN", 34},     {"PGUP", 33},    {"RIGHT", 39},
      {"SHIFT", 16},  {"SPACE", 32},    {"TAB", 9},       {"UP", 38}};
  for (auto& [n, c] : keys) vm.put(key, n, Value(c), ro);
  vm.defineMethod(key, "isToggled", constant(Value(false)));
  vm.defineMethod(key, "isAccessible", constant(Value(false)));
  vm.defineMethod(key, "isDown", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    int code = vm.toInt(arg(args, 0));
    return Value(stageOf(vm).input.keysDown.count(code) > 0);
  });
  vm.defineMethod(key, "getCode", [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
    return Value(double(stageOf(vm).input.lastKeyCode));
  });
  vm.defineMethod(key, "getAscii", [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
    return Value(double(stageOf(vm).input.lastAscii));
  });
}

}  // namespace vantorel::player::avm1
