/*
 * Turns alignment letters and percentages into a pixel rectangle in the movie area, and applies
 * one to a widget.
 */
#include "bridge/placement.h"

#include <QWidget>

#include "bridge/convert.h"

namespace vantorel {

Placement placeByRule(std::string_view horizontal, std::string_view vertical, int widthPercent,
                      int heightPercent, int areaWidth, int areaHeight) {
  // The quotient is single precision; its product with the area is exact.
  const float p = float(widthPercent) / 100.0f;
  const float q = float(heightPercent) / 100.0f;
  Placement placement;
  // Example: 33 percent of 640 is 0.33f times 640, about 211.2, so 211; centred, left is (640 -
  // 211) / 2 = 214.5, rounded to even 214.
  placement.width = int(roundHalfEven(double(p) * areaWidth));
  placement.height = int(roundHalfEven(double(q) * areaHeight));
  if (horizontal == "l")
    placement.left = 0;
  else if (horizontal == "c")
    placement.left = int(roundHalfEven(double(areaWidth - placement.width) / 2.0));
  else if (horizontal == "r")
    placement.left = areaWidth - placement.width;
  if (vertical == "t")
    placement.top = 0;
  else if (vertical == "c")
    placement.top = int(roundHalfEven(double(areaHeight - placement.height) / 2.0));
  else if (vertical == "b")
    placement.top = areaHeight - placement.height;
  return placement;
}

void applyPlacement(QWidget& widget, const Placement& placement) {
  // An empty side keeps the widget's current coordinate.
  widget.move(placement.left.value_or(widget.x()), placement.top.value_or(widget.y()));
  // A negative percentage gives a negative size, resized as zero.
  widget.resize(std::max(placement.width, 0), std::max(placement.height, 0));
}

}  // namespace vantorel
