// flash.filters.BitmapFilter, what every filter class is made from, and
// the `filters` property of clips, buttons and text fields.

#include "player/classes/flash_filters_support.h"

namespace vantorel::player::avm1 {

namespace {

// A filter class's constructor as the package stores it; null when a
// script replaced it with something else.
Function* filterClass(Vm& vm, const char* name) {
  Property* p = flashPackage(vm, "filters")->props().find(vm.key(name));
  Object* o = p && !p->getter ? p->value.asObject() : nullptr;
  return o ? o->asFunction() : nullptr;
}

const char* classNameOf(Filter::Type type) {
  switch (type) {
    case Filter::Type::DropShadow:
      return "DropShadowFilter";
    case Filter::Type::Blur:
      return "BlurFilter";
    case Filter::Type::Glow:
      return "GlowFilter";
    case Filter::Type::Bevel:
      return "BevelFilter";
    case Filter::Type::GradientGlow:
      return "GradientGlowFilter";
    case Filter::Type::Convolution:
      return "ConvolutionFilter";
    case Filter::Type::ColorMatrix:
      return "ColorMatrixFilter";
    case Filter::Type::GradientBevel:
      return "GradientBevelFilter";
    case Filter::Type::DisplacementMap:
      return "DisplacementMapFilter";
  }
  return "BlurFilter";
}

// A new object of a filter class with its constructor's defaults; null
// when the class is gone.
Object* newFilter(Vm& vm, const char* className) {
  Function* ctor = filterClass(vm, className);
  if (!ctor) return nullptr;
  Object* o = vm.construct(Value(ctor), {}).asObject();
  return o && dynamic_cast<FilterValues*>(o->native.get()) ? o : nullptr;
}

DisplayObject* displayOf(const Value& v) {
  Object* o = v.asObject();
  return o ? o->asDisplayObject() : nullptr;
}

Value cloneFilter(Vm& vm, const Value& self, std::vector<Value>&) {
  FilterValues* v = filterOf<FilterValues>(self);
  return v ? filterObjectOf(vm, *v) : Value();
}

}  // namespace

std::vector<Value> filterArray(Vm& vm, const Value& v) {
  Object* o = v.asObject();
  std::vector<Value> out;
  if (!o) return out;
  // Read through the object's length and elements, as the player reads any
  // array-like argument; a huge length stops at what can be held.
  double n = vm.toNumber(vm.get(o, "length"));
  if (!(n > 0)) return out;
  uint32_t count = uint32_t(std::min(n, 65536.0));
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) out.push_back(vm.get(o, std::to_string(i)));
  return out;
}

Value numberArray(Vm& vm, const std::vector<double>& values) {
  std::vector<Value> items;
  items.reserve(values.size());
  for (double d : values) items.push_back(Value(d));
  return Value(vm.makeArray(items));
}

Object* makeFilterClass(Vm& vm, Object* filters, const char* name, FilterInit init) {
  Object* proto = vm.makeObject();
  if (Function* base = filterClass(vm, "BitmapFilter"))
    if (Object* baseProto = vm.classPrototype(base)) proto->setProto(baseProto);
  Function* ctor = vm.makeClass(
      name, proto,
      [init](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        if (Object* o = self.asObject()) init(vm, o, args);
        return Value();
      },
      nullptr, false);
  vm.put(filters, name, Value(ctor), kDontEnum);
  vm.defineMethod(proto, "clone", cloneFilter);
  return proto;
}

Value filterObjectOf(Vm& vm, const FilterValues& values) {
  Object* o = newFilter(vm, values.className());
  if (!o) return Value();
  o->native = values.copy();
  return Value(o);
}

void installBitmapFilter(Vm& vm, Object* filters) {
  Object* proto = vm.makeObject();
  Function* ctor = vm.makeClass(
      "BitmapFilter", proto, [](Vm&, const Value&, std::vector<Value>&) { return Value(); },
      nullptr, false);
  vm.put(filters, "BitmapFilter", Value(ctor), kDontEnum);
  vm.defineMethod(proto, "clone", cloneFilter);
}

void installFiltersProperty(Vm& vm, Object* proto, bool plainElsewhere) {
  NativeFn get = [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    DisplayObject* d = displayOf(self);
    if (!d) return Value();
    // Copies every time: changing one changes nothing until assigned.
    std::vector<Value> items;
    if (d->filtersFromScript) {
      for (Object* f : d->filterObjects)
        if (auto* v = dynamic_cast<FilterValues*>(f->native.get()))
          if (Value copy = filterObjectOf(vm, *v); copy.asObject()) items.push_back(copy);
    } else {
      for (const Filter& f : d->filters) {
        Object* o = newFilter(vm, classNameOf(f.type));
        if (!o) continue;
        static_cast<FilterValues*>(o->native.get())->fromRecord(f);
        items.push_back(Value(o));
      }
    }
    return Value(vm.makeArray(items));
  };
  NativeFn set = [plainElsewhere](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    DisplayObject* d = displayOf(self);
    if (!d) {
      if (Object* o = self.asObject(); o && plainElsewhere) vm.put(o, "filters", arg(args, 0));
      return Value();
    }
    std::vector<Filter> records;
    std::vector<Object*> kept;
    // Entries that are no filters are passed over; a list holds as many
    // filters as a placing tag's can.
    for (const Value& item : filterArray(vm, arg(args, 0))) {
      if (kept.size() >= 255) break;
      auto* v = filterOf<FilterValues>(item);
      if (!v) continue;
      Value copy = filterObjectOf(vm, *v);
      if (!copy.asObject()) continue;
      Filter record;
      if (v->toRecord(record)) records.push_back(std::move(record));
      kept.push_back(copy.asObject());
    }
    d->filters = std::move(records);
    d->filterObjects = std::move(kept);
    d->filtersFromScript = true;
    ++d->filtersSerial;
    return Value();
  };
  if (Property* p = proto->props().find(vm.key("filters"))) {
    // Keeps its place among the other properties.
    p->getter = vm.makeFunction(std::move(get));
    p->setter = vm.makeFunction(std::move(set));
    p->value = Value();
    return;
  }
  Property& p = proto->props().insert(vm.key("filters"), "filters");
  p.getter = vm.makeFunction(std::move(get));
  p.setter = vm.makeFunction(std::move(set));
  p.flags = kDontEnum;
}

}  // namespace vantorel::player::avm1
