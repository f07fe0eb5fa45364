#include "player/swf/shape_outline.h"

#include <map>

#include "player/swf/bits.h"
#include "player/swf/shape_records.h"

namespace vantorel::player {

namespace {

struct Damaged {};

void skipFillStyle(BitReader& r, int version) {
  uint8_t type = r.u8();
  size_t colour = version >= 3 ? 4 : 3;
  if (type == 0x00) {
    r.skip(colour);
  } else if (type == 0x10 || type == 0x12 || type == 0x13) {
    r.matrix();
    int count = r.u8() & 0x0f;
    r.skip(size_t(count) * (1 + colour));
    if (type == 0x13) r.u16();
  } else if (type >= 0x40 && type <= 0x43) {
    r.u16();
    r.matrix();
  } else {
    throw Damaged{};
  }
}

// Fill style arrays have an extended count from DefineShape2 on; line
// style arrays always have one.
size_t styleCount(BitReader& r, bool extended) {
  size_t n = r.u8();
  if (n == 0xff && extended) n = r.u16();
  return n;
}

// Reads a fill and a line style array; returns the number of fill styles.
size_t skipStyles(BitReader& r, int version) {
  size_t fills = styleCount(r, version >= 2);
  for (size_t i = 0; i < fills; ++i) skipFillStyle(r, version);
  size_t lines = styleCount(r, true);
  for (size_t i = 0; i < lines; ++i) {
    r.u16();  // width
    if (version < 4) {
      r.skip(version >= 3 ? 4 : 3);
      continue;
    }
    uint8_t a = r.u8();
    r.u8();
    bool hasFill = a & 0x08;
    if (((a >> 4) & 3) == 2) r.u16();  // miter limit
    if (hasFill)
      skipFillStyle(r, version);
    else
      r.skip(4);
  }
  return fills;
}

// Follows the records into edges with the fill styles on either side.
class OutlineBuilder : public ShapeRecordVisitor {
 public:
  OutlineBuilder(ShapeOutline& out, size_t fills, int version)
      : out_(out), fills_(fills), version_(version) {}

  bool newStyles(BitReader& r) override {
    try {
      newFills_ = skipStyles(r, version_);
    } catch (const Damaged&) {
      return false;
    }
    return true;
  }

  bool styleChange(const ShapeStyleChange& c) override {
    if (c.hasMove) {
      x_ = double(c.moveX);
      y_ = double(c.moveY);
    }
    if (c.hasFill0) fill0_ = c.fill0 ? base_ + c.fill0 : 0;
    if (c.hasFill1) fill1_ = c.fill1 ? base_ + c.fill1 : 0;
    if (c.hasNewStyles) {
      base_ += uint32_t(fills_);
      fills_ = newFills_;
      fill0_ = fill1_ = 0;
    }
    return counted();
  }

  bool edge(const ShapeEdge& e) override {
    if (!e.curve) {
      if (!add(double(e.toX), double(e.toY))) return false;
      return counted();
    }
    // A quadratic curve, followed in short straight pieces.
    double sx = x_, sy = y_;
    double cx = double(e.controlX), cy = double(e.controlY);
    double ax = double(e.toX), ay = double(e.toY);
    const int kSteps = 8;
    for (int i = 1; i <= kSteps; ++i) {
      double t = double(i) / kSteps, u = 1 - t;
      if (!add(u * u * sx + 2 * u * t * cx + t * t * ax, u * u * sy + 2 * u * t * cy + t * t * ay))
        return false;
    }
    return counted();
  }

 private:
  bool add(double nx, double ny) {
    // A shape this detailed is beyond any real movie; keep what there is.
    if (out_.edges.size() >= 500000) return false;
    if (fill0_ || fill1_) out_.edges.push_back({x_, y_, nx, ny, fill0_, fill1_});
    x_ = nx;
    y_ = ny;
    return true;
  }
  // Bounds the walk however the records are put together.
  bool counted() { return ++records_ < 999999; }

  ShapeOutline& out_;
  size_t fills_, newFills_ = 0;
  int version_;
  uint32_t base_ = 0;  // numbering of the current style group
  double x_ = 0, y_ = 0;
  uint32_t fill0_ = 0, fill1_ = 0;
  size_t records_ = 0;
};

}  // namespace

bool ShapeOutline::contains(double x, double y) const {
  // Per fill style: crossings of a ray to the right, and the winding.
  std::map<uint32_t, int> crossings, winding;
  for (const Edge& e : edges) {
    bool up = e.y0 <= y && y < e.y1, down = e.y1 <= y && y < e.y0;
    if (!up && !down) continue;
    double at = e.x0 + (y - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0);
    if (at <= x) continue;
    int dir = up ? 1 : -1;
    if (e.fill0 == e.fill1) continue;
    if (e.fill0) {
      ++crossings[e.fill0];
      winding[e.fill0] -= dir;
    }
    if (e.fill1) {
      ++crossings[e.fill1];
      winding[e.fill1] += dir;
    }
  }
  if (nonZero) {
    for (auto& [style, w] : winding)
      if (w != 0) return true;
    return false;
  }
  for (auto& [style, c] : crossings)
    if (c % 2) return true;
  return false;
}

std::shared_ptr<const ShapeOutline> readShapeOutline(const uint8_t* body, size_t length,
                                                     uint16_t code) {
  auto outline = std::make_shared<ShapeOutline>();
  int version = code == 2 ? 1 : code == 22 ? 2 : code == 32 ? 3 : 4;
  BitReader r(body, length);
  try {
    r.u16();  // id
    r.rect();
    if (version == 4) {
      r.rect();
      outline->nonZero = r.u8() & 0x04;
    }
    size_t fills = skipStyles(r, version);
    int fillBits = int(r.ub(4)), lineBits = int(r.ub(4));
    OutlineBuilder builder(*outline, fills, version);
    walkShapeRecords(r, fillBits, lineBits, version >= 2, builder);
  } catch (const Damaged&) {
  }
  return outline;
}

}  // namespace vantorel::player
