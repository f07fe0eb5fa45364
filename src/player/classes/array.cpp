// Array: the class, its methods and its length rules (sorting in
// array_sort.cpp).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

namespace {

void setLength(Vm& vm, Object* a, uint32_t n) {
  vm.set(a, "length", Value(double(n)));
}

std::string joinArray(Vm& vm, Object* a, const std::string& sep, int depth = 0) {
  if (depth > 64) return "";
  std::string out;
  uint32_t n = vm.arrayLength(a);
  for (uint32_t i = 0; i < n; ++i) {
    if (i) appendText(out, sep);
    Value v = vm.element(a, i);
    if (v.isUndefined() && vm.version < 7) continue;
    if (v.isUndefined()) {
      out += "undefined";
      continue;
    }
    appendText(out, vm.toString(v));
    vm.checkString(out.size());
  }
  return out;
}

}  // namespace

void installArray(Vm& vm) {
  Object* proto = vm.arrayProto;
  auto construct = [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    if (args.size() == 1 && args[0].isNumber()) {
      double n = args[0].asNumber();
      Object* a = vm.makeArray();
      vm.put(a, "length", Value(n), kDontEnum | kDontDelete);
      return Value(a);
    }
    return Value(vm.makeArray(args));
  };
  Function* ctor = vm.makeClass("Array", proto, construct, construct);
  vm.put(ctor, "CASEINSENSITIVE", Value(1), kDontEnum | kDontDelete | kReadOnly);
  vm.put(ctor, "DESCENDING", Value(2), kDontEnum | kDontDelete | kReadOnly);
  vm.put(ctor, "UNIQUESORT", Value(4), kDontEnum | kDontDelete | kReadOnly);
  vm.put(ctor, "RETURNINDEXEDARRAY", Value(8), kDontEnum | kDontDelete | kReadOnly);
  vm.put(ctor, "NUMERIC", Value(16), kDontEnum | kDontDelete | kReadOnly);

  vm.defineMethod(proto, "push", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Object* a = self.asObject();
    if (!a) return Value();
    uint32_t n = vm.arrayLength(a);
    for (auto& v : args) vm.set(a, std::to_string(n++), v);
    setLength(vm, a, n);
    return Value(double(n));
  });
  vm.defineMethod(proto, "pop", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* a = self.asObject();
    if (!a) return Value();
    uint32_t n = vm.arrayLength(a);
    if (n == 0) return Value();
    std::string k = std::to_string(n - 1);
    Value v = vm.element(a, n - 1);
    vm.remove(a, k);
    setLength(vm, a, n - 1);
    return v;
  });
  vm.defineMethod(proto, "shift", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* a = self.asObject();
    if (!a) return Value();
    auto items = vm.arrayItems(a);
    if (items.empty()) return Value();
    Value first = items.front();
    items.erase(items.begin());
    for (size_t i = 0; i < items.size(); ++i) vm.set(a, std::to_string(i), items[i]);
    vm.remove(a, std::to_string(items.size()));
    setLength(vm, a, uint32_t(items.size()));
    return first;
  });
  vm.defineMethod(proto, "unshift",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    Object* a = self.asObject();
                    if (!a) return Value();
                    auto items = vm.arrayItems(a);
                    items.insert(items.begin(), args.begin(), args.end());
                    for (size_t i = 0; i < items.size(); ++i)
                      vm.set(a, std::to_string(i), items[i]);
                    setLength(vm, a, uint32_t(items.size()));
                    return Value(double(items.size()));
                  });
  vm.defineMethod(proto, "join", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Object* a = self.asObject();
    if (!a) return Value();
    std::string sep = args.empty() || args[0].isUndefined() ? "," : vm.toString(args[0]);
    return Value(joinArray(vm, a, sep));
  });
  vm.defineMethod(proto, "toString", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* a = self.asObject();
    if (!a) return Value();
    return Value(joinArray(vm, a, ","));
  });
  vm.defineMethod(proto, "reverse", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* a = self.asObject();
    if (!a) return Value();
    auto items = vm.arrayItems(a);
    std::reverse(items.begin(), items.end());
    for (size_t i = 0; i < items.size(); ++i) vm.set(a, std::to_string(i), items[i]);
    return self;
  });
  vm.defineMethod(proto, "concat",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    Object* a = self.asObject();
                    std::vector<Value> items = a ? vm.arrayItems(a) : std::vector<Value>{};
                    for (auto& v : args) {
                      Object* o = v.asObject();
                      if (o && o->isArray()) {
                        auto more = vm.arrayItems(o);
                        items.insert(items.end(), more.begin(), more.end());
                      } else {
                        items.push_back(v);
                      }
                    }
                    return Value(vm.makeArray(items));
                  });
  vm.defineMethod(proto, "slice", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Object* a = self.asObject();
    if (!a) return Value();
    auto items = vm.arrayItems(a);
    double n = double(items.size());
    double s = toIntegerArg(vm, arg(args, 0), 0), e = toIntegerArg(vm, arg(args, 1), n);
    if (s < 0) s = std::max(0.0, n + s);
    if (e < 0) e = std::max(0.0, n + e);
    s = std::min(s, n);
    e = std::min(e, n);
    std::vector<Value> out;
    for (double i = s; i < e; ++i) out.push_back(items[size_t(i)]);
    return Value(vm.makeArray(out));
  });
  vm.defineMethod(
      proto, "splice", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        Object* a = self.asObject();
        if (!a || args.empty()) return Value();
        auto items = vm.arrayItems(a);
        double n = double(items.size());
        double s = toIntegerArg(vm, args[0], 0);
        if (s < 0) s = std::max(0.0, n + s);
        s = std::min(s, n);
        double count = args.size() > 1 ? toIntegerArg(vm, args[1], n - s) : n - s;
        count = std::clamp(count, 0.0, n - s);
        std::vector<Value> removed(items.begin() + long(s), items.begin() + long(s + count));
        items.erase(items.begin() + long(s), items.begin() + long(s + count));
        if (args.size() > 2) items.insert(items.begin() + long(s), args.begin() + 2, args.end());
        for (size_t i = 0; i < items.size(); ++i) vm.set(a, std::to_string(i), items[i]);
        for (size_t i = items.size(); i < size_t(n); ++i) vm.remove(a, std::to_string(i));
        setLength(vm, a, uint32_t(items.size()));
        return Value(vm.makeArray(removed));
      });
  vm.defineMethod(proto, "sort", arraySort);
  vm.defineMethod(proto, "sortOn", arraySortOn);
}

}  // namespace vantorel::player::avm1
