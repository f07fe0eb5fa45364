#include "player/render/bitmaps.h"

#include <algorithm>
#include <cmath>

#include "player/display/display_object.h"
#include "player/display/stage.h"
#include "player/render/effects.h"
#include "player/render/renderer.h"

namespace vantorel::player::render {

QImage imageOf(const bitmap::Pixels& pixels) {
  if (pixels.width() <= 0 || pixels.height() <= 0) return QImage();
  // Both keep a pixel as one 32-bit 0xAARRGGBB word, premultiplied.
  return QImage(reinterpret_cast<const uchar*>(pixels.data()), pixels.width(), pixels.height(),
                qsizetype(pixels.width()) * 4, QImage::Format_ARGB32_Premultiplied);
}

void fillWithBitmap(QPainter& painter, const QPainterPath& path, const QImage& image,
                    const QTransform& bitmapToShape, const QTransform& world, bool repeat,
                    bool smooth) {
  if (image.isNull()) return;
  painter.save();
  painter.setTransform(world);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  if (repeat) {
    QBrush brush(image);
    brush.setTransform(bitmapToShape);
    painter.fillPath(path, brush);
    painter.restore();
    return;
  }
  bool invertible = false;
  QTransform toBitmap = bitmapToShape.inverted(&invertible);
  if (!invertible) {
    painter.restore();
    return;
  }
  painter.setClipPath(path, Qt::IntersectClip);
  painter.setTransform(bitmapToShape * world);
  // Pieces meet edge to edge; soft piece edges would show as seams.
  painter.setRenderHint(QPainter::Antialiasing, false);
  const double w = image.width(), h = image.height();
  // The part of the bitmap's plane the path covers, within reason.
  constexpr double kFar = 1 << 20;
  QRectF reach = toBitmap.mapRect(path.boundingRect()).united(QRectF(0, 0, w, h));
  double left = std::max(reach.left(), -kFar), top = std::max(reach.top(), -kFar);
  double right = std::min(reach.right(), kFar), bottom = std::min(reach.bottom(), kFar);
  painter.drawImage(QRectF(0, 0, w, h), image);
  // Edge rows and columns stretched outwards, corner pixels into the
  // corners.
  const int iw = image.width(), ih = image.height();
  auto stretch = [&](QRect from, QRectF to) {
    if (to.width() > 0 && to.height() > 0) painter.drawImage(to, image.copy(from));
  };
  stretch(QRect(0, 0, 1, ih), QRectF(left, 0, -left, h));
  stretch(QRect(iw - 1, 0, 1, ih), QRectF(w, 0, right - w, h));
  stretch(QRect(0, 0, iw, 1), QRectF(0, top, w, -top));
  stretch(QRect(0, ih - 1, iw, 1), QRectF(0, h, w, bottom - h));
  stretch(QRect(0, 0, 1, 1), QRectF(left, top, -left, -top));
  stretch(QRect(iw - 1, 0, 1, 1), QRectF(w, top, right - w, -top));
  stretch(QRect(0, ih - 1, 1, 1), QRectF(left, h, -left, bottom - h));
  stretch(QRect(iw - 1, ih - 1, 1, 1), QRectF(w, h, right - w, bottom - h));
  painter.restore();
}

namespace {

// One renderer for every draw call of the process, so the libraries it
// builds are kept between calls (the user-interface thread only).
Renderer& drawRenderer() {
  static Renderer* renderer = new Renderer;
  return *renderer;
}

void drawObjectInto(DisplayObject* source, bitmap::Pixels& into, const bitmap::DrawRequest& how) {
  if (!source || into.width() <= 0 || into.height() <= 0) return;
  const int w = into.width(), h = into.height();
  QRect area(0, 0, w, h);
  if (how.hasClip) area &= QRect(how.clip.x, how.clip.y, how.clip.width, how.clip.height);
  if (area.isEmpty()) return;
  const double* m = how.matrix;
  // The object's twips to its pixels, then through the matrix.
  QTransform world =
      QTransform::fromScale(1 / 20.0, 1 / 20.0) * QTransform(m[0], m[1], m[2], m[3], m[4], m[5]);
  ColorTransform cx;
  if (how.hasMix) {
    cx.rMul = how.mix.mul[0], cx.gMul = how.mix.mul[1], cx.bMul = how.mix.mul[2];
    cx.aMul = how.mix.mul[3];
    cx.rAdd = how.mix.add[0], cx.gAdd = how.mix.add[1], cx.bAdd = how.mix.add[2];
    cx.aAdd = how.mix.add[3];
  }
  QImage target(reinterpret_cast<uchar*>(into.mutableData()), w, h, qsizetype(w) * 4,
                QImage::Format_ARGB32_Premultiplied);
  auto mode = BlendMode(std::clamp(how.blendMode, 1, 14));
  if (mode == BlendMode::Normal || mode == BlendMode::Layer) {
    QPainter painter(&target);
    painter.setClipRect(area);
    drawRenderer().renderObject(painter, source, world, cx, how.smoothing);
  } else {
    QImage layer(w, h, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
      QPainter painter(&layer);
      painter.setClipRect(area);
      drawRenderer().renderObject(painter, source, world, cx, how.smoothing);
    }
    blend(target, layer, area, mode);
  }
  if (!into.transparent()) {
    // An opaque bitmap keeps full alpha: what was left clear shows black.
    for (int y = area.top(); y <= area.bottom(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(target.scanLine(y));
      for (int x = area.left(); x <= area.right(); ++x) line[x] |= 0xff000000u;
    }
  }
}

std::unique_ptr<bitmap::Pixels> decodeBitmap(const std::shared_ptr<Movie>& movie, uint16_t id) {
  Library& lib = drawRenderer().library(movie);
  const QImage* img = lib.bitmap(id);
  if (!img || img->isNull()) return nullptr;
  QImage src = img->convertToFormat(QImage::Format_ARGB32_Premultiplied);
  bool opaque = !src.hasAlphaChannel() || [&] {
    for (int y = 0; y < src.height(); ++y) {
      auto* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
      for (int x = 0; x < src.width(); ++x)
        if (qAlpha(line[x]) != 255) return false;
    }
    return true;
  }();
  auto out = std::make_unique<bitmap::Pixels>(src.width(), src.height(), !opaque, 0xff000000u);
  uint32_t* data = out->mutableData();
  for (int y = 0; y < src.height(); ++y) {
    auto* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    std::copy(line, line + src.width(), data + size_t(y) * src.width());
  }
  return out;
}

// The filter worked on the pixels' own memory at the bitmap's scale.
void filterPixels(bitmap::Pixels& pixels, const Filter& filter, int originX, int originY) {
  if (pixels.width() <= 0 || pixels.height() <= 0) return;
  QImage image(reinterpret_cast<uchar*>(pixels.mutableData()), pixels.width(), pixels.height(),
               qsizetype(pixels.width()) * 4, QImage::Format_ARGB32_Premultiplied);
  applyFilters(image, {filter}, 1.0, QPointF(originX, originY));
}

}  // namespace

void installBitmapSupport(Stage& stage) {
  stage.drawObjectInto = drawObjectInto;
  stage.decodeBitmap = decodeBitmap;
  stage.filterPixels = filterPixels;
}

}  // namespace vantorel::player::render
