#include "player/render/drawing_paint.h"

#include <QBrush>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>

namespace vantorel::player::render {

namespace {

QColor colourOf(uint32_t argb, const ColorTransform& cx) {
  QColor c((argb >> 16) & 0xff, (argb >> 8) & 0xff, argb & 0xff, (argb >> 24) & 0xff);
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

QBrush brushOf(const DrawingFill& f, const ColorTransform& cx) {
  if (f.type == DrawingFill::Type::Solid) return QBrush(colourOf(f.argb, cx));
  QGradientStops stops;
  for (const DrawingStop& s : f.stops) stops.push_back({s.ratio / 255.0, colourOf(s.argb, cx)});
  QGradient g;
  if (f.type == DrawingFill::Type::Linear) {
    g = QLinearGradient(-16384, 0, 16384, 0);
  } else {
    g = QRadialGradient(QPointF(0, 0), 16384, QPointF(f.focal * 16384, 0));
  }
  g.setStops(stops);
  g.setSpread(f.spread == 1   ? QGradient::ReflectSpread
              : f.spread == 2 ? QGradient::RepeatSpread
                              : QGradient::PadSpread);
  QBrush brush(g);
  brush.setTransform(
      QTransform(f.matrix[0], f.matrix[1], f.matrix[2], f.matrix[3], f.matrix[4], f.matrix[5]));
  return brush;
}

QPen penOf(const DrawingLine& l, const ColorTransform& cx) {
  QPen pen(colourOf(l.argb, cx));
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

}  // namespace

void paintDrawing(QPainter& painter, const Drawing& drawing, const QTransform& world,
                  const ColorTransform& cx) {
  painter.save();
  painter.setTransform(world);
  painter.setRenderHint(QPainter::Antialiasing, true);
  for (const DrawingPath& p : drawing.paths()) {
    QPainterPath path = pathOf(p);
    if (p.isFill) {
      painter.fillPath(path, brushOf(p.fill, cx));
    } else if (p.line.present) {
      painter.strokePath(path, penOf(p.line, cx));
    }
  }
  painter.restore();
}

}  // namespace vantorel::player::render
