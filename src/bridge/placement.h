#pragma once
// Where an embedded control goes when the movie gives alignment letters and
// percentages of the movie area instead of pixels.

#include <optional>
#include <string_view>

class QWidget;

namespace vantorel {

struct Placement {
  std::optional<int> left;  // empty: the control keeps its own
  std::optional<int> top;
  int width = 0;
  int height = 0;
};

// Horizontal "l", "c", "r" and vertical "t", "c", "b", compared exactly;
// any other letter leaves that side as it is. The percentages become a
// single-precision quotient of the area, rounded halves to even.
Placement placeByRule(std::string_view horizontal, std::string_view vertical, int widthPercent,
                      int heightPercent, int areaWidth, int areaHeight);

// Left, top, width, height of `widget` as the placement says, in that
// order, inside its parent's area (its current size).
void applyPlacement(QWidget& widget, const Placement& placement);

// The movie area ("ShockwaveFlash1"): embedded players, browsers and
// controls become its children, so their coordinates count from its
// top-left corner. Provided by the host window.
struct MovieArea {
  QWidget* widget = nullptr;
};

}  // namespace vantorel
