#pragma once
// Drawing a movie's stage into a picture and checking its pixels, for the
// renderer's tests.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "player/engine.h"
#include "player/render/renderer.h"

namespace vantorel::player::render::test {

// The stage as it stands, at the movie's own size over its background.
inline QImage drawStage(Engine& engine, Renderer& renderer, const RenderOptions& options = {}) {
  QImage image(engine.frameWidth(), engine.frameHeight(), QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor::fromRgb(QRgb(0xff000000u | engine.backgroundColour())));
  QPainter painter(&image);
  renderer.render(painter, engine.stage(), image.rect(), options);
  painter.end();
  return image;
}

// Colour at a point within `tolerance` per channel of 0xRRGGBB.
inline ::testing::AssertionResult near(const QImage& img, int x, int y, uint32_t want,
                                       int tolerance = 3) {
  QRgb got = img.pixel(x, y);
  int dr = std::abs(qRed(got) - int(want >> 16)),
      dg = std::abs(qGreen(got) - int((want >> 8) & 0xff)),
      db = std::abs(qBlue(got) - int(want & 0xff));
  if (dr <= tolerance && dg <= tolerance && db <= tolerance) return ::testing::AssertionSuccess();
  char buf[96];
  std::snprintf(buf, sizeof buf, "at (%d,%d) got #%06x, want #%06x", x, y, unsigned(got & 0xffffff),
                unsigned(want));
  return ::testing::AssertionFailure() << buf;
}

}  // namespace vantorel::player::render::test
