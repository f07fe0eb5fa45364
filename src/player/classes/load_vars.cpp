// LoadVars: variables read from and written as URL-encoded text.

#include <cctype>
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
  // What sendAndLoad says its body is.
  vm.put(lvp, "contentType", Value("application/x-www-form-urlencoded"), kDontEnum);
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
  // load(url): false without an address; else loaded is false until the
  // text arrives on a later frame and goes to onData.
  vm.defineMethod(lvp, "load", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Object* o = self.asObject();
    if (!o || args.empty() || args[0].isUndefined() || args[0].isNull()) return Value(false);
    vm.set(o, "loaded", Value(false));
    stageOf(vm).loadText(o, vm.toString(args[0]));
    return Value(true);
  });
  // sendAndLoad(url, target[, method]): the variables go out, POST (the
  // default) as the body in this.contentType, GET in the query; the answer
  // goes to the target's onData. A file cannot take the variables sent, so
  // a local address answers with its contents.
  vm.defineMethod(lvp, "sendAndLoad",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    Object* target = arg(args, 1).asObject();
                    if (!self.asObject() || !target || arg(args, 0).isUndefined())
                      return Value(false);
                    vm.set(target, "loaded", Value(false));
                    std::string method = vm.toString(arg(args, 2));
                    for (char& c : method) c = char(std::toupper(static_cast<unsigned char>(c)));
                    if (method != "GET") method = "POST";
                    std::string body = vm.toString(vm.callMethod(self, "toString", {}));
                    stageOf(vm).loadText(target, vm.toString(args[0]), method, body,
                                         vm.toString(vm.get(self.asObject(), "contentType")));
                    return Value(true);
                  });
  // send(url[, window[, method]]): the variables go out with the address,
  // as getURL sends them, into a browser window.
  vm.defineMethod(lvp, "send", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    if (!self.asObject() || arg(args, 0).isUndefined()) return Value(false);
    std::string url = vm.toString(args[0]);
    std::string query = vm.toString(vm.callMethod(self, "toString", {}));
    if (!query.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + query;
    std::string window = args.size() > 1 ? vm.toString(args[1]) : "_self";
    vm.host.getUrl(url, window, 1, false, false, nullptr);
    return Value(true);
  });
  // The text's size once it arrived; undefined before.
  vm.defineMethod(lvp, "getBytesLoaded",
                  [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
                    return self.asObject() ? vm.get(self.asObject(), "__bytesLoaded") : Value();
                  });
  vm.defineMethod(lvp, "getBytesTotal",
                  [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
                    return self.asObject() ? vm.get(self.asObject(), "__bytesTotal") : Value();
                  });
  // The default onData: undefined (nothing read) is a failed load; text is
  // decoded into the object (by its decode method), which is then loaded.
  vm.defineMethod(lvp, "onData", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Object* o = self.asObject();
    if (!o) return Value();
    Value src = arg(args, 0);
    if (src.isUndefined()) {
      vm.callMethod(self, "onLoad", {Value(false)});
      return Value();
    }
    // Through the object's own decode, which a movie may replace.
    vm.callMethod(self, "decode", {Value(vm.toString(src))});
    vm.set(o, "loaded", Value(true));
    vm.callMethod(self, "onLoad", {Value(true)});
    return Value();
  });
}

}  // namespace vantorel::player::avm1
