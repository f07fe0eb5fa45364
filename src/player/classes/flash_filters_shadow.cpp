// flash.filters.DropShadowFilter, GlowFilter and BevelFilter: filters made
// from the object's outline, offset, blurred and coloured.

#include "player/classes/flash_filters_support.h"

namespace vantorel::player::avm1 {

namespace {

double filterStrength(Vm& vm, const Value& v) {
  return rangedNumber(vm, v, 0, 255);
}
double filterAlpha(Vm& vm, const Value& v) {
  return rangedNumber(vm, v, 0, 1);
}

struct Shadow : FilterValues {
  bool glow = false;  // a glow has no distance, angle or hideObject
  double distance = 4, angle = 45;
  uint32_t color = 0;
  double alpha = 1, blurX = 4, blurY = 4, strength = 1;
  int quality = 1;
  bool inner = false, knockout = false, hideObject = false;
  const char* className() const override { return glow ? "GlowFilter" : "DropShadowFilter"; }
  std::unique_ptr<FilterValues> copy() const override { return std::make_unique<Shadow>(*this); }
  bool toRecord(Filter& f) const override {
    f.type = glow ? Filter::Type::Glow : Filter::Type::DropShadow;
    f.color = argbOf(color, alpha);
    f.blurX = blurX, f.blurY = blurY;
    f.angle = glow ? 0 : toRadians(angle), f.distance = glow ? 0 : recordDistance(distance);
    f.strength = strength;
    f.inner = inner, f.knockout = knockout, f.compositeSource = !hideObject;
    f.passes = quality;
    return true;
  }
  void fromRecord(const Filter& f) override {
    color = f.color & 0xFFFFFF, alpha = alphaOf(f.color);
    blurX = f.blurX, blurY = f.blurY;
    if (!glow) angle = toDegrees(f.angle), distance = f.distance;
    strength = f.strength;
    inner = f.inner, knockout = f.knockout, hideObject = !f.compositeSource;
    quality = f.passes;
  }
};

const char* const kBevelTypes[] = {"inner", "outer", "full"};

// "inner", "outer" or "full" as an index; other names keep `current`.
int bevelType(Vm& vm, const Value& v, int current) {
  std::string name = vm.toString(v);
  for (int i = 0; i < 3; ++i)
    if (name == kBevelTypes[i]) return i;
  return current;
}

struct Bevel : FilterValues {
  double distance = 4, angle = 45;
  uint32_t highlightColor = 0xFFFFFF;
  double highlightAlpha = 1;
  uint32_t shadowColor = 0;
  double shadowAlpha = 1, blurX = 4, blurY = 4, strength = 1;
  int quality = 1;
  int type = 0;  // index in kBevelTypes
  bool knockout = false;
  const char* className() const override { return "BevelFilter"; }
  std::unique_ptr<FilterValues> copy() const override { return std::make_unique<Bevel>(*this); }
  bool toRecord(Filter& f) const override {
    f.type = Filter::Type::Bevel;
    f.color = argbOf(shadowColor, shadowAlpha);
    f.highlight = argbOf(highlightColor, highlightAlpha);
    f.blurX = blurX, f.blurY = blurY;
    f.angle = toRadians(angle), f.distance = recordDistance(distance);
    f.strength = strength;
    f.inner = type == 0, f.onTop = type == 2, f.knockout = knockout;
    f.passes = quality;
    return true;
  }
  void fromRecord(const Filter& f) override {
    shadowColor = f.color & 0xFFFFFF, shadowAlpha = alphaOf(f.color);
    highlightColor = f.highlight & 0xFFFFFF, highlightAlpha = alphaOf(f.highlight);
    blurX = f.blurX, blurY = f.blurY;
    angle = toDegrees(f.angle), distance = f.distance;
    strength = f.strength;
    type = f.onTop ? 2 : f.inner ? 0 : 1;
    knockout = f.knockout;
    quality = f.passes;
  }
};

template <class T>
void commonFields(Vm& vm, Object* proto) {
  filterField<T>(
      vm, proto, "blurX", [](Vm&, const T& s) { return Value(s.blurX); },
      [](Vm& vm, T& s, const Value& v) { s.blurX = blurAmount(vm, v); });
  filterField<T>(
      vm, proto, "blurY", [](Vm&, const T& s) { return Value(s.blurY); },
      [](Vm& vm, T& s, const Value& v) { s.blurY = blurAmount(vm, v); });
  filterField<T>(
      vm, proto, "strength", [](Vm&, const T& s) { return Value(s.strength); },
      [](Vm& vm, T& s, const Value& v) { s.strength = filterStrength(vm, v); });
  filterField<T>(
      vm, proto, "quality", [](Vm&, const T& s) { return Value(s.quality); },
      [](Vm& vm, T& s, const Value& v) { s.quality = filterQuality(vm, v); });
  filterField<T>(
      vm, proto, "knockout", [](Vm&, const T& s) { return Value(s.knockout); },
      [](Vm& vm, T& s, const Value& v) { s.knockout = vm.toBoolean(v); });
}

template <class T>
void placementFields(Vm& vm, Object* proto) {
  filterField<T>(
      vm, proto, "distance", [](Vm&, const T& s) { return Value(s.distance); },
      [](Vm& vm, T& s, const Value& v) { s.distance = plainNumber(vm, v); });
  filterField<T>(
      vm, proto, "angle", [](Vm&, const T& s) { return Value(s.angle); },
      [](Vm& vm, T& s, const Value& v) { s.angle = filterAngle(vm, v); });
}

void shadowFields(Vm& vm, Object* proto) {
  commonFields<Shadow>(vm, proto);
  filterField<Shadow>(
      vm, proto, "color", [](Vm&, const Shadow& s) { return Value(double(s.color)); },
      [](Vm& vm, Shadow& s, const Value& v) { s.color = filterColour(vm, v); });
  filterField<Shadow>(
      vm, proto, "alpha", [](Vm&, const Shadow& s) { return Value(s.alpha); },
      [](Vm& vm, Shadow& s, const Value& v) { s.alpha = filterAlpha(vm, v); });
  filterField<Shadow>(
      vm, proto, "inner", [](Vm&, const Shadow& s) { return Value(s.inner); },
      [](Vm& vm, Shadow& s, const Value& v) { s.inner = vm.toBoolean(v); });
}

}  // namespace

void installShadowFilters(Vm& vm, Object* filters) {
  Object* drop = makeFilterClass(vm, filters, "DropShadowFilter",
                                 [](Vm& vm, Object* o, std::vector<Value>& args) {
                                   if (o->native) return;
                                   Shadow s;
                                   size_t n = args.size();
                                   if (n > 0) s.distance = plainNumber(vm, args[0]);
                                   if (n > 1) s.angle = filterAngle(vm, args[1]);
                                   if (n > 2) s.color = filterColour(vm, args[2]);
                                   if (n > 3) s.alpha = filterAlpha(vm, args[3]);
                                   if (n > 4) s.blurX = blurAmount(vm, args[4]);
                                   if (n > 5) s.blurY = blurAmount(vm, args[5]);
                                   if (n > 6) s.strength = filterStrength(vm, args[6]);
                                   if (n > 7) s.quality = filterQuality(vm, args[7]);
                                   if (n > 8) s.inner = vm.toBoolean(args[8]);
                                   if (n > 9) s.knockout = vm.toBoolean(args[9]);
                                   if (n > 10) s.hideObject = vm.toBoolean(args[10]);
                                   o->native = std::make_unique<Shadow>(s);
                                 });
  shadowFields(vm, drop);
  placementFields<Shadow>(vm, drop);
  filterField<Shadow>(
      vm, drop, "hideObject", [](Vm&, const Shadow& s) { return Value(s.hideObject); },
      [](Vm& vm, Shadow& s, const Value& v) { s.hideObject = vm.toBoolean(v); });

  Object* glow =
      makeFilterClass(vm, filters, "GlowFilter", [](Vm& vm, Object* o, std::vector<Value>& args) {
        if (o->native) return;
        Shadow s;
        s.glow = true;
        s.color = 0xFF0000, s.blurX = 6, s.blurY = 6, s.strength = 2;
        size_t n = args.size();
        if (n > 0) s.color = filterColour(vm, args[0]);
        if (n > 1) s.alpha = filterAlpha(vm, args[1]);
        if (n > 2) s.blurX = blurAmount(vm, args[2]);
        if (n > 3) s.blurY = blurAmount(vm, args[3]);
        if (n > 4) s.strength = filterStrength(vm, args[4]);
        if (n > 5) s.quality = filterQuality(vm, args[5]);
        if (n > 6) s.inner = vm.toBoolean(args[6]);
        if (n > 7) s.knockout = vm.toBoolean(args[7]);
        o->native = std::make_unique<Shadow>(s);
      });
  shadowFields(vm, glow);
}

void installBevelFilter(Vm& vm, Object* filters) {
  Object* proto =
      makeFilterClass(vm, filters, "BevelFilter", [](Vm& vm, Object* o, std::vector<Value>& args) {
        if (o->native) return;
        Bevel b;
        size_t n = args.size();
        if (n > 0) b.distance = plainNumber(vm, args[0]);
        if (n > 1) b.angle = filterAngle(vm, args[1]);
        if (n > 2) b.highlightColor = filterColour(vm, args[2]);
        if (n > 3) b.highlightAlpha = filterAlpha(vm, args[3]);
        if (n > 4) b.shadowColor = filterColour(vm, args[4]);
        if (n > 5) b.shadowAlpha = filterAlpha(vm, args[5]);
        if (n > 6) b.blurX = blurAmount(vm, args[6]);
        if (n > 7) b.blurY = blurAmount(vm, args[7]);
        if (n > 8) b.strength = filterStrength(vm, args[8]);
        if (n > 9) b.quality = filterQuality(vm, args[9]);
        if (n > 10) b.type = bevelType(vm, args[10], b.type);
        if (n > 11) b.knockout = vm.toBoolean(args[11]);
        o->native = std::make_unique<Bevel>(b);
      });
  commonFields<Bevel>(vm, proto);
  placementFields<Bevel>(vm, proto);
  filterField<Bevel>(
      vm, proto, "highlightColor",
      [](Vm&, const Bevel& b) { return Value(double(b.highlightColor)); },
      [](Vm& vm, Bevel& b, const Value& v) { b.highlightColor = filterColour(vm, v); });
  filterField<Bevel>(
      vm, proto, "highlightAlpha", [](Vm&, const Bevel& b) { return Value(b.highlightAlpha); },
      [](Vm& vm, Bevel& b, const Value& v) { b.highlightAlpha = filterAlpha(vm, v); });
  filterField<Bevel>(
      vm, proto, "shadowColor", [](Vm&, const Bevel& b) { return Value(double(b.shadowColor)); },
      [](Vm& vm, Bevel& b, const Value& v) { b.shadowColor = filterColour(vm, v); });
  filterField<Bevel>(
      vm, proto, "shadowAlpha", [](Vm&, const Bevel& b) { return Value(b.shadowAlpha); },
      [](Vm& vm, Bevel& b, const Value& v) { b.shadowAlpha = filterAlpha(vm, v); });
  filterField<Bevel>(
      vm, proto, "type", [](Vm&, const Bevel& b) { return Value(kBevelTypes[b.type]); },
      [](Vm& vm, Bevel& b, const Value& v) { b.type = bevelType(vm, v, b.type); });
}

}  // namespace vantorel::player::avm1
