#pragma once
// BitmapData on the drawing side: its pixels as pictures, bitmap fills,
// display objects drawn into its pixels (draw) and library pictures
// decoded for it (loadBitmap).

#include <QBrush>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include "player/bitmap/pixels.h"
#include "player/render/library.h"

namespace vantorel::player {
class Stage;
}

namespace vantorel::player::render {

// The pixels as a premultiplied picture over the same memory (no copy):
// valid while the pixels are neither changed in size nor freed.
QImage imageOf(const bitmap::Pixels& pixels);

// Fills a path (twips, drawn through `world`) with a bitmap placed by
// `bitmapToShape` (its pixels to the path's twips). Repeated, the bitmap
// tiles the plane; clipped, its edge pixels stretch out beyond it, as
// the player's clipped bitmap fills do. Smoothing mixes neighbouring
// pixels when the bitmap is scaled or turned; without it each device
// pixel shows the bitmap pixel it falls in.
void fillWithBitmap(QPainter& painter, const QPainterPath& path, const QImage& image,
                    const QTransform& bitmapToShape, const QTransform& world, bool repeat,
                    bool smooth);

// The brush of a gradient fill style with a colour transform (shared with
// the shape renderer).
QBrush gradientBrush(const FillStyle& f, const ColorTransform& cx);

// A picture with a colour transform applied.
QImage transformImage(const QImage& src, const ColorTransform& cx);

// Installs BitmapData's drawing-side hooks on a stage: draw of display
// objects, decoding of library pictures the engine cannot decode and
// filters applied to pixels.
void installBitmapSupport(Stage& stage);

}  // namespace vantorel::player::render
