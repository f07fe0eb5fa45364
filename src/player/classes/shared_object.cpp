// SharedObject: data kept between runs in the user's data folder, in a
// text format of our own (docs/shared-objects.md).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

namespace {

constexpr const char* kHeader = "vantorel-shared-object 1";
constexpr int kMaxDepth = 64;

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

// The player refuses these in a name: ~ % & \ ; : " ' , < > ? # and blanks.
bool validName(const std::string& n) {
  if (n.empty() || n.size() > 200) return false;
  for (char c : n) {
    if (std::string("~%&\\;:\"',<>?# \t\r\n").find(c) != std::string::npos) return false;
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// The parts of a slash-separated path, none of them stepping outside.
bool pathParts(const std::string& path, std::vector<std::string>& parts) {
  std::stringstream in(path);
  std::string part;
  while (std::getline(in, part, '/')) {
    if (part.empty()) continue;
    if (part == "." || part == ".." || part.size() > 200) return false;
    parts.push_back(part);
  }
  return true;
}

// Where a movie's shared object lives: the host ("localhost" for files),
// then the local path (the movie's own address path unless the movie names
// a part of it), then the name.
bool storePath(Vm& vm, const std::string& name, const Value& localPath,
               std::filesystem::path& out) {
  std::string url = stageOf(vm).rootMovie() ? stageOf(vm).rootMovie()->url : std::string();
  std::string host = "localhost", path = url;
  size_t scheme = url.find("://");
  if (scheme != std::string::npos) {
    size_t slash = url.find('/', scheme + 3);
    std::string authority =
        url.substr(scheme + 3, slash == std::string::npos ? slash : slash - scheme - 3);
    if (url.rfind("http", 0) == 0 && !authority.empty()) host = authority;
    path = slash == std::string::npos ? "/" : url.substr(slash);
  }
  path = path.substr(0, path.find_first_of("?#"));
  if (!localPath.isUndefined() && !localPath.isNull()) {
    // It must be a part of the movie's own path, from its start.
    std::string wanted = vm.toString(localPath);
    if (wanted.empty() || path.compare(0, wanted.size(), wanted) != 0) return false;
    path = wanted;
  }
  std::vector<std::string> parts;
  for (char& c : host)
    if (c == ':') c = '#';
  if (!pathParts(host, parts) || !pathParts(path, parts) || !pathParts(name, parts)) return false;
  out = sharedObjectFolder();
  for (auto& p : parts) out /= p;
  out += ".vso";
  return true;
}

std::string numberText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

void writeValue(Vm& vm, std::string& out, int depth, const std::string& key, const Value& v,
                std::set<Object*>& open) {
  std::string line = std::to_string(depth) + " ";
  std::string k = escapeUrl(key);
  if (v.isNumber()) {
    out += line + "n " + k + " " + numberText(v.asNumber()) + "\n";
  } else if (v.isBool()) {
    out += line + "b " + k + " " + (v.asBool() ? "true" : "false") + "\n";
  } else if (v.isString()) {
    out += line + "s " + k + " " + escapeUrl(v.asString()) + "\n";
  } else if (v.isNull()) {
    out += line + "l " + k + "\n";
  } else if (v.isUndefined()) {
    out += line + "u " + k + "\n";
  } else if (Object* o = v.asObject()) {
    // Functions and clips do not keep; an object met again inside itself
    // (a cycle) nor one nested too deep.
    if (o->asFunction() || o->asDisplayObject() || open.count(o) || depth >= kMaxDepth) return;
    open.insert(o);
    out += line + (o->isArray() ? "a " : "o ") + k + "\n";
    auto names = vm.enumerate(o);
    // Oldest first, as they were made.
    for (auto it = names.rbegin(); it != names.rend(); ++it)
      writeValue(vm, out, depth + 1, *it, vm.get(o, *it), open);
    open.erase(o);
  }
}

std::string serialize(Vm& vm, Object* data) {
  std::string out;
  std::set<Object*> open{data};
  auto names = vm.enumerate(data);
  for (auto it = names.rbegin(); it != names.rend(); ++it)
    writeValue(vm, out, 0, *it, vm.get(data, *it), open);
  return out;
}

void deserialize(Vm& vm, Object* data, std::istream& in) {
  std::vector<Object*> stack{data};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    int depth = -1;
    std::string type, key, value;
    if (!(fields >> depth >> type >> key)) continue;
    fields >> value;
    // A line deeper than the object open above it is damage: skipped.
    if (depth < 0 || depth >= int(stack.size())) continue;
    stack.resize(size_t(depth) + 1);
    Object* into = stack.back();
    key = unescapeUrl(key);
    Value v;
    if (type == "n") {
      v = Value(value == "NaN" ? NAN : std::strtod(value.c_str(), nullptr));
    } else if (type == "b") {
      v = Value(value == "true");
    } else if (type == "s") {
      v = Value(unescapeUrl(value));
    } else if (type == "l") {
      v = Value::null();
    } else if (type == "u") {
      v = Value();
    } else if (type == "o" || type == "a") {
      Object* o = type == "a" ? vm.makeArray() : vm.makeObject();
      v = Value(o);
      stack.push_back(o);
    } else {
      continue;
    }
    vm.set(into, key, v);
  }
}

Value flushObject(Vm& vm, Object* so) {
  Object* data = vm.get(so, "data").asObject();
  if (!data) return Value(false);
  std::filesystem::path path = vm.toString(vm.get(so, "__path"));
  std::string body = serialize(vm, data);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // Written whole or not at all.
  auto tmp = path;
  tmp += ".part";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << kHeader << "\n" << body;
    f.flush();
    if (!f) {
      std::filesystem::remove(tmp, ec);
      return Value(false);
    }
  }
  std::filesystem::rename(tmp, path, ec);
  return Value(!ec);
}

}  // namespace

void installSharedObject(Vm& vm) {
  Object* proto = vm.makeObject();
  Object* so = vm.makeClass("SharedObject", proto, constant(Value()));
  // getLocal(name[, localPath]): one object for each name and path, kept
  // for the run; null when the name or path is not allowed.
  vm.defineMethod(so, "getLocal", [](Vm& vm, const Value& cls, std::vector<Value>& args) -> Value {
    std::string name = vm.toString(arg(args, 0));
    std::filesystem::path path;
    if (!validName(name) || !storePath(vm, name, arg(args, 1), path)) return Value::null();
    Object* c = cls.asObject();
    if (!c) return Value::null();
    Object* open = vm.get(c, "__open").asObject();
    if (!open) {
      open = vm.makeObject();
      vm.put(c, "__open", Value(open), kDontEnum);
    }
    Value known = vm.get(open, path.string());
    if (known.asObject()) return known;
    Object* o = vm.makeObject();
    if (Object* p = vm.get(c, "prototype").asObject()) o->setProto(p);
    Object* data = vm.makeObject();
    vm.put(o, "data", Value(data), kDontDelete);
    vm.put(o, "__path", Value(path.string()), kDontEnum);
    std::ifstream in(path, std::ios::binary);
    std::string header;
    // Another format or damage reads as nothing kept.
    if (in && std::getline(in, header) && header == kHeader) deserialize(vm, data, in);
    vm.put(open, path.string(), Value(o), kDontEnum);
    return Value(o);
  });
  // flush(): writes now; true when written, false when it could not be.
  // Nothing asks the user for room, so it is never "pending".
  vm.defineMethod(proto, "flush", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    return o ? flushObject(vm, o) : Value(false);
  });
  // clear(): the data goes, on disk too.
  vm.defineMethod(proto, "clear", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    Object* data = o ? vm.get(o, "data").asObject() : nullptr;
    if (!data) return Value();
    for (auto& n : vm.enumerate(data)) vm.remove(data, n);
    std::error_code ec;
    std::filesystem::remove(vm.toString(vm.get(o, "__path")), ec);
    return Value();
  });
  // getSize(): the bytes the data takes in the file.
  vm.defineMethod(proto, "getSize", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* data = self.asObject() ? vm.get(self.asObject(), "data").asObject() : nullptr;
    return Value(double(data ? serialize(vm, data).size() : 0));
  });
}

}  // namespace vantorel::player::avm1
