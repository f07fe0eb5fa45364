#include "player/swf/filters.h"

#include <cmath>
#include <cstring>

namespace vantorel::player {
namespace {

double fixed16(BitReader& r) {
  return int32_t(r.u32()) / 65536.0;
}
double fixed8(BitReader& r) {
  return int16_t(r.u16()) / 256.0;
}
double float32(BitReader& r) {
  uint32_t bits = r.u32();
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return std::isfinite(f) ? f : 0;
}
// An RGBA record as straight ARGB.
uint32_t rgba(BitReader& r) {
  uint32_t red = r.u8(), green = r.u8(), blue = r.u8(), alpha = r.u8();
  return alpha << 24 | red << 16 | green << 8 | blue;
}

}  // namespace

bool readFilters(BitReader& r, std::vector<Filter>& out) {
  int count = r.u8();
  for (int i = 0; i < count && r.ok(); ++i) {
    Filter f;
    int id = r.u8();
    if (id > 7) return false;
    f.type = Filter::Type(id);
    switch (f.type) {
      case Filter::Type::DropShadow:
      case Filter::Type::Glow: {
        f.color = rgba(r);
        f.blurX = fixed16(r), f.blurY = fixed16(r);
        if (f.type == Filter::Type::DropShadow) f.angle = fixed16(r), f.distance = fixed16(r);
        f.strength = fixed8(r);
        f.inner = r.ub(1), f.knockout = r.ub(1), f.compositeSource = r.ub(1);
        f.passes = int(r.ub(5));
        break;
      }
      case Filter::Type::Blur:
        f.blurX = fixed16(r), f.blurY = fixed16(r);
        f.passes = int(r.ub(5));
        r.ub(3);
        break;
      case Filter::Type::Bevel:
      case Filter::Type::GradientGlow:
      case Filter::Type::GradientBevel: {
        if (f.type == Filter::Type::Bevel) {
          // The shadow colour comes first, then the highlight.
          f.color = rgba(r);
          f.highlight = rgba(r);
        } else {
          int n = r.u8();
          for (int k = 0; k < n; ++k) f.gradient.push_back(rgba(r));
          for (int k = 0; k < n; ++k) f.ratios.push_back(r.u8());
        }
        f.blurX = fixed16(r), f.blurY = fixed16(r);
        f.angle = fixed16(r), f.distance = fixed16(r);
        f.strength = fixed8(r);
        f.inner = r.ub(1), f.knockout = r.ub(1), f.compositeSource = r.ub(1), f.onTop = r.ub(1);
        f.passes = int(r.ub(4));
        break;
      }
      case Filter::Type::Convolution: {
        f.matrixX = r.u8(), f.matrixY = r.u8();
        f.divisor = float32(r), f.bias = float32(r);
        for (int k = 0; k < f.matrixX * f.matrixY && r.ok(); ++k) f.matrix.push_back(float32(r));
        f.defaultColor = rgba(r);
        r.ub(6);
        f.clamp = r.ub(1), f.preserveAlpha = r.ub(1);
        break;
      }
      case Filter::Type::ColorMatrix:
        for (int k = 0; k < 20; ++k) f.matrix.push_back(float32(r));
        break;
      case Filter::Type::DisplacementMap:
        return false;
    }
    if (r.ok()) out.push_back(std::move(f));
  }
  return r.ok();
}

}  // namespace vantorel::player
