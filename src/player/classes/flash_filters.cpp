// flash.filters.BlurFilter and DisplacementMapFilter.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "player/bitmap/pixels.h"
#include "player/classes/flash_filters_support.h"

namespace vantorel::player::avm1 {

namespace {

struct Blur : FilterValues {
  double blurX = 4, blurY = 4;
  int quality = 1;
  const char* className() const override { return "BlurFilter"; }
  std::unique_ptr<FilterValues> copy() const override { return std::make_unique<Blur>(*this); }
  bool toRecord(Filter& f) const override {
    f.type = Filter::Type::Blur;
    f.blurX = blurX, f.blurY = blurY, f.passes = quality;
    return true;
  }
  void fromRecord(const Filter& f) override {
    blurX = f.blurX, blurY = f.blurY, quality = f.passes;
  }
};

// How a pixel the map sends outside the picture is found.
const char* const kModes[] = {"wrap", "clamp", "ignore", "color"};

struct DisplacementMap : FilterValues {
  Object* mapBitmap = nullptr;  // a BitmapData, or none
  int32_t mapX = 0, mapY = 0;
  int componentX = 0, componentY = 0;
  double scaleX = 0, scaleY = 0;
  int mode = 0;  // index in kModes
  uint32_t color = 0;
  double alpha = 0;
  const char* className() const override { return "DisplacementMapFilter"; }
  std::unique_ptr<FilterValues> copy() const override {
    return std::make_unique<DisplacementMap>(*this);
  }
  void traceRefs(std::vector<Object*>& out) override {
    if (mapBitmap) out.push_back(mapBitmap);
  }
  bool toRecord(Filter& f) const override {
    const bitmap::Pixels* map = mapBitmap ? bitmapDataPixels(Value(mapBitmap)) : nullptr;
    if (!map) return false;
    f.type = Filter::Type::DisplacementMap;
    f.mapWidth = map->width(), f.mapHeight = map->height();
    auto pixels = std::make_shared<std::vector<uint32_t>>(size_t(f.mapWidth) * size_t(f.mapHeight));
    for (int y = 0; y < f.mapHeight; ++y)
      for (int x = 0; x < f.mapWidth; ++x) (*pixels)[size_t(y) * f.mapWidth + x] = map->get32(x, y);
    f.map = std::move(pixels);
    f.mapX = mapX, f.mapY = mapY;
    f.componentX = componentX, f.componentY = componentY;
    f.scaleX = scaleX, f.scaleY = scaleY;
    f.mode = mode;
    f.defaultColor = argbOf(color, alpha);
    return true;
  }
  void fromRecord(const Filter&) override {}
};

int modeIndex(Vm& vm, const Value& v) {
  std::string name = vm.toString(v);
  for (int i = 0; i < 4; ++i)
    if (name == kModes[i]) return i;
  return 0;
}

// A point coordinate as the player's native integer: the fraction cut off,
// and NaN or a value outside the 32-bit range giving the processor's
// "integer indefinite" 0x80000000, as a truncating double-to-int does.
int32_t nativeInt(double d) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return std::numeric_limits<int32_t>::min();
  return int32_t(std::trunc(d));
}

// mapPoint takes x and y of any object: both are converted, x first, and a
// conversion that throws counts as NaN, the first error thrown once both are
// stored. An object missing either coordinate, or no object, is the origin.
void setMapPoint(Vm& vm, int32_t& mapX, int32_t& mapY, const Value& v) {
  Object* o = v.asObject();
  Value x = o ? vm.get(o, "x") : Value(), y = o ? vm.get(o, "y") : Value();
  std::optional<Value> thrown;
  auto convert = [&](const Value& c) -> int32_t {
    if (c.isUndefined()) return 0;
    try {
      return nativeInt(vm.toNumber(c));
    } catch (ScriptThrow& t) {
      if (!thrown) thrown = t.value;
      return nativeInt(std::numeric_limits<double>::quiet_NaN());
    }
  };
  int32_t px = convert(x), py = convert(y);
  bool whole = !x.isUndefined() && !y.isUndefined();
  mapX = whole ? px : 0;
  mapY = whole ? py : 0;
  if (thrown) throw ScriptThrow{*thrown};
}

}  // namespace

void installBlurFilter(Vm& vm, Object* filters) {
  Object* proto =
      makeFilterClass(vm, filters, "BlurFilter", [](Vm& vm, Object* o, std::vector<Value>& args) {
        // The arguments are read every time, but an object is made a
        // filter only once: a second constructor call changes nothing.
        Blur b;
        if (args.size() > 0) b.blurX = blurAmount(vm, args[0]);
        if (args.size() > 1) b.blurY = blurAmount(vm, args[1]);
        if (args.size() > 2) b.quality = filterQuality(vm, args[2]);
        if (!o->native) o->native = std::make_unique<Blur>(b);
      });
  filterField<Blur>(
      vm, proto, "blurX", [](Vm&, const Blur& b) { return Value(b.blurX); },
      [](Vm& vm, Blur& b, const Value& v) { b.blurX = blurAmount(vm, v); });
  filterField<Blur>(
      vm, proto, "blurY", [](Vm&, const Blur& b) { return Value(b.blurY); },
      [](Vm& vm, Blur& b, const Value& v) { b.blurY = blurAmount(vm, v); });
  filterField<Blur>(
      vm, proto, "quality", [](Vm&, const Blur& b) { return Value(b.quality); },
      [](Vm& vm, Blur& b, const Value& v) { b.quality = filterQuality(vm, v); });
}

void installDisplacementMapFilter(Vm& vm, Object* filters) {
  using D = DisplacementMap;
  Object* proto = makeFilterClass(vm, filters, "DisplacementMapFilter",
                                  [](Vm& vm, Object* o, std::vector<Value>& args) {
                                    if (o->native) return;
                                    auto d = std::make_unique<D>();
                                    D* map = d.get();
                                    o->native = std::move(d);
                                    if (bitmapDataPixels(arg(args, 0)))
                                      map->mapBitmap = args[0].asObject();
                                    if (args.size() > 1)
                                      setMapPoint(vm, map->mapX, map->mapY, args[1]);
                                    if (args.size() > 2) map->componentX = vm.toInt(args[2]);
                                    if (args.size() > 3) map->componentY = vm.toInt(args[3]);
                                    if (args.size() > 4) map->scaleX = plainNumber(vm, args[4]);
                                    if (args.size() > 5) map->scaleY = plainNumber(vm, args[5]);
                                    if (args.size() > 6) map->mode = modeIndex(vm, args[6]);
                                    if (args.size() > 7) map->color = filterColour(vm, args[7]);
                                    if (args.size() > 8)
                                      map->alpha = rangedNumber(vm, args[8], 0, 1);
                                  });
  filterField<D>(
      vm, proto, "mapBitmap",
      [](Vm&, const D& d) { return d.mapBitmap ? Value(d.mapBitmap) : Value(); },
      [](Vm&, D& d, const Value& v) {
        if (bitmapDataPixels(v)) d.mapBitmap = v.asObject();
      });
  filterField<D>(
      vm, proto, "mapPoint",
      [](Vm& vm, const D& d) {
        Value point = vm.get(
            vm.get(vm.get(vm.global, "flash", false).asObject(), "geom").asObject(), "Point");
        return vm.construct(point, {Value(double(d.mapX)), Value(double(d.mapY))});
      },
      [](Vm& vm, D& d, const Value& v) { setMapPoint(vm, d.mapX, d.mapY, v); });
  filterField<D>(
      vm, proto, "componentX", [](Vm&, const D& d) { return Value(d.componentX); },
      [](Vm& vm, D& d, const Value& v) { d.componentX = vm.toInt(v); });
  filterField<D>(
      vm, proto, "componentY", [](Vm&, const D& d) { return Value(d.componentY); },
      [](Vm& vm, D& d, const Value& v) { d.componentY = vm.toInt(v); });
  filterField<D>(
      vm, proto, "scaleX", [](Vm&, const D& d) { return Value(d.scaleX); },
      [](Vm& vm, D& d, const Value& v) { d.scaleX = plainNumber(vm, v); });
  filterField<D>(
      vm, proto, "scaleY", [](Vm&, const D& d) { return Value(d.scaleY); },
      [](Vm& vm, D& d, const Value& v) { d.scaleY = plainNumber(vm, v); });
  filterField<D>(
      vm, proto, "mode", [](Vm&, const D& d) { return Value(kModes[d.mode]); },
      [](Vm& vm, D& d, const Value& v) { d.mode = modeIndex(vm, v); });
  filterField<D>(
      vm, proto, "color", [](Vm&, const D& d) { return Value(double(d.color)); },
      [](Vm& vm, D& d, const Value& v) { d.color = filterColour(vm, v); });
  filterField<D>(
      vm, proto, "alpha", [](Vm&, const D& d) { return Value(d.alpha); },
      [](Vm& vm, D& d, const Value& v) { d.alpha = rangedNumber(vm, v, 0, 1); });
}

}  // namespace vantorel::player::avm1
