// SharedObject: data kept between runs in the user's data folder.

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

std::filesystem::path sharedObjectFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  if (data && *data) {
    base = data;
  } else if (const char* home = std::getenv("HOME")) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    base = std::filesystem::temp_directory_path();
  }
  return base / "vantorel" / "shared-objects";
}

// Names may not step outside the folder.
bool safeName(const std::string& n) {
  if (n.empty() || n.size() > 200) return false;
  for (char c : n)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
      return false;
  return n != "." && n != "..";
}

}  // namespace

void installSharedObject(Vm& vm) {
  // SharedObject: kept as name=value lines in the user's data folder.
  Object* so = vm.makeClass("SharedObject", vm.makeObject(), constant(Value()));
  vm.defineMethod(so, "getLocal", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    std::string name = vm.toString(arg(args, 0));
    if (!safeName(name)) return Value::null();
    Object* o = vm.makeObject();
    Object* data = vm.makeObject();
    vm.put(o, "data", Value(data));
    vm.put(o, "__name", Value(name), kDontEnum);
    std::ifstream in(sharedObjectFolder() / (name + ".sol.txt"));
    std::string line;
    while (std::getline(in, line)) {
      size_t a = line.find('\t'), c = line.find('\t', a == std::string::npos ? 0 : a + 1);
      if (a == std::string::npos || c == std::string::npos) continue;
      std::string type = line.substr(0, a), key = unescapeUrl(line.substr(a + 1, c - a - 1));
      std::string val = unescapeUrl(line.substr(c + 1));
      if (type == "n")
        vm.set(data, key, Value(std::strtod(val.c_str(), nullptr)));
      else if (type == "b")
        vm.set(data, key, Value(val == "true"));
      else if (type == "s")
        vm.set(data, key, Value(val));
      else if (type == "null")
        vm.set(data, key, Value::null());
    }
    vm.defineMethod(o, "flush", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
      Object* o = self.asObject();
      Object* data = o ? vm.get(o, "data").asObject() : nullptr;
      if (!data) return Value(false);
      std::string name = vm.toString(vm.get(o, "__name"));
      std::error_code ec;
      std::filesystem::create_directories(sharedObjectFolder(), ec);
      std::string out;
      for (auto& k : vm.enumerate(data)) {
        Value v = vm.get(data, k);
        const char* type = v.isNumber()   ? "n"
                           : v.isBool()   ? "b"
                           : v.isString() ? "s"
                           : v.isNull()   ? "null"
                                          : nullptr;
        if (!type) continue;
        out += std::string(type) + "\t" + escapeUrl(k) + "\t" + escapeUrl(vm.toString(v)) + "\n";
      }
      // Write whole or not at all.
      auto path = sharedObjectFolder() / (name + ".sol.txt");
      auto tmp = path;
      tmp += ".part";
      {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << out;
        if (!f) return Value(false);
      }
      std::filesystem::rename(tmp, path, ec);
      return Value(!ec);
    });
    vm.defineMethod(o, "clear", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
      Object* o = self.asObject();
      if (!o) return Value();
      vm.put(o, "data", Value(vm.makeObject()));
      std::error_code ec;
      std::filesystem::remove(
          sharedObjectFolder() / (vm.toString(vm.get(o, "__name")) + ".sol.txt"), ec);
      return Value();
    });
    vm.defineMethod(o, "getSize", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
      Object* data = self.asObject() ? vm.get(self.asObject(), "data").asObject() : nullptr;
      return Value(double(data ? vm.enumerate(data).size() * 16 : 0));
    });
    return Value(o);
  });
}

}  // namespace vantorel::player::avm1
