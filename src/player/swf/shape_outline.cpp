#include "player/swf/shape_outline.h"

#include <map>

#include "player/swf/bits.h"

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

size_t styleCount(BitReader& r, int version) {
  size_t n = r.u8();
  if (n == 0xff && version >= 2) n = r.u16();
  return n;
}

// Reads a fill and a line style array; returns the number of fill styles.
size_t skipStyles(BitReader& r, int version) {
  size_t fills = styleCount(r, version);
  for (size_t i = 0; i < fills; ++i) skipFillStyle(r, version);
  size_t lines = styleCount(r, version);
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
    uint32_t base = 0;  // numbering of the current style group
    size_t fills = skipStyles(r, version);
    int fillBits = int(r.ub(4)), lineBits = int(r.ub(4));
    double x = 0, y = 0;
    uint32_t fill0 = 0, fill1 = 0;
    auto add = [&](double nx, double ny) {
      // An edge read past the end of the data is no edge.
      if (!r.ok()) throw Damaged{};
      // A shape this detailed is beyond any real movie; keep what there is.
      if (outline->edges.size() >= 500000) throw Damaged{};
      if (fill0 || fill1) outline->edges.push_back({x, y, nx, ny, fill0, fill1});
      x = nx;
      y = ny;
    };
    size_t guard = 0;
    while (r.ok() && ++guard < 1000000) {
      if (r.ub(1) == 0) {
        uint32_t flags = r.ub(5);
        if (flags == 0) break;
        if (flags & 0x01) {
          int n = int(r.ub(5));
          x = r.sb(n);
          y = r.sb(n);
        }
        if (flags & 0x02) {
          uint32_t f = r.ub(fillBits);
          fill0 = f ? base + f : 0;
        }
        if (flags & 0x04) {
          uint32_t f = r.ub(fillBits);
          fill1 = f ? base + f : 0;
        }
        if (flags & 0x08) r.ub(lineBits);
        if ((flags & 0x10) && version >= 2) {
          base += uint32_t(fills);
          fills = skipStyles(r, version);
          fillBits = int(r.ub(4));
          lineBits = int(r.ub(4));
          fill0 = fill1 = 0;
        }
      } else if (r.ub(1)) {  // straight
        int n = int(r.ub(4)) + 2;
        double dx = 0, dy = 0;
        if (r.ub(1)) {
          dx = r.sb(n);
          dy = r.sb(n);
        } else if (r.ub(1)) {
          dy = r.sb(n);
        } else {
          dx = r.sb(n);
        }
        add(x + dx, y + dy);
      } else {  // quadratic curve, followed in short straight pieces
        int n = int(r.ub(4)) + 2;
        double cx = x + r.sb(n), cy = y + r.sb(n);
        double ax = cx + r.sb(n), ay = cy + r.sb(n);
        double sx = x, sy = y;
        const int kSteps = 8;
        for (int i = 1; i <= kSteps; ++i) {
          double t = double(i) / kSteps, u = 1 - t;
          add(u * u * sx + 2 * u * t * cx + t * t * ax, u * u * sy + 2 * u * t * cy + t * t * ay);
        }
      }
    }
  } catch (const Damaged&) {
  }
  return outline;
}

}  // namespace vantorel::player
