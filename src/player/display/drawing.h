#pragma once
// What a clip's scripts draw with the drawing API (moveTo, lineTo, curveTo,
// beginFill...): paths in the clip's own space (twips), kept in the order
// drawn. The clip shows them below its children, counts them in its
// bounds and hit tests them like a shape.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "player/bitmap/pixels.h"

namespace vantorel::player {

struct DrawingStop {
  double ratio;   // 0..255
  uint32_t argb;  // straight colour
};

struct DrawingFill {
  enum class Type { None, Solid, Linear, Radial, Bitmap };
  Type type = Type::None;
  uint32_t argb = 0;
  std::vector<DrawingStop> stops;
  // Gradient square (-16384..16384 twips) or bitmap pixels to the clip's
  // space, in twips: a b c d tx ty.
  double matrix[6] = {1, 0, 0, 1, 0, 0};
  int spread = 0;       // 0 pad, 1 reflect, 2 repeat
  double focal = 0;     // radial gradients' focal point, -1..1
  bool repeat = true;   // bitmap fills
  bool smooth = false;  // bitmap fills
  bool linearRgb = false;  // gradients mixed in linear light
  // A bitmap fill's BitmapData pixels, shared with it: later changes to
  // the bitmap show.
  std::shared_ptr<bitmap::Pixels> bitmap;
};

struct DrawingLine {
  bool present = false;
  double width = 0;  // twips; 0 is a hairline
  uint32_t argb = 0xff000000u;
  int caps = 0;    // 0 round, 1 none, 2 square
  int joints = 0;  // 0 round, 1 bevel, 2 miter
  double miterLimit = 3;
  bool pixelHinting = false;
  int scaleMode = 0;  // 0 normal, 1 none, 2 vertical, 3 horizontal
  // lineGradientStyle: the line is painted with this gradient.
  bool hasGradient = false;
  DrawingFill gradient;
};

struct DrawingPoint {
  double x, y;
};

// One run of drawing: a fill's outline (subpaths closed) or a line's
// segments. Curves keep their control point.
struct DrawingPath {
  struct Segment {
    enum class Kind { Move, Line, Curve };
    Kind kind;
    double cx, cy;  // control point of a curve
    double x, y;    // end point
  };
  bool isFill = false;
  DrawingFill fill;
  DrawingLine line;
  std::vector<Segment> segments;
};

class Drawing {
 public:
  void clear();
  void lineStyle(const DrawingLine& line);
  // Paints the lines from here on with a gradient, keeping the rest of the
  // line style; nothing without a line style.
  void lineGradient(const DrawingFill& gradient);
  void beginFill(const DrawingFill& fill);
  void endFill();
  void moveTo(double x, double y);
  void lineTo(double x, double y);
  void curveTo(double cx, double cy, double x, double y);

  bool empty() const { return paths_.empty(); }
  // Changes with everything drawn, so the picture knows when to draw again.
  uint64_t serial() const { return serial_; }
  const std::vector<DrawingPath>& paths() const { return paths_; }
  // The box around the fills and lines (a line's width beyond its
  // path); false when nothing is drawn.
  bool bounds(double& x0, double& y0, double& x1, double& y1) const;
  // Whether a point (twips, the clip's space) lies on a fill (even-odd
  // within each fill) or within half a line's width of a line.
  bool contains(double x, double y) const;

 private:
  void closeFill();
  DrawingPath& linePath();

  std::vector<DrawingPath> paths_;
  DrawingLine line_;
  DrawingFill fill_;
  bool filling_ = false;
  size_t fillIndex_ = 0;  // the open fill's path
  double penX_ = 0, penY_ = 0;
  double startX_ = 0, startY_ = 0;  // the open fill's subpath start
  bool lineOpen_ = false;
  uint64_t serial_ = 0;
};

// The points of a path with curves flattened into short segments; each
// inner vector is one subpath.
std::vector<std::vector<DrawingPoint>> flatten(const DrawingPath& path);

}  // namespace vantorel::player
