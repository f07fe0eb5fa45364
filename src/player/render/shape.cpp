// DefineShape 1-4 and glyph outlines into paths. Edges carry a fill on each
// side (fill style 0 on the left, 1 on the right when walking the edge), so
// each fill's region is rebuilt by chaining its edges into closed contours:
// fill-1 edges as they run, fill-0 edges reversed.

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "player/render/library.h"
#include "player/render/records.h"
#include "player/swf/shape_records.h"

namespace vantorel::player::render {
namespace {

// Keeps a hostile movie from asking for millions of styles.
constexpr uint32_t kMaxStyles = 65535;

// Reads three bytes in red, green, blue order, and QColor makes the result fully opaque.
QColor readRgb(BitReader& r) {
  int red = r.u8(), green = r.u8(), blue = r.u8();
  return QColor(red, green, blue);
}

// Reads four bytes with alpha last. Colours from version 3 shapes and from every morph shape use
// this form.
QColor readRgba(BitReader& r) {
  int red = r.u8(), green = r.u8(), blue = r.u8(), alpha = r.u8();
  return QColor(red, green, blue, alpha);
}

// Takes the reader's rectangle corners as they are. No unit conversion happens here, so bounds
// stay in the movie's own coordinates.
QRectF readRect(BitReader& r) {
  Rect b = r.rect();
  return QRectF(QPointF(b.xMin, b.yMin), QPointF(b.xMax, b.yMax));
}

}  // namespace

// The record's a, b, c, d, tx, ty map in that order onto QTransform's m11, m12, m21, m22, dx, dy.
QTransform readMatrix(BitReader& r) {
  MatrixRecord m = r.matrix();
  return QTransform(m.a, m.b, m.c, m.d, m.tx, m.ty);
}

// Copies the four multipliers and the four adders index by index, in the order red, green, blue,
// alpha. `withAlpha` only tells the reader whether the record carries alpha terms.
ColorTransform readColorTransform(BitReader& r, bool withAlpha) {
  ColourTransformRecord in = r.colourTransform(withAlpha);
  ColorTransform cx;
  cx.rMul = in.mul[0];
  cx.gMul = in.mul[1];
  cx.bMul = in.mul[2];
  cx.aMul = in.mul[3];
  cx.rAdd = in.add[0];
  cx.gAdd = in.add[1];
  cx.bAdd = in.add[2];
  cx.aAdd = in.add[3];
  return cx;
}

namespace {

// The standard sRGB decoding curve, taking a channel in 0..1 to linear light. fromLinear below is
// its inverse.
double toLinear(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double fromLinear(double v) {
  return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

}  // namespace

// Builds Qt gradient stops from (ratio, colour) records. Ratios are clamped to 0..255 and mapped
// to 0..1, and stop positions are kept strictly increasing. For example, records (0, red), (128,
// blue), (128, green) give red at 0, blue at 128/255 and green at 128/255 + 1/4096, which is a
// hard edge. An empty record list gives no stops.
QGradientStops gradientRamp(const std::vector<std::pair<int, QColor>>& records, bool linearRgb) {
  QGradientStops out;
  if (records.empty()) return out;
  // Qt keeps one colour per position, so a hard edge is two stops this far
  // apart.
  constexpr double kEdge = 1.0 / 4096;
  // If a new stop does not lie past the last one, it is nudged kEdge further on. When that would
  // pass 1, the last stop is pulled back to 1 - kEdge, or to the stop before it if that is later,
  // and the new stop goes at exactly 1. For example, adding at 1.0 after a stop at 1.0 moves the
  // old stop to 4095/4096.
  auto add = [&out](double at, const QColor& c) {
    if (!out.isEmpty() && at <= out.back().first) {
      if (out.back().first + kEdge <= 1) {
        at = out.back().first + kEdge;
      } else {
        double before = out.size() > 1 ? out[out.size() - 2].first : 0;
        out.back().first = std::max(before, 1 - kEdge);
        at = 1;
      }
    }
    out.append(QGradientStop(at, c));
  };
  // The first record only sets the start. Qt pads the colour before it, so the area before its
  // ratio is not left empty.
  int pos = std::clamp(records[0].first, 0, 255);
  QColor current = records[0].second;
  add(pos / 255.0, current);
  for (size_t k = 1; k < records.size(); ++k) {
    int ratio = std::clamp(records[k].first, 0, 255);
    const QColor& next = records[k].second;
    if (ratio > pos) {
      if (linearRgb) {
        // Mixed in linear light, then back to the screen's sRGB.
        constexpr int kSteps = 8;
        // j runs from 1 to 7, giving t = 1/8 .. 7/8, because the two ends come from the records
        // themselves. For ratios 0 and 255, the inner stops fall at 0.125, 0.25 and so on up to
        // 0.875.
        for (int j = 1; j < kSteps; ++j) {
          double t = double(j) / kSteps;
          auto mix = [t](double a, double b) {
            // Each colour channel is decoded, mixed and re-encoded. Alpha, just below, is mixed
            // straight without the curve.
            return float(fromLinear(toLinear(a) + (toLinear(b) - toLinear(a)) * t));
          };
          add((pos + (ratio - pos) * t) / 255.0,
              QColor::fromRgbF(mix(current.redF(), next.redF()),
                               mix(current.greenF(), next.greenF()),
                               mix(current.blueF(), next.blueF()),
                               float(current.alphaF() + (next.alphaF() - current.alphaF()) * t)));
        }
      }
      add(ratio / 255.0, next);
      pos = ratio;
    } else {
      // A ratio the ramp has already passed: the colour starts here.
      add(pos / 255.0, next);
    }
    // This is updated in both branches, so that a later linear-light mix starts from the most
    // recent colour.
    current = next;
  }
  return out;
}

namespace {

// The type byte picks the fill kind. An unknown type returns false, which stops the whole style
// list. Colours carry alpha only from version 3 on.
bool readFillStyle(BitReader& r, int version, FillStyle& f) {
  uint8_t type = r.u8();
  switch (type) {
    case 0x00:
      f.type = FillStyle::Type::Solid;
      f.color = version >= 3 ? readRgba(r) : readRgb(r);
      return r.ok();
    case 0x10:
    case 0x12:
    case 0x13: {
      f.type = type == 0x10   ? FillStyle::Type::Linear
               : type == 0x12 ? FillStyle::Type::Radial
                              : FillStyle::Type::Focal;
      f.matrix = readMatrix(r);
      // Two bits hold the spread mode and two hold the interpolation mode, where 1 means linear
      // RGB. Four bits hold the record count, so a gradient has at most 15 records.
      f.spread = int(r.ub(2));
      bool linearRgb = r.ub(2) == 1;
      int count = int(r.ub(4));
      std::vector<std::pair<int, QColor>> records;
      for (int i = 0; i < count; ++i) {
        int ratio = r.u8();
        QColor c = version >= 3 ? readRgba(r) : readRgb(r);
        records.emplace_back(ratio, c);
      }
      f.stops = gradientRamp(records, linearRgb);
      // The focal point is an 8.8 fixed value. For example, 128 gives 0.5. It is clamped to -1..1.
      if (type == 0x13) f.focal = std::clamp(r.s16() / 256.0, -1.0, 1.0);
      return r.ok();
    }
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
      f.type = FillStyle::Type::Bitmap;
      f.bitmapId = r.u16();
      f.matrix = readMatrix(r);
      // 0x40 means repeating and smoothed, 0x41 clipped and smoothed, 0x42 repeating and
      // unsmoothed, and 0x43 clipped and unsmoothed.
      f.repeat = type == 0x40 || type == 0x42;
      f.smooth = type == 0x40 || type == 0x41;
      return r.ok();
    default:
      return false;
  }
}

// A value of 1 gives a flat cap and 2 a square cap. Every other value, 0 and 3 included, gives a
// round cap.
Qt::PenCapStyle capOf(uint32_t v) {
  return v == 1 ? Qt::FlatCap : v == 2 ? Qt::SquareCap : Qt::RoundCap;
}

// Replaces both arrays with the style lists at the reader's position. The 0xff escape to a 16-bit
// count applies to fills only from version 2, but applies to lines in every version. The function
// fails on an unknown fill type, a reader error, or more than kMaxStyles of either kind. The limit
// is checked only after the styles are read.
bool readStyles(BitReader& r, int version, std::vector<FillStyle>& fills,
                std::vector<LineStyle>& lines) {
  fills.clear();
  lines.clear();
  uint32_t count = r.u8();
  if (count == 0xff && version >= 2) count = r.u16();
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    FillStyle f;
    if (!readFillStyle(r, version, f)) return false;
    fills.push_back(f);
  }
  count = r.u8();
  if (count == 0xff) count = r.u16();
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    LineStyle l;
    // The width is kept in the shape's own units. The painter's transform scales it like the
    // outline.
    l.width = r.u16();
    if (version >= 4) {
      l.startCap = capOf(r.ub(2));
      uint32_t join = r.ub(2);
      l.hasFill = r.ub(1);
      bool noH = r.ub(1), noV = r.ub(1);
      // The stroke stops scaling only when both the horizontal and the vertical scaling are
      // switched off.
      l.scaleStroke = !(noH && noV);
      l.scaleH = !noH, l.scaleV = !noV;
      r.ub(1);  // pixel hinting
      // These five bits are read and discarded so that the no-close bit and the end cap come from
      // the right bit positions.
      r.ub(5);
      r.ub(1);  // no close
      l.endCap = capOf(r.ub(2));
      l.join = join == 1 ? Qt::BevelJoin : join == 2 ? Qt::MiterJoin : Qt::RoundJoin;
      // The miter limit is 8.8 fixed and is present only for miter joins. For example, 768 gives
      // 3.0.
      if (join == 2) l.miterLimit = r.u16() / 256.0;
      if (l.hasFill) {
        if (!readFillStyle(r, version, l.fill)) return false;
        // A stroke filled with a gradient or bitmap still gets a plain colour, black, for drawing
        // that uses `color` alone.
        l.color = l.fill.type == FillStyle::Type::Solid ? l.fill.color : QColor(Qt::black);
      } else {
        l.color = readRgba(r);
      }
    } else {
      l.color = version >= 3 ? readRgba(r) : readRgb(r);
    }
    lines.push_back(l);
  }
  return r.ok() && fills.size() <= kMaxStyles && lines.size() <= kMaxStyles;
}

// An edge holds its start, its quadratic control point and its end. The control point matters only
// when `curve` is set. Reversing it swaps the ends and keeps the control point, so the same curve
// is traced backwards.
struct Edge {
  int x0, y0, cx, cy, x1, y1;
  bool curve;
  Edge reversed() const { return Edge{x1, y1, cx, cy, x0, y0, curve}; }
};

// Packs x into the high 32 bits and y into the low 32. The uint32 casts keep negative coordinates
// distinct, so different points never share a key.
uint64_t key(int x, int y) {
  return (uint64_t(uint32_t(x)) << 32) | uint32_t(y);
}

// Continues from the path's current point, which the caller must already have placed at the edge's
// start.
void addEdge(QPainterPath& p, const Edge& e) {
  if (e.curve)
    p.quadTo(e.cx, e.cy, e.x1, e.y1);
  else
    p.lineTo(e.x1, e.y1);
}

// Chains oriented edges into closed contours.
QPainterPath chainFill(const std::vector<Edge>& edges, Qt::FillRule rule) {
  QPainterPath path;
  path.setFillRule(rule);
  // Edges are indexed by their start point. A multimap is needed because several edges can leave
  // the same vertex.
  std::unordered_multimap<uint64_t, size_t> byStart;
  byStart.reserve(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) byStart.emplace(key(edges[i].x0, edges[i].y0), i);
  std::vector<bool> used(edges.size(), false);
  // Each edge not yet used starts a contour, and edges are followed end to start until the walk
  // returns to that contour's first point. For example, a square given as C→D, A→B, D→A, B→C
  // chains from C→D through D→A and A→B to B→C in one contour.
  for (size_t i = 0; i < edges.size(); ++i) {
    if (used[i]) continue;
    used[i] = true;
    const Edge& first = edges[i];
    path.moveTo(first.x0, first.y0);
    addEdge(path, first);
    int x = first.x1, y = first.y1;
    while (!(x == first.x0 && y == first.y0)) {
      auto [lo, hi] = byStart.equal_range(key(x, y));
      size_t next = edges.size();
      for (auto it = lo; it != hi; ++it) {
        if (!used[it->second]) {
          next = it->second;
          break;
        }
      }
      // If no unused edge starts at the current point, the walk stops there. closeSubpath then
      // joins the current point back to the start with a straight line.
      if (next == edges.size()) break;
      used[next] = true;
      addEdge(path, edges[next]);
      x = edges[next].x1;
      y = edges[next].y1;
    }
    path.closeSubpath();
  }
  return path;
}

// An edge with the style indices in force when it was read. Index 0 means no style, and other
// indices count from 1 into the group's arrays.
struct EdgeRecord {
  Edge edge;
  uint32_t fill0, fill1, line;
};

// Turns one style group's edges into drawing steps: fills first, then lines.
void flushGroup(std::vector<EdgeRecord>& edges, const std::vector<FillStyle>& fills,
                const std::vector<LineStyle>& lines, Qt::FillRule rule, Shape& out) {
  // One part is made per fill index, in index order. Fill-1 edges go as they run and fill-0 edges
  // are reversed, so every region is traced the same way round. An edge with the same fill on both
  // sides contributes both directions.
  for (size_t s = 1; s <= fills.size(); ++s) {
    std::vector<Edge> mine;
    for (auto& e : edges) {
      if (e.fill1 == s) mine.push_back(e.edge);
      if (e.fill0 == s) mine.push_back(e.edge.reversed());
    }
    if (mine.empty()) continue;
    ShapePart part;
    part.path = chainFill(mine, rule);
    part.fill = fills[s - 1];
    out.parts.push_back(std::move(part));
  }
  // One stroke part is made per line style. Consecutive edges are joined only when one starts
  // exactly where the previous ended; otherwise a moveTo opens a new subpath.
  for (size_t s = 1; s <= lines.size(); ++s) {
    QPainterPath path;
    bool any = false;
    int px = 0, py = 0;
    for (auto& e : edges) {
      if (e.line != s) continue;
      if (!any || e.edge.x0 != px || e.edge.y0 != py) path.moveTo(e.edge.x0, e.edge.y0);
      addEdge(path, e.edge);
      px = e.edge.x1;
      py = e.edge.y1;
      any = true;
    }
    if (!any) continue;
    ShapePart part;
    part.isLine = true;
    part.path = path;
    part.line = lines[s - 1];
    out.parts.push_back(std::move(part));
  }
  // The edges are cleared so that the next style group starts empty.
  edges.clear();
}

// One shape record with absolute coordinates: a style change or an edge.
struct Record {
  bool isEdge = false;
  Edge edge{};
  uint32_t flags = 0;  // style change: 0x01 move, 0x02 fill 0, 0x04 fill 1, 0x08 line, 0x10 styles
  int x = 0, y = 0;
  uint32_t fill0 = 0, fill1 = 0, line = 0;
  // This is set only on a style change that brings new style arrays, and it is empty everywhere
  // else.
  std::shared_ptr<std::pair<std::vector<FillStyle>, std::vector<LineStyle>>> styles;
};

// Collects shape records with their style arrays read in full.
class RecordCollector : public ShapeRecordVisitor {
 public:
  explicit RecordCollector(int version) : version_(version) {}

  // This relies on the walker calling newStyles before styleChange for the same record, so that
  // the arrays just read attach to that record.
  bool newStyles(BitReader& r) override {
    styles_ = std::make_shared<std::pair<std::vector<FillStyle>, std::vector<LineStyle>>>();
    return readStyles(r, version_, styles_->first, styles_->second);
  }

  bool styleChange(const ShapeStyleChange& c) override {
    Record rec;
    rec.flags = (c.hasMove ? 0x01 : 0) | (c.hasFill0 ? 0x02 : 0) | (c.hasFill1 ? 0x04 : 0) |
                (c.hasLine ? 0x08 : 0) | (c.hasNewStyles ? 0x10 : 0);
    rec.x = int(c.moveX);
    rec.y = int(c.moveY);
    rec.fill0 = c.fill0;
    rec.fill1 = c.fill1;
    rec.line = c.line;
    // The arrays are moved out, which leaves styles_ empty so that each set attaches to one record
    // only.
    if (c.hasNewStyles) rec.styles = std::move(styles_);
    records.push_back(std::move(rec));
    return true;
  }

  bool edge(const ShapeEdge& e) override {
    Record rec;
    rec.isEdge = true;
    rec.edge = Edge{int(e.fromX), int(e.fromY), int(e.controlX), int(e.controlY),
                    int(e.toX),   int(e.toY),   e.curve};
    records.push_back(std::move(rec));
    return true;
  }

  std::vector<Record> records;

 private:
  int version_;
  std::shared_ptr<std::pair<std::vector<FillStyle>, std::vector<LineStyle>>> styles_;
};

// Reads shape records to the end record (or the end of the data).
std::vector<Record> readRecordList(BitReader& r, int version, int fillBits, int lineBits) {
  // The version sets the colour form and the count escape used when new style arrays are read.
  RecordCollector collector(version);
  // Style arrays are read wherever a record announces them, glyphs included.
  // New style arrays come with DefineShape2 and later only.
  walkShapeRecords(r, fillBits, lineBits, version >= 2, collector);
  return std::move(collector.records);
}

// Builds drawing steps from records; `fills`/`lines` are the initial styles.
void buildShape(const std::vector<Record>& records, std::vector<FillStyle> fills,
                std::vector<LineStyle> lines, Qt::FillRule rule, Shape& out) {
  std::vector<EdgeRecord> edges;
  // Until a style change sets them, edges carry no fill and no line.
  uint32_t fill0 = 0, fill1 = 0, line = 0;
  for (const Record& rec : records) {
    if (!rec.isEdge) {
      if (rec.flags & 0x02) fill0 = rec.fill0;
      if (rec.flags & 0x04) fill1 = rec.fill1;
      if (rec.flags & 0x08) line = rec.line;
      // New arrays end the group: edges read so far are flushed with the old arrays, and all
      // indices return to 0, because they would refer to the new arrays.
      if (rec.styles) {
        flushGroup(edges, fills, lines, rule, out);
        fills = rec.styles->first;
        lines = rec.styles->second;
        fill0 = fill1 = line = 0;
      }
      continue;
    }
    // An index past the current arrays becomes 0, which keeps flushGroup's fills[s - 1] and
    // lines[s - 1] in range. For example, fill1 = 5 with three fills leaves that side unfilled.
    uint32_t f0 = fill0 > fills.size() ? 0 : fill0, f1 = fill1 > fills.size() ? 0 : fill1;
    uint32_t l = line > lines.size() ? 0 : line;
    edges.push_back({rec.edge, f0, f1, l});
  }
  // Edges after the last style change still form a group of their own.
  flushGroup(edges, fills, lines, rule, out);
}

void readRecords(BitReader& r, int version, int fillBits, int lineBits,
                 std::vector<FillStyle> fills, std::vector<LineStyle> lines, Qt::FillRule rule,
                 Shape& out) {
  buildShape(readRecordList(r, version, fillBits, lineBits), std::move(fills), std::move(lines),
             rule, out);
}

// Rounds to the nearest integer, with halves away from zero. For example, 1 to 2 at t = 0.5 gives
// 2.
int lerpInt(int a, int b, double t) {
  return int(std::lround(a + (b - a) * t));
}
double lerp(double a, double b, double t) {
  return a + (b - a) * t;
}
// Each channel, alpha included, is mixed in sRGB and rounded to an integer.
QColor lerpColor(const QColor& a, const QColor& b, double t) {
  return QColor(lerpInt(a.red(), b.red(), t), lerpInt(a.green(), b.green(), t),
                lerpInt(a.blue(), b.blue(), t), lerpInt(a.alpha(), b.alpha(), t));
}
// Each of the six matrix components is mixed on its own.
QTransform lerpMatrix(const QTransform& a, const QTransform& b, double t) {
  return QTransform(lerp(a.m11(), b.m11(), t), lerp(a.m12(), b.m12(), t), lerp(a.m21(), b.m21(), t),
                    lerp(a.m22(), b.m22(), t), lerp(a.dx(), b.dx(), t), lerp(a.dy(), b.dy(), t));
}

// A morph fill style read as its start and end, mixed at t.
bool readMorphFill(BitReader& r, double t, FillStyle& f) {
  // One type byte serves both ends, and every morph colour carries alpha.
  uint8_t type = r.u8();
  if (type == 0x00) {
    f.type = FillStyle::Type::Solid;
    QColor a = readRgba(r), b = readRgba(r);
    f.color = lerpColor(a, b, t);
    return r.ok();
  }
  if (type == 0x10 || type == 0x12 || type == 0x13) {
    f.type = type == 0x10   ? FillStyle::Type::Linear
             : type == 0x12 ? FillStyle::Type::Radial
                            : FillStyle::Type::Focal;
    QTransform a = readMatrix(r), b = readMatrix(r);
    f.matrix = lerpMatrix(a, b, t);
    // A morph gradient has no spread or interpolation bits: it pads and mixes
    // in sRGB. Its records are counted in the low four bits of the first byte.
    int count = int(r.u8() & 0x0f);
    std::vector<std::pair<int, QColor>> records;
    for (int i = 0; i < count && r.ok(); ++i) {
      // Each record gives the start ratio and colour, then the end ratio and colour. For example,
      // ratios 0 and 255 at t = 0.5 mix to 128.
      int r0 = r.u8();
      QColor c0 = readRgba(r);
      int r1 = r.u8();
      QColor c1 = readRgba(r);
      records.emplace_back(lerpInt(r0, r1, t), lerpColor(c0, c1, t));
    }
    // Once mixed, the records make a ramp exactly as a shape's gradient does.
    f.stops = gradientRamp(records, false);
    if (type == 0x13) {
      // The focal point at the start and at the end of the morph.
      double f0 = r.s16() / 256.0, f1 = r.s16() / 256.0;
      f.focal = std::clamp(lerp(f0, f1, t), -1.0, 1.0);
    }
    return r.ok();
  }
  // The bitmap id and the repeat and smooth flags are shared by both ends; only the matrices are
  // mixed.
  if (type >= 0x40 && type <= 0x43) {
    f.type = FillStyle::Type::Bitmap;
    f.bitmapId = r.u16();
    QTransform a = readMatrix(r), b = readMatrix(r);
    f.matrix = lerpMatrix(a, b, t);
    f.repeat = type == 0x40 || type == 0x42;
    f.smooth = type == 0x40 || type == 0x41;
    return r.ok();
  }
  return false;
}

// If either end is curved, the result is curved. A straight end then gets its midpoint as the
// control point, which is still a straight line as a quadratic. For example, (0,0)-(10,0) gets
// control (5,0). If neither end is curved, the control point is set to the end point.
Edge lerpEdge(const Edge& a, const Edge& b, double t) {
  Edge e;
  e.curve = a.curve || b.curve;
  auto control = [](const Edge& x, int& cx, int& cy) {
    cx = x.curve ? x.cx : (x.x0 + x.x1) / 2;
    cy = x.curve ? x.cy : (x.y0 + x.y1) / 2;
  };
  int acx, acy, bcx, bcy;
  control(a, acx, acy);
  control(b, bcx, bcy);
  e.x0 = lerpInt(a.x0, b.x0, t);
  e.y0 = lerpInt(a.y0, b.y0, t);
  e.x1 = lerpInt(a.x1, b.x1, t);
  e.y1 = lerpInt(a.y1, b.y1, t);
  e.cx = e.curve ? lerpInt(acx, bcx, t) : e.x1;
  e.cy = e.curve ? lerpInt(acy, bcy, t) : e.y1;
  return e;
}

}  // namespace

// Skips the id and reads the bounds. Version 4 adds edge bounds and a flags byte whose 0x04 bit
// selects the winding rule. If the styles fail to read, only the bounds come back, with no parts.
// The two 4-bit widths give the size of style indices in the records.
Shape parseShape(const uint8_t* body, size_t size, int version) {
  Shape out;
  BitReader r(body, size);
  r.u16();  // character id
  out.bounds = readRect(r);
  Qt::FillRule rule = Qt::OddEvenFill;
  if (version >= 4) {
    r.rect();  // edge bounds
    uint8_t flags = r.u8();
    if (flags & 0x04) rule = Qt::WindingFill;
  }
  std::vector<FillStyle> fills;
  std::vector<LineStyle> lines;
  if (!readStyles(r, version, fills, lines)) return out;
  int fillBits = int(r.ub(4));
  int lineBits = int(r.ub(4));
  readRecords(r, version, fillBits, lineBits, std::move(fills), std::move(lines), rule, out);
  return out;
}

Shape parseMorphShape(const uint8_t* body, size_t size, bool version2, double t) {
  Shape out;
  // Mixing stays between the two ends, so mixed coordinates stay in range.
  t = std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 0.0;
  BitReader r(body, size);
  // Skips the character id.
  r.u16();
  // The start and end bounds are mixed corner by corner.
  QRectF a = readRect(r), b = readRect(r);
  out.bounds = QRectF(QPointF(lerp(a.left(), b.left(), t), lerp(a.top(), b.top(), t)),
                      QPointF(lerp(a.right(), b.right(), t), lerp(a.bottom(), b.bottom(), t)));
  // Version 2 adds two more rectangles and a flags byte, all of them skipped.
  if (version2) {
    r.rect();
    r.rect();
    r.u8();
  }
  // The offset counts from the position just after this field, and leads to the end shape's
  // records.
  uint32_t offset = r.u32();
  size_t endEdges = r.pos() + offset;
  std::vector<FillStyle> fills;
  std::vector<LineStyle> lines;
  // The 0xff escape to a 16-bit count applies here in both versions.
  uint32_t count = r.u8();
  if (count == 0xff) count = r.u16();
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    FillStyle f;
    if (!readMorphFill(r, t, f)) return out;
    fills.push_back(f);
  }
  count = r.u8();
  if (count == 0xff) count = r.u16();
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    LineStyle l;
    // Widths are mixed as doubles, so a stroke can take a fractional width.
    double w0 = r.u16(), w1 = r.u16();
    l.width = lerp(w0, w1, t);
    if (version2) {
      l.startCap = capOf(r.ub(2));
      uint32_t join = r.ub(2);
      l.hasFill = r.ub(1);
      bool noH = r.ub(1), noV = r.ub(1);
      l.scaleStroke = !(noH && noV);
      l.scaleH = !noH, l.scaleV = !noV;
      // Seven bits, read in one go, are skipped before the end cap.
      r.ub(7);
      l.endCap = capOf(r.ub(2));
      l.join = join == 1 ? Qt::BevelJoin : join == 2 ? Qt::MiterJoin : Qt::RoundJoin;
      if (join == 2) l.miterLimit = r.u16() / 256.0;
      if (l.hasFill) {
        if (!readMorphFill(r, t, l.fill)) return out;
        l.color = l.fill.type == FillStyle::Type::Solid ? l.fill.color : QColor(Qt::black);
        // A filled stroke has no colour pair, so it skips the colour read below.
        lines.push_back(l);
        continue;
      }
    }
    QColor c0 = readRgba(r), c1 = readRgba(r);
    l.color = lerpColor(c0, c1, t);
    // A line whose colours ran past the data is dropped.
    if (r.ok()) lines.push_back(l);
  }
  if (!r.ok()) return out;
  int fillBits = int(r.ub(4)), lineBits = int(r.ub(4));
  // Passing version 3 makes any announced style arrays read with RGBA colours and allows new-style
  // records.
  std::vector<Record> start = readRecordList(r, 3, fillBits, lineBits);
  // An offset past the data leaves the shape with its bounds and no parts.
  if (endEdges > size) return out;
  // The end records have their own reader and bit widths, starting at the offset.
  BitReader er(body, size);
  er.seek(endEdges);
  int endFillBits = int(er.ub(4)), endLineBits = int(er.ub(4));
  std::vector<Record> end = readRecordList(er, 3, endFillBits, endLineBits);
  // Pair the records: moves with moves, edges with edges, in order.
  size_t j = 0;
  for (Record& rec : start) {
    if (!rec.isEdge) {
      // A move consumes the next end record only if that record is also a style change, so the
      // edges that follow stay paired in order.
      if ((rec.flags & 0x01) && j < end.size() && !end[j].isEdge) {
        rec.x = lerpInt(rec.x, end[j].x, t);
        rec.y = lerpInt(rec.y, end[j].y, t);
        ++j;
      }
      continue;
    }
    while (j < end.size() && !end[j].isEdge) ++j;
    // Start edges beyond the end list keep their start geometry.
    if (j < end.size()) rec.edge = lerpEdge(rec.edge, end[j++].edge, t);
  }
  // The start records' style indices are used with the mixed styles, and the fill rule is always
  // odd-even.
  buildShape(start, std::move(fills), std::move(lines), Qt::OddEvenFill, out);
  return out;
}

// Glyph data begins directly with the bit widths. One default fill makes fill index 1 valid, there
// are no line styles, and version 1 allows no new styles. All the fill parts merge into one
// odd-even path.
QPainterPath parseGlyph(const uint8_t* body, size_t size) {
  BitReader r(body, size);
  int fillBits = int(r.ub(4));
  int lineBits = int(r.ub(4));
  Shape s;
  std::vector<FillStyle> fills(1);
  readRecords(r, 1, fillBits, lineBits, std::move(fills), {}, Qt::OddEvenFill, s);
  QPainterPath path;
  path.setFillRule(Qt::OddEvenFill);
  for (auto& p : s.parts) path.addPath(p.path);
  return path;
}

}  // namespace vantorel::player::render
