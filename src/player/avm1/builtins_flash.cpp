// The flash package that SWF 8 movies see: flash.external.ExternalInterface
// (no container hosts this player, so it is never available, but its text
// helpers work) and flash.geom.Matrix.

#include <algorithm>
#include <cmath>

#include "player/avm1/vm.h"

namespace vantorel::player::avm1 {

std::string escapeXmlText(const std::string& s);

namespace {

Value arg(const std::vector<Value>& a, size_t i) {
  return i < a.size() ? a[i] : Value();
}

// A package object, shared with whoever else adds to it.
Object* package(Vm& vm, Object* parent, const std::string& name, uint16_t flags) {
  // An existing object under this name is returned as it is, so each caller asking for flash or
  // one of its subpackages gets the same object and adds to it; `flags` then applies only to the
  // object made the first time.
  if (Object* existing = vm.get(parent, name, false).asObject()) return existing;
  Object* p = vm.makeObject();
  vm.put(parent, name, Value(p), kDontEnum);
  // put() is given kDontEnum, and this line then replaces the new property's flags with the ones
  // the caller passed, so the top-level flash entry can also carry kFromSwf8.
  parent->props().find(vm.key(name))->flags = flags;
  return p;
}

NativeFn constant(Value v) {
  return [v](Vm&, const Value&, std::vector<Value>&) -> Value { return v; };
}

// ---- ExternalInterface text helpers --------------------------------------------

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // matched again. For example, a"b becomes a\"b, and the backslash just added is never rescanned.
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
}

// An absent or empty text gives null.
Value textArg(Vm& vm, const std::vector<Value>& args, std::string& out) {
  // The text helpers return this value directly when it is not a string. With no argument or empty
  // text the result is null. An explicit undefined becomes the text "undefined", so
  // `_escapeXML(undefined)` returns "undefined".
  if (args.empty()) return Value::null();
  out = args[0].isUndefined() ? std::string("undefined") : vm.toString(args[0]);
  if (out.empty()) return Value::null();
  return Value(out);
}

Value escapeXml(Vm& vm, const Value&, std::vector<Value>& args) {
  std::string s;
  Value r = textArg(vm, args, s);
  // escapeXmlText is called only when textArg produced a string; otherwise the null from textArg
  // is returned unchanged.
  return r.isString() ? Value(escapeXmlText(s)) : r;
}

Value unescapeXml(Vm& vm, const Value&, std::vector<Value>& args) {
  std::string s;
  Value r = textArg(vm, args, s);
  if (!r.isString()) return r;
  static const std::pair<const char*, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  // The input is scanned once, left to right, and decoded output is never scanned again. So
  // "&amp;lt;" becomes "&lt;", not "<".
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
  // Only double quotes get a backslash; every other character is copied unchanged.
  replaceAll(s, "\"", "\\\"");
  return Value(s);
}

std::string toXml(Vm& vm, const Value& v, int depth);

// Items 0 .. length-1 (from `first`) of anything with a length.
std::string itemsXml(Vm& vm, const Value& v, uint32_t first, bool withIds, int depth) {
  std::string out;
  double n = vm.toNumber(vm.getValue(v, "length"));
  // The negated test also rejects NaN, so a length that is missing or not numeric produces empty
  // text instead of a loop.
  if (!(n > 0)) return out;
  if (n > 1000000) throw ScriptAbort{"An array is too large for the player to work on"};
  // The count is truncated to an integer, so a length of 2.7 writes items 0 and 1. When `first` is
  // not below that count, nothing is written; for example, `_argumentsToXML` on a one-item list
  // yields empty arguments.
  for (uint32_t i = first; i < uint32_t(n); ++i) {
    std::string item = toXml(vm, vm.getValue(v, std::to_string(i)), depth + 1);
    // With ids, each item is wrapped as a property carrying its index, for example <property
    // id="0"><number>5</number></property>. Without ids, the items are simply concatenated.
    out += withIds ? "<property id=\"" + std::to_string(i) + "\">" + item + "</property>" : item;
    // The text length so far is passed to checkString after every item, not only once at the end.
    vm.checkString(out.size());
  }
  return out;
}

std::string objectXml(Vm& vm, const Value& v, int depth) {
  std::string out = "<object>";
  if (Object* o = v.asObject()) {
    for (auto& name : vm.enumerate(o)) {
      std::vector<Value> one{Value(name)};
      // Property names go through the same escaping as string values, so a name containing < or "
      // cannot break the id attribute.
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

void installExternalInterface(Vm& vm, Object* external) {
  Object* ei =
      vm.makeClass("ExternalInterface", vm.makeObject(), constant(Value()), nullptr, false);
  vm.put(external, "ExternalInterface", Value(ei), kDontEnum);
  // ExternalInterface.available is fixed at false and cannot be written, deleted or enumerated.
  // addCallback reports false and call returns null.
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
        // Item 0 is skipped and the remaining items are written without ids.
        return Value("<arguments>" + itemsXml(vm, arg(args, 0), 1, false, 0) + "</arguments>");
      });
  vm.defineMethod(ei, "_objectToXML", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    return Value(objectXml(vm, arg(args, 0), 0));
  });
}

// ---- Matrix -----------------------------------------------------------------

const char* const kMatrixFields[] = {"a", "b", "c", "d", "tx", "ty"};

// The default members form the identity. A point (x, y) maps to (a·x + c·y + tx, b·x + d·y + ty).
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

Affine readMatrix(Vm& vm, Object* o) {
  Affine m;
  double* f[] = {&m.a, &m.b, &m.c, &m.d, &m.tx, &m.ty};
  for (size_t i = 0; i < 6; ++i) *f[i] = vm.toNumber(vm.get(o, kMatrixFields[i]));
  return m;
}

void writeMatrix(Vm& vm, Object* o, const Affine& m) {
  const double f[] = {m.a, m.b, m.c, m.d, m.tx, m.ty};
  for (size_t i = 0; i < 6; ++i) vm.set(o, kMatrixFields[i], Value(f[i]));
}

// this = this followed by n.
Affine concat(const Affine& m, const Affine& n) {
  Affine r;
  // The result applies m first, then n. For example, m = scale 2 (a=2, d=2) and n = translate 5
  // (tx=5) give a=2, d=2, tx=5, so (1,0) goes to (7,0). With the order reversed, tx would be 10.
  r.a = m.a * n.a + m.b * n.c;
  r.b = m.a * n.b + m.b * n.d;
  r.c = m.c * n.a + m.d * n.c;
  r.d = m.c * n.b + m.d * n.d;
  r.tx = m.tx * n.a + m.ty * n.c + n.tx;
  r.ty = m.tx * n.b + m.ty * n.d + n.ty;
  return r;
}

void installMatrix(Vm& vm, Object* geom) {
  Object* proto = vm.makeObject();
  Function* ctor = vm.makeClass(
      "Matrix", proto,
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        Object* o = self.asObject();
        if (!o) return Value();
        // Without arguments the identity; otherwise the values as given.
        if (args.empty()) {
          writeMatrix(vm, o, Affine{});
        } else {
          // Each argument is stored as given, with no conversion. Arguments that are missing are
          // stored as undefined; for example, new Matrix(2) sets a to 2 and the other five fields
          // to undefined.
          for (size_t i = 0; i < 6; ++i) vm.set(o, kMatrixFields[i], arg(args, i));
        }
        return Value();
      },
      nullptr, false);
  vm.put(geom, "Matrix", Value(ctor), kDontEnum);
  // Each method runs its body only when called on an object, and always returns undefined.
  auto method = [&](const char* name, std::function<void(Vm&, Object*, std::vector<Value>&)> f) {
    vm.defineMethod(proto, name, [f](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
      if (Object* o = self.asObject()) f(vm, o, args);
      return Value();
    });
  };
  method("identity", [](Vm& vm, Object* o, std::vector<Value>&) { writeMatrix(vm, o, Affine{}); });
  method("translate", [](Vm& vm, Object* o, std::vector<Value>& args) {
    Affine m = readMatrix(vm, o);
    // Adding to tx and ty equals concatenating a pure translation, so the offset is not scaled or
    // rotated by what the matrix already holds.
    m.tx += vm.toNumber(arg(args, 0));
    m.ty += vm.toNumber(arg(args, 1));
    writeMatrix(vm, o, m);
  });
  method("scale", [](Vm& vm, Object* o, std::vector<Value>& args) {
    Affine s;
    s.a = vm.toNumber(arg(args, 0));
    s.d = vm.toNumber(arg(args, 1));
    writeMatrix(vm, o, concat(readMatrix(vm, o), s));
  });
  method("rotate", [](Vm& vm, Object* o, std::vector<Value>& args) {
    // The angle is in radians. For t = π/2 the rotation part is a=0, b=1, c=-1, d=0, which turns
    // (1,0) into (0,1) when applied after the current matrix.
    double t = vm.toNumber(arg(args, 0));
    Affine r;
    r.a = std::cos(t);
    r.b = std::sin(t);
    r.c = -std::sin(t);
    r.d = std::cos(t);
    writeMatrix(vm, o, concat(readMatrix(vm, o), r));
  });
  method("concat", [](Vm& vm, Object* o, std::vector<Value>& args) {
    Object* other = arg(args, 0).asObject();
    if (other) writeMatrix(vm, o, concat(readMatrix(vm, o), readMatrix(vm, other)));
  });
  method("invert", [](Vm& vm, Object* o, std::vector<Value>&) {
    Affine m = readMatrix(vm, o);
    // Only the 2×2 part decides invertibility. For example, a=2, d=4, tx=6, ty=8 gives det 8,
    // r.a=0.5, r.d=0.25, r.tx=-3 and r.ty=-2, which maps (6,8) back to (0,0).
    double det = m.a * m.d - m.b * m.c;
    Affine r;
    // A matrix without an inverse becomes the identity.
    if (det != 0) {
      r.a = m.d / det;
      r.b = -m.b / det;
      r.c = -m.c / det;
      r.d = m.a / det;
      r.tx = -(r.a * m.tx + r.c * m.ty);
      r.ty = -(r.b * m.tx + r.d * m.ty);
    }
    writeMatrix(vm, o, r);
  });
  vm.defineMethod(proto, "clone", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    if (!o) return Value();
    std::vector<Value> fields;
    for (const char* f : kMatrixFields) fields.push_back(vm.get(o, f));
    // The new object is built with whatever constructor is reached from this object, using the six
    // current field values in kMatrixFields order.
    return vm.construct(vm.get(o, "constructor"), fields);
  });
  vm.defineMethod(proto, "toString", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    if (!o) return Value();
    std::string out = "(";
    for (size_t i = 0; i < 6; ++i) {
      if (i) out += ", ";
      out += std::string(kMatrixFields[i]) + "=" + vm.toString(vm.get(o, kMatrixFields[i]));
    }
    return Value(out + ")");
  });
}

// ---- BlurFilter ----------------------------------------------------------------

struct Blur : NativeData {
  // These are the defaults used when the constructor receives fewer than three arguments.
  double blurX = 4, blurY = 4;
  int quality = 1;
};

Blur* blurOf(const Value& self) {
  Object* o = self.asObject();
  // Returns null for non-objects and for objects whose native data is not a Blur. The accessors
  // and clone then do nothing and give undefined.
  return o ? dynamic_cast<Blur*>(o->native.get()) : nullptr;
}

double blurAmount(Vm& vm, const Value& v) {
  double d = vm.toNumber(v);
  // NaN becomes 0 and other values are held to 0–255; for example, 300 reads back as 255 and -1 as
  // 0.
  return std::isnan(d) ? 0 : std::clamp(d, 0.0, 255.0);
}

int blurQuality(Vm& vm, const Value& v) {
  // The value is first converted to an integer with toInt, then held to 0–15.
  return std::clamp(vm.toInt(v), 0, 15);
}

void installBlurFilter(Vm& vm, Object* filters) {
  Object* proto = vm.makeObject();
  Function* ctor = vm.makeClass(
      "BlurFilter", proto,
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        // The arguments are read every time, but an object is made a
        // filter only once: a second constructor call changes nothing.
        Blur b;
        if (args.size() > 0) b.blurX = blurAmount(vm, args[0]);
        if (args.size() > 1) b.blurY = blurAmount(vm, args[1]);
        if (args.size() > 2) b.quality = blurQuality(vm, args[2]);
        Object* o = self.asObject();
        if (o && !o->native) o->native = std::make_unique<Blur>(b);
        return Value();
      },
      nullptr, false);
  vm.put(filters, "BlurFilter", Value(ctor), kDontEnum);
  auto field = [&](const char* name, Value (*get)(const Blur&),
                   void (*set)(Vm&, Blur&, const Value&)) {
    // Each field is an accessor on the prototype, reading and writing the Blur data of the object
    // it is used on. Objects that are not blurs read undefined and ignore writes.
    Property& p = proto->props().insert(vm.key(name), name);
    p.getter = vm.makeFunction([get](Vm&, const Value& self, std::vector<Value>&) -> Value {
      Blur* b = blurOf(self);
      return b ? get(*b) : Value();
    });
    p.setter = vm.makeFunction([set](Vm& vm, const Value& self, std::vector<Value>& args) {
      if (Blur* b = blurOf(self)) set(vm, *b, arg(args, 0));
      return Value();
    });
    // This sets kDontDelete as the property's only flag.
    p.flags = kDontDelete;
  };
  field(
      "blurX", [](const Blur& b) { return Value(b.blurX); },
      [](Vm& vm, Blur& b, const Value& v) { b.blurX = blurAmount(vm, v); });
  field(
      "blurY", [](const Blur& b) { return Value(b.blurY); },
      [](Vm& vm, Blur& b, const Value& v) { b.blurY = blurAmount(vm, v); });
  field(
      "quality", [](const Blur& b) { return Value(b.quality); },
      [](Vm& vm, Blur& b, const Value& v) { b.quality = blurQuality(vm, v); });
  vm.defineMethod(proto, "clone", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Blur* b = blurOf(self);
    if (!b) return Value();
    // The class is looked up through flash.filters at the moment clone is called, so a BlurFilter
    // that a movie has stored there is the one constructed.
    Value ctor = vm.get(vm.get(vm.get(vm.global, "flash", false).asObject(), "filters").asObject(),
                        "BlurFilter");
    return vm.construct(ctor, {Value(b->blurX), Value(b->blurY), Value(b->quality)});
  });
}

}  // namespace

// flash.<name>: the flash package is seen by SWF 8 movies only.
Object* flashPackage(Vm& vm, const std::string& name) {
  // Only the top-level flash object carries kFromSwf8; the subpackages beneath it are marked
  // kDontEnum only.
  return package(vm, package(vm, vm.global, "flash", kDontEnum | kFromSwf8), name, kDontEnum);
}

void installFlashPackage(Vm& vm) {
  // All three installs go through flashPackage, so they share one flash object, each filling its
  // own subpackage.
  installExternalInterface(vm, flashPackage(vm, "external"));
  installMatrix(vm, flashPackage(vm, "geom"));
  installBlurFilter(vm, flashPackage(vm, "filters"));
}

}  // namespace vantorel::player::avm1
