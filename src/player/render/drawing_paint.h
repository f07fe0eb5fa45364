#pragma once
// Paints what scripts drew with the drawing API (display/drawing.h).

#include <QPainter>
#include <QTransform>

#include "player/display/drawing.h"
#include "player/render/library.h"

namespace vantorel::player::render {

// world maps the clip's twips to the device.
void paintDrawing(QPainter& painter, const Drawing& drawing, const QTransform& world,
                  const ColorTransform& cx);

}  // namespace vantorel::player::render
