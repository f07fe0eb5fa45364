#pragma once
// The filled outline of a DefineShape: its edges as straight segments with
// the fill styles on either side, enough to tell whether a point lies on
// the shape (hitTest with the shape flag).

#include <cstdint>
#include <memory>
#include <vector>

namespace vantorel::player {

struct ShapeOutline {
  struct Edge {
    double x0, y0, x1, y1;  // twips
    // Fill styles to the left and right of the edge; 0 for none. Styles
    // from a later style group are numbered after the earlier ones.
    uint32_t fill0, fill1;
  };
  std::vector<Edge> edges;
  bool nonZero = false;  // DefineShape4's winding rule instead of even-odd

  // Whether a point in the shape's own space (twips) is filled.
  bool contains(double x, double y) const;
};

// Reads the body of a DefineShape..DefineShape4 tag (code 2, 22, 32 or 83).
// A damaged record list keeps the edges read before the damage.
std::shared_ptr<const ShapeOutline> readShapeOutline(const uint8_t* body, size_t length,
                                                     uint16_t code);

}  // namespace vantorel::player
