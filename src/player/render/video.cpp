// Drawing a Video object: its picture stretched over the box the stream
// defines, smoothed only when the object asks and the quality allows.

#include <QImage>
#include <QPainter>

#include "player/render/renderer.h"
#include "player/video/video_object.h"

namespace vantorel::player::render {

void Renderer::drawVideo(QPainter& painter, VideoObject& video, const QTransform& world,
                         const ColorTransform& cx) {
  const video::Picture* pic = video.picture();
  if (!pic || pic->width <= 0 || pic->height <= 0 ||
      pic->pixels.size() < size_t(pic->width) * size_t(pic->height))
    return;
  // The stream's declared size, or the picture's own for a stream without
  // one (a Video made for files).
  double w = pic->width, h = pic->height;
  if (video.stream && video.stream->width > 0 && video.stream->height > 0) {
    w = video.stream->width;
    h = video.stream->height;
  }
  QImage image(reinterpret_cast<const uchar*>(pic->pixels.data()), pic->width, pic->height,
               pic->width * 4, QImage::Format_ARGB32_Premultiplied);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, video.smoothing && options_.antialias);
  painter.setTransform(QTransform::fromScale(20 * w / pic->width, 20 * h / pic->height) * world);
  painter.drawImage(0, 0, cx.isIdentity() ? image : tinted(image, cx));
  painter.restore();
}

}  // namespace vantorel::player::render
