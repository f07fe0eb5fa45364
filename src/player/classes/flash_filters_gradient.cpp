// flash.filters.GradientGlowFilter and GradientBevelFilter: a glow or bevel
// coloured from a gradient of up to 16 colours.

#include "player/classes/flash_filters_support.h"

namespace vantorel::player::avm1 {

namespace {

constexpr size_t kMaxColours = 16;

const char* const kTypes[] = {"inner", "outer", "full"};

struct Stop {
  uint32_t color = 0;
  double alpha = 1;
  int ratio = 0;
};

struct Gradient : FilterValues {
  bool bevel = false;
  double distance = 4, angle = 45;
  // The colours, alphas and ratios are kept as one list: the colours say
  // how long it is, the alphas and ratios fill the stops they reach.
  std::vector<Stop> stops;
  double blurX = 4, blurY = 4, strength = 1;
  int quality = 1;
  int type = 0;  // index in kTypes
  bool knockout = false;
  const char* className() const override {
    return bevel ? "GradientBevelFilter" : "GradientGlowFilter";
  }
  std::unique_ptr<FilterValues> copy() const override { return std::make_unique<Gradient>(*this); }
  bool toRecord(Filter& f) const override {
    f.type = bevel ? Filter::Type::GradientBevel : Filter::Type::GradientGlow;
    for (const Stop& s : stops) {
      f.gradient.push_back(argbOf(s.color, s.alpha));
      f.ratios.push_back(uint8_t(s.ratio));
    }
    f.blurX = blurX, f.blurY = blurY;
    f.angle = toRadians(angle), f.distance = recordDistance(distance);
    f.strength = strength;
    f.inner = type == 0, f.onTop = type == 2, f.knockout = knockout;
    f.passes = quality;
    return true;
  }
  void fromRecord(const Filter& f) override {
    stops.clear();
    for (size_t i = 0; i < f.gradient.size() && i < f.ratios.size() && i < kMaxColours; ++i)
      stops.push_back({f.gradient[i] & 0xFFFFFF, alphaOf(f.gradient[i]), f.ratios[i]});
    blurX = f.blurX, blurY = f.blurY;
    angle = toDegrees(f.angle), distance = f.distance;
    strength = f.strength;
    type = f.onTop ? 2 : f.inner ? 0 : 1;
    knockout = f.knockout;
    quality = f.passes;
  }
};

void setColours(Vm& vm, Gradient& g, const Value& v) {
  if (!v.asObject()) return;
  std::vector<Value> items = filterArray(vm, v);
  g.stops.resize(std::min(items.size(), kMaxColours));
  for (size_t i = 0; i < g.stops.size(); ++i) g.stops[i].color = filterColour(vm, items[i]);
}
void setAlphas(Vm& vm, Gradient& g, const Value& v) {
  std::vector<Value> items = filterArray(vm, v);
  for (size_t i = 0; i < g.stops.size() && i < items.size(); ++i)
    g.stops[i].alpha = rangedNumber(vm, items[i], 0, 1);
}
void setRatios(Vm& vm, Gradient& g, const Value& v) {
  std::vector<Value> items = filterArray(vm, v);
  for (size_t i = 0; i < g.stops.size() && i < items.size(); ++i)
    g.stops[i].ratio = int(rangedNumber(vm, items[i], 0, 255));
}

int gradientType(Vm& vm, const Value& v, int current) {
  std::string name = vm.toString(v);
  for (int i = 0; i < 3; ++i)
    if (name == kTypes[i]) return i;
  return current;
}

void init(Vm& vm, Object* o, std::vector<Value>& args, bool bevel) {
  if (o->native) return;
  Gradient g;
  g.bevel = bevel;
  size_t n = args.size();
  if (n > 0) g.distance = plainNumber(vm, args[0]);
  if (n > 1) g.angle = filterAngle(vm, args[1]);
  if (n > 2) setColours(vm, g, args[2]);
  if (n > 3) setAlphas(vm, g, args[3]);
  if (n > 4) setRatios(vm, g, args[4]);
  if (n > 5) g.blurX = blurAmount(vm, args[5]);
  if (n > 6) g.blurY = blurAmount(vm, args[6]);
  if (n > 7) g.strength = rangedNumber(vm, args[7], 0, 255);
  if (n > 8) g.quality = filterQuality(vm, args[8]);
  if (n > 9) g.type = gradientType(vm, args[9], g.type);
  if (n > 10) g.knockout = vm.toBoolean(args[10]);
  o->native = std::make_unique<Gradient>(g);
}

void fields(Vm& vm, Object* proto) {
  using G = Gradient;
  filterField<G>(
      vm, proto, "distance", [](Vm&, const G& g) { return Value(g.distance); },
      [](Vm& vm, G& g, const Value& v) { g.distance = plainNumber(vm, v); });
  filterField<G>(
      vm, proto, "angle", [](Vm&, const G& g) { return Value(g.angle); },
      [](Vm& vm, G& g, const Value& v) { g.angle = filterAngle(vm, v); });
  filterField<G>(
      vm, proto, "colors",
      [](Vm& vm, const G& g) {
        std::vector<double> out;
        for (const Stop& s : g.stops) out.push_back(s.color);
        return numberArray(vm, out);
      },
      setColours);
  filterField<G>(
      vm, proto, "alphas",
      [](Vm& vm, const G& g) {
        std::vector<double> out;
        for (const Stop& s : g.stops) out.push_back(s.alpha);
        return numberArray(vm, out);
      },
      setAlphas);
  filterField<G>(
      vm, proto, "ratios",
      [](Vm& vm, const G& g) {
        std::vector<double> out;
        for (const Stop& s : g.stops) out.push_back(s.ratio);
        return numberArray(vm, out);
      },
      setRatios);
  filterField<G>(
      vm, proto, "blurX", [](Vm&, const G& g) { return Value(g.blurX); },
      [](Vm& vm, G& g, const Value& v) { g.blurX = blurAmount(vm, v); });
  filterField<G>(
      vm, proto, "blurY", [](Vm&, const G& g) { return Value(g.blurY); },
      [](Vm& vm, G& g, const Value& v) { g.blurY = blurAmount(vm, v); });
  filterField<G>(
      vm, proto, "strength", [](Vm&, const G& g) { return Value(g.strength); },
      [](Vm& vm, G& g, const Value& v) { g.strength = rangedNumber(vm, v, 0, 255); });
  filterField<G>(
      vm, proto, "quality", [](Vm&, const G& g) { return Value(g.quality); },
      [](Vm& vm, G& g, const Value& v) { g.quality = filterQuality(vm, v); });
  filterField<G>(
      vm, proto, "type", [](Vm&, const G& g) { return Value(kTypes[g.type]); },
      [](Vm& vm, G& g, const Value& v) { g.type = gradientType(vm, v, g.type); });
  filterField<G>(
      vm, proto, "knockout", [](Vm&, const G& g) { return Value(g.knockout); },
      [](Vm& vm, G& g, const Value& v) { g.knockout = vm.toBoolean(v); });
}

}  // namespace

void installGradientFilters(Vm& vm, Object* filters) {
  fields(vm, makeFilterClass(
                 vm, filters, "GradientGlowFilter",
                 [](Vm& vm, Object* o, std::vector<Value>& args) { init(vm, o, args, false); }));
  fields(vm, makeFilterClass(
                 vm, filters, "GradientBevelFilter",
                 [](Vm& vm, Object* o, std::vector<Value>& args) { init(vm, o, args, true); }));
}

}  // namespace vantorel::player::avm1
