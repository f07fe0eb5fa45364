// The drawing API of MovieClip: clear, lineStyle, lineGradientStyle,
// beginFill, beginGradientFill, beginBitmapFill, moveTo, lineTo, curveTo,
// endFill. What is drawn is kept with the clip (display/drawing.h). And
// attachBitmap, which shows a BitmapData in the clip.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "player/classes/bitmap_data.h"
#include "player/classes/class_support.h"
#include "player/display/bitmap_object.h"
#include "player/display/display_object.h"
#include "player/display/drawing.h"

namespace vantorel::player::avm1 {

namespace {

MovieClip* clipOf(const Value& v) {
  Object* o = v.asObject();
  DisplayObject* d = o ? o->asDisplayObject() : nullptr;
  MovieClip* mc = d && !d->removed ? d->asMovieClip() : nullptr;
  return mc;
}

Drawing& drawingOf(MovieClip* mc) {
  if (!mc->drawing) mc->drawing = std::make_shared<Drawing>();
  return *mc->drawing;
}

// A coordinate in pixels as the player keeps it: whole twips. False for
// values that are not finite.
bool twips(Vm& vm, const Value& v, double& out) {
  double d = vm.toNumber(v);
  if (!std::isfinite(d)) return false;
  out = std::round(std::clamp(d, -1e8, 1e8) * 20);
  return true;
}

uint32_t colourWithAlpha(Vm& vm, const Value& rgb, const Value& alpha) {
  double a = alpha.isUndefined() ? 100 : vm.toNumber(alpha);
  if (std::isnan(a)) a = 0;
  a = std::clamp(a, 0.0, 100.0);
  uint32_t alphaByte = uint32_t(std::lround(a * 255 / 100));
  return (alphaByte << 24) | (uint32_t(vm.toInt(rgb)) & 0xffffff);
}

// The gradient square (1638.4 pixels across) to the clip's space, from a
// Matrix or from a {matrixType: "box"} description.
void gradientMatrix(Vm& vm, const Value& m, double out[6]) {
  auto f = [&](const char* n) { return vm.toNumber(vm.getValue(m, n)); };
  if (vm.toString(vm.getValue(m, "matrixType")) == "box") {
    double w = f("w"), h = f("h"), r = f("r");
    double sx = w / 1638.4, sy = h / 1638.4;
    out[0] = sx * std::cos(r);
    out[1] = sy * std::sin(r);
    out[2] = -sx * std::sin(r);
    out[3] = sy * std::cos(r);
    out[4] = (f("x") + w / 2) * 20;
    out[5] = (f("y") + h / 2) * 20;
  } else {
    out[0] = f("a");
    out[1] = f("b");
    out[2] = f("c");
    out[3] = f("d");
    out[4] = f("tx") * 20;
    out[5] = f("ty") * 20;
  }
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(out[i])) out[i] = 0;
}

// A gradient from the arguments beginGradientFill and lineGradientStyle
// share: type, colours, alphas, ratios, matrix, spread, interpolation,
// focal point. False when the arrays do not make one.
bool readGradient(Vm& vm, std::vector<Value>& args, DrawingFill& fill) {
  std::string type = vm.toString(arg(args, 0));
  Object* colours = arg(args, 1).asObject();
  Object* alphas = arg(args, 2).asObject();
  Object* ratios = arg(args, 3).asObject();
  if (!colours || !alphas || !ratios || !arg(args, 4).asObject()) return false;
  if (type != "linear" && type != "radial") return false;
  uint32_t n = vm.arrayLength(colours);
  if (n == 0 || n != vm.arrayLength(alphas) || n != vm.arrayLength(ratios)) return false;
  fill.type = type == "linear" ? DrawingFill::Type::Linear : DrawingFill::Type::Radial;
  // At most 15 stops, as the player keeps.
  for (uint32_t i = 0; i < n && i < 15; ++i) {
    double ratio = std::clamp(vm.toNumber(vm.element(ratios, i)), 0.0, 255.0);
    if (std::isnan(ratio)) ratio = 0;
    fill.stops.push_back(
        {ratio, colourWithAlpha(vm, vm.element(colours, i), vm.element(alphas, i))});
  }
  gradientMatrix(vm, args[4], fill.matrix);
  std::string spread = vm.toString(arg(args, 5));
  fill.spread = spread == "reflect" ? 1 : spread == "repeat" ? 2 : 0;
  fill.linearRgb = vm.toString(arg(args, 6)) == "linearRGB";
  double focal = vm.toNumber(arg(args, 7));
  fill.focal = std::isfinite(focal) ? std::clamp(focal, -1.0, 1.0) : 0;
  return true;
}

using Method = void (*)(Vm&, MovieClip*, std::vector<Value>&);

void clear(Vm&, MovieClip* mc, std::vector<Value>&) {
  if (mc->drawing) mc->drawing->clear();
}

void lineStyle(Vm& vm, MovieClip* mc, std::vector<Value>& args) {
  DrawingLine line;
  double width = vm.toNumber(arg(args, 0));
  // Without a thickness there is no line.
  if (!arg(args, 0).isUndefined() && !std::isnan(width)) {
    line.present = true;
    line.width = std::clamp(width, 0.0, 255.0) * 20;
    line.argb = colourWithAlpha(vm, arg(args, 1), arg(args, 2));
    line.pixelHinting = vm.toBoolean(arg(args, 3));
    std::string scale = vm.toString(arg(args, 4));
    line.scaleMode = scale == "none" ? 1 : scale == "vertical" ? 2 : scale == "horizontal" ? 3 : 0;
    std::string caps = vm.toString(arg(args, 5));
    line.caps = caps == "none" ? 1 : caps == "square" ? 2 : 0;
    std::string joints = vm.toString(arg(args, 6));
    line.joints = joints == "bevel" ? 1 : joints == "miter" ? 2 : 0;
    double miter = vm.toNumber(arg(args, 7));
    line.miterLimit = std::isfinite(miter) ? std::clamp(miter, 1.0, 255.0) : 3;
  }
  drawingOf(mc).lineStyle(line);
}

void beginFill(Vm& vm, MovieClip* mc, std::vector<Value>& args) {
  DrawingFill fill;
  if (!arg(args, 0).isUndefined()) {
    fill.type = DrawingFill::Type::Solid;
    fill.argb = colourWithAlpha(vm, args[0], arg(args, 1));
  }
  drawingOf(mc).beginFill(fill);
}

void beginGradientFill(Vm& vm, MovieClip* mc, std::vector<Value>& args) {
  DrawingFill fill;
  if (!readGradient(vm, args, fill)) fill = DrawingFill{};
  drawingOf(mc).beginFill(fill);
}

void lineGradientStyle(Vm& vm, MovieClip* mc, std::vector<Value>& args) {
  DrawingFill gradient;
  if (readGradient(vm, args, gradient)) drawingOf(mc).lineGradient(gradient);
}

// A number as a matrix term; what is not finite counts as 0.
double term(Vm& vm, const Value& m, const char* name) {
  double v = vm.toNumber(vm.getValue(m, name));
  return std::isfinite(v) ? v : 0;
}

void beginBitmapFill(Vm& vm, MovieClip* mc, std::vector<Value>& args) {
  DrawingFill fill;
  if (auto pixels = sharedPixelsOf(arg(args, 0))) {
    fill.type = DrawingFill::Type::Bitmap;
    fill.bitmap = std::move(pixels);
    // The matrix maps bitmap pixels to the clip's pixels; kept in twips.
    double m[6] = {1, 0, 0, 1, 0, 0};
    if (Value mv = arg(args, 1); mv.asObject()) {
      const char* const names[6] = {"a", "b", "c", "d", "tx", "ty"};
      for (int i = 0; i < 6; ++i) m[i] = term(vm, mv, names[i]);
    }
    for (int i = 0; i < 6; ++i) fill.matrix[i] = m[i] * 20;
    fill.repeat = args.size() > 2 ? vm.toBoolean(args[2]) : true;
    fill.smooth = vm.toBoolean(arg(args, 3));
  }
  drawingOf(mc).beginFill(fill);
}

void endFill(Vm&, MovieClip* mc, std::vector<Value>&) {
  if (mc->drawing) mc->drawing->endFill();
}

void moveTo(Vm& vm, MovieClip* mc, std::vector<Value>& args) {
  double x, y;
  if (args.size() < 2 || !twips(vm, args[0], x) || !twips(vm, args[1], y)) return;
  drawingOf(mc).moveTo(x, y);
}

void lineTo(Vm& vm, MovieClip* mc, std::vector<Value>& args) {
  double x, y;
  if (args.size() < 2 || !twips(vm, args[0], x) || !twips(vm, args[1], y)) return;
  drawingOf(mc).lineTo(x, y);
}

void curveTo(Vm& vm, MovieClip* mc, std::vector<Value>& args) {
  double cx, cy, x, y;
  if (args.size() < 4 || !twips(vm, args[0], cx) || !twips(vm, args[1], cy) ||
      !twips(vm, args[2], x) || !twips(vm, args[3], y))
    return;
  drawingOf(mc).curveTo(cx, cy, x, y);
}

}  // namespace

void installMovieClipDrawing(Vm& vm, Object* proto) {
  const std::pair<const char*, Method> methods[] = {
      {"clear", clear},
      {"lineStyle", lineStyle},
      {"beginFill", beginFill},
      {"beginGradientFill", beginGradientFill},
      {"endFill", endFill},
      {"moveTo", moveTo},
      {"lineTo", lineTo},
      {"curveTo", curveTo},
      {"lineGradientStyle", lineGradientStyle},
      {"beginBitmapFill", beginBitmapFill},
  };
  for (const auto& [name, fn] : methods) {
    vm.defineMethod(proto, name,
                    [fn = fn](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                      if (MovieClip* mc = clipOf(self)) fn(vm, mc, args);
                      return Value();
                    });
  }
  vm.defineMethod(
      proto, "attachBitmap", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        MovieClip* mc = clipOf(self);
        auto pixels = sharedPixelsOf(arg(args, 0));
        if (!mc || !pixels || args.size() < 2) return Value();
        // Script depths start at 16384 in the display list.
        int depth = int(std::min<int64_t>(int64_t(vm.toInt(args[1])) + 16384, INT32_MAX));
        std::string snap = vm.toString(arg(args, 2));
        auto snapping = snap == "always"  ? BitmapObject::Snapping::Always
                        : snap == "never" ? BitmapObject::Snapping::Never
                                          : BitmapObject::Snapping::Auto;
        attachBitmap(stageOf(vm), mc, std::move(pixels), depth, snapping,
                     vm.toBoolean(arg(args, 3)));
        return Value();
      });
}

}  // namespace vantorel::player::avm1
