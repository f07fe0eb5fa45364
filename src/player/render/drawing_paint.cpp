#include "player/render/drawing_paint.h"

#include <QBrush>
#include <QPainterPath>
#include <QPen>
#include <cmath>
#include <utility>
#include <vector>

#include "player/render/bitmaps.h"

namespace vantorel::player::render {

namespace {

QColor straightColour(uint32_t argb) {
  return QColor((argb >> 16) & 0xff, (argb >> 8) & 0xff, argb & 0xff, (argb >> 24) & 0xff);
}

QColor colourOf(uint32_t argb, const ColorTransform& cx) {
  QColor c = straightColour(argb);
  return cx.isIdentity() ? c : cx.apply(c);
}

QPainterPath pathOf(const DrawingPath& p) {
  QPainterPath path;
  path.setFillRule(Qt::OddEvenFill);
  for (const auto& s : p.segments) {
    switch (s.kind) {
      case DrawingPath::Segment::Kind::Move:
        if (p.isFill) path.closeSubpath();
        path.moveTo(s.x, s.y);
        break;
      case DrawingPath::Segment::Kind::Line:
        path.lineTo(s.x, s.y);
        break;
      case DrawingPath::Segment::Kind::Curve:
        path.quadTo(s.cx, s.cy, s.x, s.y);
        break;
    }
  }
  if (p.isFill) path.closeSubpath();
  return path;
}

// A gradient as the shape renderer's fill style, so both draw gradients
// alike: ratios walked in the order given, spread, focal point, linear
// light.
FillStyle gradientStyle(const DrawingFill& f) {
  FillStyle s;
  s.type = f.type == DrawingFill::Type::Linear ? FillStyle::Type::Linear
           : f.focal != 0                      ? FillStyle::Type::Focal
                                               : FillStyle::Type::Radial;
  std::vector<std::pair<int, QColor>> records;
  for (const DrawingStop& stop : f.stops)
    records.emplace_back(int(std::lround(stop.ratio)), straightColour(stop.argb));
  s.stops = gradientRamp(records, f.linearRgb);
  s.matrix =
      QTransform(f.matrix[0], f.matrix[1], f.matrix[2], f.matrix[3], f.matrix[4], f.matrix[5]);
  s.spread = f.spread;
  s.focal = f.focal;
  return s;
}

QPen penOf(const DrawingLine& l, const ColorTransform& cx) {
  QPen pen(colourOf(l.argb, cx));
  if (l.hasGradient && l.gradient.type != DrawingFill::Type::None)
    pen.setBrush(gradientBrush(gradientStyle(l.gradient), cx));
  if (l.width <= 0 || l.scaleMode == 1) {
    // Hairlines and unscaled lines keep their width in pixels.
    pen.setCosmetic(true);
    pen.setWidthF(std::max(1.0, l.width / 20));
  } else {
    pen.setWidthF(l.width);
  }
  pen.setCapStyle(l.caps == 1 ? Qt::FlatCap : l.caps == 2 ? Qt::SquareCap : Qt::RoundCap);
  pen.setJoinStyle(l.joints == 1 ? Qt::BevelJoin : l.joints == 2 ? Qt::MiterJoin : Qt::RoundJoin);
  pen.setMiterLimit(l.miterLimit);
  return pen;
}

void fill(QPainter& painter, const QPainterPath& path, const DrawingFill& f,
          const QTransform& world, const ColorTransform& cx, bool antialias) {
  switch (f.type) {
    case DrawingFill::Type::None:
      break;
    case DrawingFill::Type::Solid:
      painter.fillPath(path, colourOf(f.argb, cx));
      break;
    case DrawingFill::Type::Linear:
    case DrawingFill::Type::Radial:
      painter.fillPath(path, gradientBrush(gradientStyle(f), cx));
      break;
    case DrawingFill::Type::Bitmap: {
      // A disposed bitmap leaves the fill empty.
      if (!f.bitmap || f.bitmap->width() <= 0) break;
      QImage image = imageOf(*f.bitmap);
      if (!cx.isIdentity()) image = transformImage(image, cx);
      QTransform placed(f.matrix[0], f.matrix[1], f.matrix[2], f.matrix[3], f.matrix[4],
                        f.matrix[5]);
      fillWithBitmap(painter, path, image, placed, world, f.repeat, f.smooth && antialias);
      break;
    }
  }
}

}  // namespace

void paintDrawing(QPainter& painter, const Drawing& drawing, const QTransform& world,
                  const ColorTransform& cx) {
  painter.save();
  // Bitmap fills are smoothed only where the quality smooths pictures.
  bool smoothing = painter.testRenderHint(QPainter::SmoothPixmapTransform);
  painter.setTransform(world);
  painter.setRenderHint(QPainter::Antialiasing, true);
  for (const DrawingPath& p : drawing.paths()) {
    QPainterPath path = pathOf(p);
    if (p.isFill) {
      fill(painter, path, p.fill, world, cx, smoothing);
    } else if (p.line.present) {
      painter.strokePath(path, penOf(p.line, cx));
    }
  }
  painter.restore();
}

}  // namespace vantorel::player::render
