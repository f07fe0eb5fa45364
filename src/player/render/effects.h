#pragma once
// Bitmap filters and blend modes as the SWF format defines them, worked on
// premultiplied ARGB pictures in device pixels.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <cstdint>
#include <vector>

#include "player/swf/filters.h"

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

// How far beyond the drawn pixels a filter list can reach, in pixels, when
// its distances and blurs are scaled by `scale`.
int filterReach(const std::vector<Filter>& filters, double scale);

// Applies the filters in order; distances and blurs are scaled by `scale`
// (the stage's zoom), so filters grow with the screen. `origin` is where
// the object's own (0, 0) falls in the image, for filters placed in its space.
void applyFilters(QImage& image, const std::vector<Filter>& filters, double scale,
                  QPointF origin = QPointF());

// Blends `layer` into `backdrop` (same size, both premultiplied) over the
// pixels of `area`.
void blend(QImage& backdrop, const QImage& layer, const QRect& area, BlendMode mode);

}  // namespace vantorel::player::render
