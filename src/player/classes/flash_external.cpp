// flash.external.ExternalInterface: no container to call; its text helpers
// work.

#include <algorithm>
#include <cmath>

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

namespace {

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
}

// An absent or empty text gives null.
Value textArg(Vm& vm, const std::vector<Value>& args, std::string& out) {
  if (args.empty()) return Value::null();
  out = args[0].isUndefined() ? std::string("undefined") : vm.toString(args[0]);
  if (out.empty()) return Value::null();
  return Value(out);
}

Value escapeXml(Vm& vm, const Value&, std::vector<Value>& args) {
  std::string s;
  Value r = textArg(vm, args, s);
  return r.isString() ? Value(escapeXmlText(s)) : r;
}

Value unescapeXml(Vm& vm, const Value&, std::vector<Value>& args) {
  std::string s;
  Value r = textArg(vm, args, s);
  if (!r.isString()) return r;
  static const std::pair<const char*, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool matched = false;
    if (s[i] == '&') {
      for (auto& [name, c] : kEntities) {
        size_t n = std::char_traits<char>::length(name);
        if (s.compare(i, n, name) == 0) {
          out += c;
          i += n;
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += s[i++];
  }
  return Value(out);
}

Value jsQuoteString(Vm& vm, const Value&, std::vector<Value>& args) {
  std::string s;
  Value r = textArg(vm, args, s);
  if (!r.isString()) return r;
  replaceAll(s, "\"", "\\\"");
  return Value(s);
}

std::string toXml(Vm& vm, const Value& v, int depth);

// Items 0 .. length-1 (from `first`) of anything with a length.
std::string itemsXml(Vm& vm, const Value& v, uint32_t first, bool withIds, int depth) {
  std::string out;
  double n = vm.toNumber(vm.getValue(v, "length"));
  if (!(n > 0)) return out;
  if (n > 1000000) throw ScriptAbort{"An array is too large for the player to work on"};
  for (uint32_t i = first; i < uint32_t(n); ++i) {
    std::string item = toXml(vm, vm.getValue(v, std::to_string(i)), depth + 1);
    out += withIds ? "<property id=\"" + std::to_string(i) + "\">" + item + "</property>" : item;
    vm.checkString(out.size());
  }
  return out;
}

std::string objectXml(Vm& vm, const Value& v, int depth) {
  std::string out = "<object>";
  if (Object* o = v.asObject()) {
    for (auto& name : vm.enumerate(o)) {
      std::vector<Value> one{Value(name)};
      Value id = escapeXml(vm, Value(), one);
      out += "<property id=\"" + vm.toString(id) + "\">" + toXml(vm, vm.get(o, name), depth + 1) +
             "</property>";
      vm.checkString(out.size());
    }
  }
  return out + "</object>";
}

std::string toXml(Vm& vm, const Value& v, int depth) {
  // Objects that hold themselves would nest for ever.
  if (depth > 64) throw ScriptAbort{"A value nests too deeply to be written as XML"};
  switch (v.type()) {
    case Type::Undefined:
      return "<undefined/>";
    case Type::Null:
      return "<null/>";
    case Type::Boolean:
      return v.asBool() ? "<true/>" : "<false/>";
    case Type::Number:
      return "<number>" + numberToString(v.asNumber()) + "</number>";
    case Type::String: {
      std::vector<Value> one{v};
      return "<string>" + vm.toString(escapeXml(vm, Value(), one)) + "</string>";
    }
    case Type::Object:
      // Anything with a length goes as an array.
      if (!vm.getValue(v, "length").isUndefined())
        return "<array>" + itemsXml(vm, v, 0, true, depth) + "</array>";
      return objectXml(vm, v, depth);
  }
  return "<null/>";
}

}  // namespace

void installExternalInterface(Vm& vm, Object* external) {
  Object* ei =
      vm.makeClass("ExternalInterface", vm.makeObject(), constant(Value()), nullptr, false);
  vm.put(external, "ExternalInterface", Value(ei), kDontEnum);
  vm.put(ei, "available", Value(false), kDontEnum | kDontDelete | kReadOnly);
  vm.defineMethod(ei, "addCallback", constant(Value(false)));
  vm.defineMethod(ei, "call", constant(Value::null()));
  vm.defineMethod(ei, "_escapeXML", escapeXml);
  vm.defineMethod(ei, "_unescapeXML", unescapeXml);
  vm.defineMethod(ei, "_jsQuoteString", jsQuoteString);
  vm.defineMethod(ei, "_toXML", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    return Value(toXml(vm, arg(args, 0), 0));
  });
  vm.defineMethod(ei, "_arrayToXML", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    return Value("<array>" + itemsXml(vm, arg(args, 0), 0, true, 0) + "</array>");
  });
  // The first item is the function name; the rest are its arguments.
  vm.defineMethod(
      ei, "_argumentsToXML", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
        return Value("<arguments>" + itemsXml(vm, arg(args, 0), 1, false, 0) + "</arguments>");
      });
  vm.defineMethod(ei, "_objectToXML", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    return Value(objectXml(vm, arg(args, 0), 0));
  });
}

}  // namespace vantorel::player::avm1
