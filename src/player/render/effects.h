#pragma once
// Bitmap filters and blend modes as the SWF format defines them, worked on
// premultiplied ARGB pictures in device pixels.

#include <QColor>
#include <QImage>
#include <QRect>
#include <cstdint>
#include <vector>

#include "player/swf/bits.h"

namespace vantorel::player::render {

// SWF blend mode numbers; 0 and 1 are both normal.
enum class BlendMode : uint8_t {
  Normal = 1,
  Layer = 2,
  Multiply = 3,
  Screen = 4,
  Lighten = 5,
  Darken = 6,
  Difference = 7,
  Add = 8,
  Subtract = 9,
  Invert = 10,
  Alpha = 11,
  Erase = 12,
  Overlay = 13,
  HardLight = 14,
};

struct Filter {
  enum class Type : uint8_t {
    DropShadow = 0,
    Blur = 1,
    Glow = 2,
    Bevel = 3,
    GradientGlow = 4,
    Convolution = 5,
    ColorMatrix = 6,
    GradientBevel = 7,
  };
  Type type = Type::Blur;
  QColor color, highlight;         // shadow/glow colour; bevel highlight
  double blurX = 0, blurY = 0;     // pixels
  double angle = 0, distance = 0;  // radians, pixels
  double strength = 1;
  bool inner = false, knockout = false, compositeSource = true, onTop = false;
  int passes = 1;
  std::vector<QColor> gradient;  // gradient glow and bevel
  std::vector<uint8_t> ratios;
  int matrixX = 0, matrixY = 0;  // convolution
  double divisor = 1, bias = 0;
  std::vector<double> matrix;  // convolution weights or the 4x5 colour matrix
  QColor defaultColor;
  bool clamp = true, preserveAlpha = true;
};

// A SURFACEFILTERLIST; false when it is cut short or names an unknown filter.
bool readFilters(BitReader& r, std::vector<Filter>& out);

// How far beyond the drawn pixels a filter list can reach, in pixels, when
// its distances and blurs are scaled by `scale`.
int filterReach(const std::vector<Filter>& filters, double scale);

// Applies the filters in order; distances and blurs are scaled by `scale`
// (the stage's zoom), so filters grow with the screen.
void applyFilters(QImage& image, const std::vector<Filter>& filters, double scale);

// Blends `layer` into `backdrop` (same size, both premultiplied) over the
// pixels of `area`.
void blend(QImage& backdrop, const QImage& layer, const QRect& area, BlendMode mode);

}  // namespace vantorel::player::render
