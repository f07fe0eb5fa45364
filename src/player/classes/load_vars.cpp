// LoadVars: variables read from and written as URL-encoded text.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

namespace {

std::string urlDecode(const std::string& s) {
  return unescapeUrl(s);
}

void decodeVariables(Vm& vm, Object* target, const std::string& text) {
  size_t p = 0;
  while (p <= text.size()) {
    size_t amp = text.find('&', p);
    std::string pair = text.substr(p, amp == std::string::npos ? std::string::npos : amp - p);
    size_t eq = pair.find('=');
    if (!pair.empty()) {
      std::string k = urlDecode(pair.substr(0, eq));
      std::string v = eq == std::string::npos ? "" : urlDecode(pair.substr(eq + 1));
      if (!k.empty()) vm.set(target, k, Value(v));
    }
    if (amp == std::string::npos) break;
    p = amp + 1;
  }
}

}  // namespace

void installLoadVars(Vm& vm) {
  // LoadVars: local files only.
  Object* lvp = vm.makeObject();
  vm.loadVarsProto = lvp;
  vm.makeClass("LoadVars", lvp, constant(Value()));
  vm.defineMethod(lvp, "decode", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    if (Object* o = self.asObject()) decodeVariables(vm, o, vm.toString(arg(args, 0)));
    return Value();
  });
  vm.defineMethod(lvp, "toString", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    if (!o) return Value("");
    std::string out;
    auto names = vm.enumerate(o);
    for (auto& n : names) {
      Value v = vm.get(o, n);
      if (v.asObject() && v.asObject()->asFunction()) continue;
      if (!out.empty()) out += "&";
      out += escapeUrl(n) + "=" + escapeUrl(vm.toString(v));
    }
    return Value(out);
  });
  vm.defineMethod(lvp, "load", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Object* o = self.asObject();
    if (!o || args.empty()) return Value(false);
    Stage& st = stageOf(vm);
    std::string path = vm.toString(args[0]);
    std::string text;
    bool ok = st.readLocalText && st.readLocalText(path, text);
    if (ok) decodeVariables(vm, o, text);
    vm.set(o, "loaded", Value(ok));
    vm.callMethod(Value(o), "onLoad", {Value(ok)});
    return Value(true);
  });
  vm.defineMethod(lvp, "send", constant(Value(false)));
  vm.defineMethod(lvp, "sendAndLoad", constant(Value(false)));
  vm.defineMethod(lvp, "getBytesLoaded", constant(Value()));
  vm.defineMethod(lvp, "getBytesTotal", constant(Value()));
}

}  // namespace vantorel::player::avm1
