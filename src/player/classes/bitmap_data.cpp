// flash.display.BitmapData: a script's own bitmap, its pixels in
// bitmap/pixels.h. A disposed bitmap answers -1 to nearly everything.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "player/bitmap/decode.h"
#include "player/bitmap/pixels.h"
#include "player/classes/bitmap_data.h"
#include "player/classes/flash_filters_support.h"
#include "player/classes/flash_geom_support.h"
#include "player/display/display_object.h"
#include "player/display/stage.h"
#include "player/swf/filter_blur.h"

namespace vantorel::player::avm1 {

namespace {

using bitmap::PixelRect;
using bitmap::Pixels;

struct BitmapDataNative : NativeData {
  // Null once disposed; shared with the clips and fills that show it.
  std::shared_ptr<Pixels> pixels;
};

BitmapDataNative* nativeOf(const Value& v) {
  Object* o = v.asObject();
  return o && o->native ? dynamic_cast<BitmapDataNative*>(o->native.get()) : nullptr;
}

Pixels* pixelsOf(const Value& v) {
  BitmapDataNative* n = nativeOf(v);
  return n ? n->pixels.get() : nullptr;
}

// Whole pixels from a script number: NaN is 0, the rest truncates.
int toPixel(Vm& vm, const Value& v) {
  double d = vm.toNumber(v);
  if (!std::isfinite(d)) return 0;
  return toInt32(d);
}

uint32_t toColor(Vm& vm, const Value& v) {
  return uint32_t(vm.toInt(v));
}

PixelRect readRect(Vm& vm, const Value& r) {
  return {toPixel(vm, vm.getValue(r, "x")), toPixel(vm, vm.getValue(r, "y")),
          toPixel(vm, vm.getValue(r, "width")), toPixel(vm, vm.getValue(r, "height"))};
}

// The player's size limits: 2880 a side up to SWF 9, then 8191 a side and
// 16777215 pixels in all.
bool sizeAllowed(int version, double w, double h) {
  if (!(w >= 1) || !(h >= 1)) return false;
  if (version <= 9) return w <= 2880 && h <= 2880;
  return w <= 8191 && h <= 8191 && w * h <= 16777215;
}

bool initBitmap(Vm& vm, Object* o, std::vector<Value>& args) {
  double w = std::trunc(vm.toNumber(arg(args, 0))), h = std::trunc(vm.toNumber(arg(args, 1)));
  if (!sizeAllowed(vm.version, w, h)) return false;
  bool transparent = args.size() > 2 ? vm.toBoolean(args[2]) : true;
  uint32_t fill = args.size() > 3 ? toColor(vm, args[3]) : 0xffffffffu;
  auto n = std::make_unique<BitmapDataNative>();
  n->pixels = std::make_unique<Pixels>(int(w), int(h), transparent, fill);
  o->native = std::move(n);
  return true;
}

Value makeBitmapData(Vm& vm, std::unique_ptr<Pixels> pixels) {
  Object* flash = vm.get(vm.global, "flash", false).asObject();
  Object* display = flash ? vm.get(flash, "display", false).asObject() : nullptr;
  Object* ctor = display ? vm.get(display, "BitmapData", false).asObject() : nullptr;
  Object* o = vm.makeObject();
  if (ctor) vm.adoptPrototype(o, ctor);
  auto n = std::make_unique<BitmapDataNative>();
  n->pixels = std::move(pixels);
  o->native = std::move(n);
  return Value(o);
}

std::unique_ptr<Pixels> copyOf(const Pixels& p) {
  return std::make_unique<Pixels>(p);
}

// A method on a live bitmap; a disposed one (or another object) gives
// `disposed`.
using Method = Value (*)(Vm&, Pixels&, const Value&, std::vector<Value>&);

Value getPixel(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  if (args.size() < 2) return Value(-1.0);
  return Value(double(p.get32(toPixel(vm, arg(args, 0)), toPixel(vm, arg(args, 1))) & 0xffffff));
}

Value getPixel32(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  if (args.size() < 2) return Value(-1.0);
  return Value(double(int32_t(p.get32(toPixel(vm, arg(args, 0)), toPixel(vm, arg(args, 1))))));
}

Value setPixel(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  if (args.size() < 3) return Value();
  p.setRgb(toPixel(vm, args[0]), toPixel(vm, args[1]), toColor(vm, args[2]));
  return Value();
}

Value setPixel32(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  if (args.size() < 3) return Value();
  p.set32(toPixel(vm, args[0]), toPixel(vm, args[1]), toColor(vm, args[2]));
  return Value();
}

Value fillRect(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  if (args.size() < 2 || !args[0].asObject()) return Value();
  p.fillRect(readRect(vm, args[0]), toColor(vm, args[1]));
  return Value();
}

Value cloneBitmap(Vm& vm, Pixels& p, const Value&, std::vector<Value>&) {
  return makeBitmapData(vm, copyOf(p));
}

Value copyPixels(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  Pixels* src = pixelsOf(arg(args, 0));
  if (!src || !arg(args, 1).asObject()) return Value();
  Pixels* alpha = pixelsOf(arg(args, 3));
  Value ap = arg(args, 4);
  int ax = ap.asObject() ? toPixel(vm, vm.getValue(ap, "x")) : 0;
  int ay = ap.asObject() ? toPixel(vm, vm.getValue(ap, "y")) : 0;
  p.copyPixels(*src, readRect(vm, args[1]), toPixel(vm, vm.getValue(args[2], "x")),
               toPixel(vm, vm.getValue(args[2], "y")), alpha, ax, ay, vm.toBoolean(arg(args, 5)));
  return Value();
}

Value copyChannel(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  Pixels* src = pixelsOf(arg(args, 0));
  if (!src || args.size() < 5 || !args[1].asObject()) return Value();
  p.copyChannel(*src, readRect(vm, args[1]), toPixel(vm, vm.getValue(args[2], "x")),
                toPixel(vm, vm.getValue(args[2], "y")), toColor(vm, args[3]), toColor(vm, args[4]));
  return Value();
}

Value floodFill(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  if (args.size() < 3) return Value();
  p.floodFill(toPixel(vm, args[0]), toPixel(vm, args[1]), toColor(vm, args[2]));
  return Value();
}

Value getColorBoundsRect(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  if (args.size() < 2) return Value(-1.0);
  bool find = args.size() > 2 ? vm.toBoolean(args[2]) : true;
  PixelRect r = p.colorBounds(toColor(vm, args[0]), toColor(vm, args[1]), find);
  return makeRectangle(vm, r.x, r.y, r.width, r.height);
}

int thresholdOperation(const std::string& op) {
  const char* const ops[] = {"<", "<=", ">", ">=", "==", "!="};
  for (int i = 0; i < 6; ++i)
    if (op == ops[i]) return i + 1;
  return 0;
}

Value threshold(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  Pixels* src = pixelsOf(arg(args, 0));
  if (!src || !arg(args, 1).asObject()) return Value(0.0);
  int op = thresholdOperation(vm.toString(arg(args, 3)));
  uint32_t color = args.size() > 5 ? toColor(vm, args[5]) : 0;
  uint32_t mask = args.size() > 6 ? toColor(vm, args[6]) : 0xffffffffu;
  int n = p.threshold(*src, readRect(vm, args[1]), toPixel(vm, vm.getValue(args[2], "x")),
                      toPixel(vm, vm.getValue(args[2], "y")), op, toColor(vm, arg(args, 4)), color,
                      mask, vm.toBoolean(arg(args, 7)));
  return Value(double(n));
}

bitmap::ColorMix readMix(Vm& vm, const Value& c) {
  const char* const names[8] = {"redMultiplier",   "greenMultiplier", "blueMultiplier",
                                "alphaMultiplier", "redOffset",       "greenOffset",
                                "blueOffset",      "alphaOffset"};
  bitmap::ColorMix mix;
  for (int i = 0; i < 4; ++i) {
    mix.mul[i] = vm.toNumber(vm.getValue(c, names[i]));
    mix.add[i] = vm.toNumber(vm.getValue(c, names[4 + i]));
  }
  return mix;
}

Value colorTransform(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  // Only a ColorTransform will do; an object with the same fields does not.
  Object* mixClass = geomClass(vm, "ColorTransform").asObject();
  if (!arg(args, 0).asObject() || !mixClass || !vm.instanceOf(arg(args, 1), mixClass))
    return Value();
  p.colorTransform(readRect(vm, args[0]), readMix(vm, args[1]));
  return Value();
}

Value scroll(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  if (args.size() < 2) return Value();
  p.scroll(toPixel(vm, args[0]), toPixel(vm, args[1]));
  return Value();
}

Value merge(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  Pixels* src = pixelsOf(arg(args, 0));
  if (!src || args.size() < 7 || !args[1].asObject()) return Value();
  int mult[4];
  for (int i = 0; i < 4; ++i) mult[i] = toPixel(vm, args[3 + i]);
  p.merge(*src, readRect(vm, args[1]), toPixel(vm, vm.getValue(args[2], "x")),
          toPixel(vm, vm.getValue(args[2], "y")), mult);
  return Value();
}

Value paletteMap(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  Pixels* src = pixelsOf(arg(args, 0));
  if (!src || !arg(args, 1).asObject()) return Value();
  std::vector<uint32_t> tables[4];
  const std::vector<uint32_t>* use[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int i = 0; i < 4; ++i) {
    Object* a = arg(args, 3 + i).asObject();
    if (!a) continue;
    for (uint32_t k = 0; k < 256; ++k) tables[i].push_back(toColor(vm, vm.element(a, k)));
    use[i] = &tables[i];
  }
  p.paletteMap(*src, readRect(vm, args[1]), toPixel(vm, vm.getValue(args[2], "x")),
               toPixel(vm, vm.getValue(args[2], "y")), use);
  return Value();
}

Value noise(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  if (args.empty()) return Value();
  int low = args.size() > 1 ? toPixel(vm, args[1]) : 0;
  int high = args.size() > 2 ? toPixel(vm, args[2]) : 255;
  uint32_t channels = args.size() > 3 ? toColor(vm, args[3]) : 7;
  p.noise(toPixel(vm, args[0]), low, high, channels, vm.toBoolean(arg(args, 4)));
  return Value();
}

Value perlinNoise(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  if (args.size() < 6) return Value();
  std::vector<double> offsets;
  if (Object* a = arg(args, 8).asObject()) {
    for (const Value& pt : vm.arrayItems(a)) {
      offsets.push_back(vm.toNumber(vm.getValue(pt, "x")));
      offsets.push_back(vm.toNumber(vm.getValue(pt, "y")));
    }
  }
  uint32_t channels = args.size() > 6 ? toColor(vm, args[6]) : 7;
  p.perlinNoise(vm.toNumber(args[0]), vm.toNumber(args[1]), toPixel(vm, args[2]),
                toPixel(vm, args[3]), vm.toBoolean(args[4]), vm.toBoolean(args[5]), channels,
                vm.toBoolean(arg(args, 7)), offsets);
  return Value();
}

Value pixelDissolve(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  Pixels* src = pixelsOf(arg(args, 0));
  if (!src) return Value(-1.0);
  if (!arg(args, 1).asObject()) return Value(-4.0);
  int seed = toPixel(vm, arg(args, 3));
  // Without a pixel count nothing changes.
  if (args.size() < 5) return Value(double(seed));
  int count = toPixel(vm, args[4]);
  uint32_t color = args.size() > 5 ? toColor(vm, args[5]) : 0;
  return Value(
      double(p.pixelDissolve(*src, readRect(vm, args[1]), toPixel(vm, vm.getValue(args[2], "x")),
                             toPixel(vm, vm.getValue(args[2], "y")), seed, count, color)));
}

// A blend mode by its name or its number, as the SWF numbers them.
int blendModeOf(Vm& vm, const Value& v) {
  static const char* const kNames[] = {"normal", "layer",      "multiply", "screen",   "lighten",
                                       "darken", "difference", "add",      "subtract", "invert",
                                       "alpha",  "erase",      "overlay",  "hardlight"};
  if (v.isString()) {
    std::string name = v.asString();
    for (int i = 0; i < 14; ++i)
      if (name == kNames[i]) return i + 1;
    return 1;
  }
  if (v.isUndefined() || v.isNull()) return 1;
  int n = vm.toInt(v);
  return n >= 1 && n <= 14 ? n : 1;
}

// A display object drawn into the bitmap by the drawing side: its
// contents as the library defines them, with the given matrix, colour
// transform, blend mode and clip box in place of its own transforms.
Value drawObject(Vm& vm, Pixels& p, DisplayObject* object, std::vector<Value>& args) {
  Stage& stage = stageOf(vm);
  if (!stage.drawObjectInto) return Value();
  bitmap::DrawRequest how;
  if (Value m = arg(args, 1); m.asObject()) {
    const char* const names[6] = {"a", "b", "c", "d", "tx", "ty"};
    for (int i = 0; i < 6; ++i) how.matrix[i] = vm.toNumber(vm.getValue(m, names[i]));
  }
  for (double v : how.matrix)
    if (!std::isfinite(v)) return Value();
  if (arg(args, 2).asObject()) {
    how.hasMix = true;
    how.mix = readMix(vm, args[2]);
  }
  how.blendMode = blendModeOf(vm, arg(args, 3));
  if (Value clipBox = arg(args, 4); clipBox.asObject()) {
    how.hasClip = true;
    how.clip = readRect(vm, clipBox);
  }
  how.smoothing = vm.toBoolean(arg(args, 5));
  stage.drawObjectInto(object, p, how);
  return Value();
}

// Another bitmap's pixels drawn through a matrix (nearest pixel), a colour
// transform and a clip box.
Value draw(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  Pixels* src = pixelsOf(arg(args, 0));
  Object* so = arg(args, 0).asObject();
  DisplayObject* object = so ? so->asDisplayObject() : nullptr;
  if (object && !object->removed) return drawObject(vm, p, object, args);
  if (!src) return Value();
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  if (Value m = arg(args, 1); m.asObject()) {
    a = vm.toNumber(vm.getValue(m, "a"));
    b = vm.toNumber(vm.getValue(m, "b"));
    c = vm.toNumber(vm.getValue(m, "c"));
    d = vm.toNumber(vm.getValue(m, "d"));
    tx = vm.toNumber(vm.getValue(m, "tx"));
    ty = vm.toNumber(vm.getValue(m, "ty"));
  }
  double det = a * d - b * c;
  if (!std::isfinite(det) || det == 0 || !std::isfinite(tx) || !std::isfinite(ty)) return Value();
  bool mixing = arg(args, 2).asObject() != nullptr;
  bitmap::ColorMix mix = mixing ? readMix(vm, args[2]) : bitmap::ColorMix{};
  PixelRect area = p.rect();
  if (Value clipBox = arg(args, 4); clipBox.asObject()) area = p.clip(readRect(vm, clipBox));
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      // The centre of the destination pixel back in the source.
      double px = x + 0.5 - tx, py = y + 0.5 - ty;
      double sx = (d * px - c * py) / det, sy = (-b * px + a * py) / det;
      int ix = int(std::floor(sx)), iy = int(std::floor(sy));
      if (!src->contains(ix, iy)) continue;
      uint32_t s = src->get32(ix, iy);
      if (mixing) s = mix.apply(s);
      Pixels one(1, 1, true, s);
      p.copyPixels(one, {0, 0, 1, 1}, x, y, nullptr, 0, 0, true);
    }
  }
  return Value();
}

// Pixel differences: 0 when the same, else a new bitmap whose pixels are
// the colour differences (opaque) or, where only alpha differs, white
// with the alpha difference.
Value compare(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  BitmapDataNative* other = nativeOf(arg(args, 0));
  if (!other) return Value(-2.0);
  if (!other->pixels) return Value(-2.0);
  Pixels& o = *other->pixels;
  if (&o == &p) return Value(0.0);
  if (o.width() != p.width()) return Value(-3.0);
  if (o.height() != p.height()) return Value(-4.0);
  auto diff = std::make_unique<Pixels>(p.width(), p.height(), true, 0);
  bool any = false;
  for (int y = 0; y < p.height(); ++y) {
    for (int x = 0; x < p.width(); ++x) {
      uint32_t s = p.get32(x, y), t = o.get32(x, y);
      if (s == t) continue;
      any = true;
      uint32_t out = 0;
      if ((s & 0xffffff) != (t & 0xffffff)) {
        out = 0xff000000u;
        for (int shift : {16, 8, 0})
          out |= ((((s >> shift) & 0xff) - ((t >> shift) & 0xff)) & 0xff) << shift;
      } else {
        out = ((((s >> 24) & 0xff) - ((t >> 24) & 0xff)) & 0xff) << 24 | 0xffffff;
      }
      diff->set32(x, y, out);
    }
  }
  if (!any) return Value(0.0);
  return makeBitmapData(vm, std::move(diff));
}

// Whether opaque enough pixels of this bitmap (at firstPoint) meet a
// point, a box or another bitmap's opaque enough pixels. Negative codes
// report bad arguments as the player does.
Value hitTest(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  auto ownPoint = [&](const Value& v, int& x, int& y) {
    Object* o = v.asObject();
    if (!o || !vm.hasOwn(o, "x") || !vm.hasOwn(o, "y")) return false;
    x = toPixel(vm, vm.get(o, "x"));
    y = toPixel(vm, vm.get(o, "y"));
    return true;
  };
  int fx, fy;
  if (!ownPoint(arg(args, 0), fx, fy)) return Value(-2.0);
  uint32_t firstAlpha = toColor(vm, arg(args, 1)) & 0xff;
  Value second = arg(args, 2);
  auto hitAt = [&](int x, int y) { return p.contains(x, y) && (p.raw(x, y) >> 24) >= firstAlpha; };
  if (BitmapDataNative* other = nativeOf(second)) {
    if (!other->pixels) return Value(-3.0);
    int sx, sy;
    if (!ownPoint(arg(args, 3), sx, sy)) return Value(-4.0);
    uint32_t secondAlpha = toColor(vm, arg(args, 4)) & 0xff;
    Pixels& o = *other->pixels;
    for (int y = 0; y < p.height(); ++y) {
      for (int x = 0; x < p.width(); ++x) {
        if (!hitAt(x, y)) continue;
        int ox = x + fx - sx, oy = y + fy - sy;
        if (o.contains(ox, oy) && (o.raw(ox, oy) >> 24) >= secondAlpha) return Value(true);
      }
    }
    return Value(false);
  }
  Object* so = second.asObject();
  if (so && vm.hasOwn(so, "width") && vm.hasOwn(so, "height") && vm.hasOwn(so, "x") &&
      vm.hasOwn(so, "y")) {
    PixelRect r = readRect(vm, second);
    r.x -= fx;
    r.y -= fy;
    r = p.clip(r);
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x)
        if (hitAt(x, y)) return Value(true);
    return Value(false);
  }
  int px, py;
  if (!ownPoint(second, px, py)) return Value(-3.0);
  return Value(hitAt(px - fx, py - fy));
}

// How far a filter's result reaches beyond its source rectangle on each
// side, and how far beyond the pixels it gives it reads.
struct FilterReach {
  int left = 0, top = 0, right = 0, bottom = 0;
  int read = 0;
};

// The renderer's blur: boxes of the largest odd width not above the
// blur, centred, one per pass; each pass spreads a pixel by half a box.
int blurReach(double blur, int passes) {
  int box = filterBoxWidth(blur);
  return (box - 1) / 2 * std::clamp(passes, 1, 15);
}

FilterReach reachOf(const Filter& f) {
  FilterReach r;
  int bx = blurReach(f.blurX, f.passes), by = blurReach(f.blurY, f.passes);
  // Shadows and bevels move their effect by whole pixels.
  double dist = std::clamp(f.distance, -32768.0, 32767.0);
  double ddx = std::cos(f.angle) * dist, ddy = std::sin(f.angle) * dist;
  int dx = std::isfinite(ddx) ? int(std::lround(ddx)) : 0;
  int dy = std::isfinite(ddy) ? int(std::lround(ddy)) : 0;
  switch (f.type) {
    case Filter::Type::Blur:
      r = {bx, by, bx, by, std::max(bx, by)};
      break;
    case Filter::Type::DropShadow:
    case Filter::Type::Glow:
    case Filter::Type::GradientGlow:
      // An outer effect covers the source and the blurred copy moved by
      // its offset; an inner one stays on the source.
      r.read = std::max(bx, by) + std::max(std::abs(dx), std::abs(dy));
      if (!f.inner) {
        r.left = std::max(0, bx - dx);
        r.right = std::max(0, bx + dx);
        r.top = std::max(0, by - dy);
        r.bottom = std::max(0, by + dy);
      }
      break;
    case Filter::Type::Bevel:
    case Filter::Type::GradientBevel:
      // Light and shadow move both ways.
      r.read = std::max(bx, by) + std::max(std::abs(dx), std::abs(dy));
      if (!f.inner) {
        r.left = r.right = bx + std::abs(dx);
        r.top = r.bottom = by + std::abs(dy);
      }
      break;
    case Filter::Type::Convolution:
      r.read = std::max(f.matrixX, f.matrixY) / 2;
      break;
    case Filter::Type::ColorMatrix:
      break;
    case Filter::Type::DisplacementMap: {
      // A map channel moves a pixel by at most half its scale.
      double most = std::max(std::abs(f.scaleX), std::abs(f.scaleY)) / 2 + 1;
      r.read = int(std::min(most, 4096.0));
      break;
    }
  }
  return r;
}

// The record of a filter object; false for anything else.
bool filterRecordOf(const Value& v, Filter& out) {
  auto* values = filterOf<FilterValues>(v);
  return values && values->toRecord(out);
}

// The filter drawn over the source rectangle by the drawing side; the
// result covers what generateFilterRect gives, placed so the source
// rectangle's corner lands on destPoint. Pixels of the source around the
// rectangle feed the filter (a blur draws in its neighbours); beyond the
// source's edges there is nothing. 0 when done; -1 for a source that is
// no live bitmap, -2 for a filter that cannot be applied, -3 without a
// destination point, -4 without a source rectangle.
Value applyFilter(Vm& vm, Pixels& p, const Value&, std::vector<Value>& args) {
  Pixels* src = pixelsOf(arg(args, 0));
  if (!src) return Value(-1.0);
  if (!arg(args, 1).asObject()) return Value(-4.0);
  if (!arg(args, 2).asObject()) return Value(-3.0);
  Filter filter;
  Stage& stage = stageOf(vm);
  if (!filterRecordOf(arg(args, 3), filter) || !stage.filterPixels) return Value(-2.0);
  PixelRect r = src->clip(readRect(vm, args[1]));
  if (r.empty()) return Value(0.0);
  int64_t destX = toPixel(vm, vm.getValue(args[2], "x")),
          destY = toPixel(vm, vm.getValue(args[2], "y"));
  FilterReach reach = reachOf(filter);
  // What the result covers, in the source's pixels, cut to what lands in
  // the destination.
  int64_t left = int64_t(r.x) - reach.left, top = int64_t(r.y) - reach.top;
  int64_t right = int64_t(r.x) + r.width + reach.right,
          bottom = int64_t(r.y) + r.height + reach.bottom;
  int64_t shiftX = destX - r.x, shiftY = destY - r.y;  // source pixels to destination
  left = std::max(left, -shiftX), top = std::max(top, -shiftY);
  right = std::min(right, p.width() - shiftX), bottom = std::min(bottom, p.height() - shiftY);
  if (left >= right || top >= bottom) return Value(0.0);
  // The pixels the filter works on: the result's and those it reads.
  int64_t workLeft = left - reach.read, workTop = top - reach.read;
  int64_t workWidth = right - left + 2 * int64_t(reach.read),
          workHeight = bottom - top + 2 * int64_t(reach.read);
  if (workWidth * workHeight > 16777216) return Value(-2.0);
  Pixels work(int(workWidth), int(workHeight), true, 0);
  uint32_t* data = work.mutableData();
  for (int64_t y = std::max<int64_t>(workTop, 0);
       y < std::min<int64_t>(workTop + workHeight, src->height()); ++y)
    for (int64_t x = std::max<int64_t>(workLeft, 0);
         x < std::min<int64_t>(workLeft + workWidth, src->width()); ++x)
      data[size_t(y - workTop) * size_t(workWidth) + size_t(x - workLeft)] =
          src->raw(int(x), int(y));
  stage.filterPixels(work, filter, int(-workLeft), int(-workTop));
  for (int64_t y = top; y < bottom; ++y) {
    for (int64_t x = left; x < right; ++x) {
      uint32_t v = work.raw(int(x - workLeft), int(y - workTop));
      int tx = int(x + shiftX), ty = int(y + shiftY);
      if (p.transparent())
        p.setRaw(tx, ty, v);
      else
        p.set32(tx, ty, bitmap::unmultiply(v));
    }
  }
  return Value(0.0);
}

// The rectangle applyFilter's result covers for a source rectangle:
// blurs, glows, shadows and bevels reach beyond it, the others keep it.
Value generateFilterRect(Vm& vm, Pixels&, const Value&, std::vector<Value>& args) {
  if (!arg(args, 0).asObject()) return Value();
  Filter filter;
  if (!filterRecordOf(arg(args, 1), filter)) return Value();
  PixelRect r = readRect(vm, args[0]);
  FilterReach reach = reachOf(filter);
  return makeRectangle(vm, double(r.x) - reach.left, double(r.y) - reach.top,
                       double(r.width) + reach.left + reach.right,
                       double(r.height) + reach.top + reach.bottom);
}

// A bitmap exported from the library of the movie the running script
// belongs to, as a new BitmapData; undefined when there is none.
Value loadBitmap(Vm& vm, std::vector<Value>& args) {
  Activation* act = vm.currentActivation;
  DisplayObject* base = act && act->base ? act->base : vm.host.root();
  MovieClip* root = base ? base->rootClip() : nullptr;
  std::shared_ptr<Movie> movie = root && root->movie ? root->movie : base ? base->movie : nullptr;
  if (!movie || args.empty()) return Value();
  std::string name = vm.toString(args[0]);
  uint16_t id = 0;
  bool exported = false;
  for (auto& [n, cid] : movie->exports) {
    if (vm.nameEquals(n, name)) {
      id = cid;
      exported = true;
      break;
    }
  }
  if (!exported) return Value();
  resolveCharacter(movie, id);
  TagRef def, tables;
  if (!bitmap::findBitmapDefinition(*movie, id, def, tables)) return Value();
  std::unique_ptr<Pixels> pixels;
  if (def.code == tag::DefineBitsLossless || def.code == tag::DefineBitsLossless2) {
    pixels =
        bitmap::decodeLossless(movie->bytes(def), def.length, def.code == tag::DefineBitsLossless2);
  } else if (stageOf(vm).decodeBitmap) {
    pixels = stageOf(vm).decodeBitmap(movie, id);
  }
  if (!pixels) return Value();
  return makeBitmapData(vm, std::move(pixels));
}

}  // namespace

std::shared_ptr<bitmap::Pixels> sharedPixelsOf(const Value& v) {
  BitmapDataNative* n = nativeOf(v);
  return n ? n->pixels : nullptr;
}

const bitmap::Pixels* bitmapDataPixels(const Value& v) {
  return pixelsOf(v);
}

void installBitmapData(Vm& vm, Object* display) {
  Object* proto = vm.makeObject();
  NativeFn init = [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    if (Object* o = self.asObject()) initBitmap(vm, o, args);
    return Value();
  };
  Function* ctor = vm.makeClass("BitmapData", proto, init, nullptr, false);
  // `new` with a size the player refuses gives undefined.
  ctor->nativeConstruct = [ctor](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    Object* o = vm.makeObject();
    vm.adoptPrototype(o, ctor);
    if (!initBitmap(vm, o, args)) return Value();
    return Value(o);
  };
  vm.put(display, "BitmapData", Value(ctor), kDontEnum);
  vm.defineMethod(ctor, "loadBitmap", [](Vm& vm, const Value&, std::vector<Value>& args) {
    return loadBitmap(vm, args);
  });
  for (auto [name, channel] : {std::pair{"RED_CHANNEL", 1.0}, std::pair{"GREEN_CHANNEL", 2.0},
                               std::pair{"BLUE_CHANNEL", 4.0}, std::pair{"ALPHA_CHANNEL", 8.0}})
    vm.put(ctor, name, Value(channel), kDontEnum);

  auto property = [&](const char* name, Value (*get)(Vm&, Pixels&, Object*)) {
    accessor(vm, proto, name, [get](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
      Pixels* p = pixelsOf(self);
      return p ? get(vm, *p, self.asObject()) : Value(-1.0);
    });
    proto->props().find(vm.key(name))->flags = kDontDelete | kDontEnum;
  };
  property("width", [](Vm&, Pixels& p, Object*) { return Value(double(p.width())); });
  property("height", [](Vm&, Pixels& p, Object*) { return Value(double(p.height())); });
  property("transparent", [](Vm&, Pixels& p, Object*) { return Value(p.transparent()); });
  property("rectangle", [](Vm& vm, Pixels& p, Object*) {
    return makeRectangle(vm, 0, 0, p.width(), p.height());
  });

  const std::pair<const char*, Method> methods[] = {
      {"getPixel", getPixel},
      {"getPixel32", getPixel32},
      {"setPixel", setPixel},
      {"setPixel32", setPixel32},
      {"fillRect", fillRect},
      {"clone", cloneBitmap},
      {"copyPixels", copyPixels},
      {"copyChannel", copyChannel},
      {"floodFill", floodFill},
      {"getColorBoundsRect", getColorBoundsRect},
      {"threshold", threshold},
      {"colorTransform", colorTransform},
      {"scroll", scroll},
      {"merge", merge},
      {"paletteMap", paletteMap},
      {"noise", noise},
      {"perlinNoise", perlinNoise},
      {"pixelDissolve", pixelDissolve},
      {"draw", draw},
      {"compare", compare},
      {"hitTest", hitTest},
      {"applyFilter", applyFilter},
      {"generateFilterRect", generateFilterRect},
  };
  for (const auto& [name, fn] : methods) {
    // fillRect on a disposed bitmap gives nothing; the rest -1.
    Value disposed = std::string(name) == "fillRect" ? Value() : Value(-1.0);
    vm.defineMethod(proto, name,
                    [fn = fn, disposed](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                      Pixels* p = pixelsOf(self);
                      return p ? fn(vm, *p, self, args) : disposed;
                    });
  }
  vm.defineMethod(proto, "dispose", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    BitmapDataNative* n = nativeOf(self);
    if (!n || !n->pixels) return Value(-1.0);
    // What shows the bitmap shows nothing from now on.
    n->pixels->dispose();
    n->pixels.reset();
    return Value();
  });
}

}  // namespace vantorel::player::avm1
