// Bitmap definitions into premultiplied QImages.

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <vector>

#include "player/bitmap/decode.h"
#include "player/render/bitmaps.h"
#include "player/render/library.h"
#include "player/swf/bits.h"

namespace vantorel::player::render {
namespace {

uint8_t premul(uint8_t c, uint8_t a) {
  return uint8_t((c * a + 127) / 255);
}

// JPEG data in movies may carry an extra end/start marker pair up front or
// between the tables and the picture; image readers stop at the first end.
QByteArray cleanJpeg(const uint8_t* d, size_t n) {
  QByteArray out(reinterpret_cast<const char*>(d), qsizetype(n));
  if (out.startsWith(QByteArray("\xff\xd9\xff\xd8", 4))) out.remove(0, 4);
  if (out.startsWith(QByteArray("\xff\xd8", 2))) {
    qsizetype at = out.indexOf(QByteArray("\xff\xd9\xff\xd8", 4));
    if (at > 0) out.remove(at, 4);
  }
  return out;
}

QImage readImage(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(int(bitmap::kMaxPixels * 4 / (1024 * 1024)));
  QImage img = reader.read();
  if (img.isNull()) return img;
  return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

QImage decodeLossless(const uint8_t* body, size_t size, bool withAlpha) {
  // One decoder for the pictures shown and for BitmapData.loadBitmap.
  auto pixels = bitmap::decodeLossless(body, size, withAlpha);
  return pixels ? imageOf(*pixels).copy() : QImage();
}

QImage decodeJpeg(const uint8_t* body, size_t size, int code, const uint8_t* tables,
                  size_t tablesSize) {
  BitReader r(body, size);
  r.u16();
  uint32_t alphaOffset = 0;
  bool hasAlpha = code == 35 || code == 90;
  if (hasAlpha) alphaOffset = r.u32();
  if (code == 90) r.u16();  // deblocking filter
  if (!r.ok()) return QImage();
  size_t imageSize = hasAlpha ? std::min<size_t>(alphaOffset, r.remaining()) : r.remaining();
  QByteArray bytes;
  if (code == 6) {
    QByteArray t = tables ? cleanJpeg(tables, tablesSize) : QByteArray();
    QByteArray img = cleanJpeg(r.here(), imageSize);
    if (t.endsWith(QByteArray("\xff\xd9", 2))) t.chop(2);
    if (!t.isEmpty() && img.startsWith(QByteArray("\xff\xd8", 2))) img.remove(0, 2);
    bytes = t + img;
  } else {
    bytes = cleanJpeg(r.here(), imageSize);
  }
  QImage img = readImage(bytes);
  if (img.isNull() || !hasAlpha || alphaOffset >= r.remaining()) return img;
  bool isJpeg = bytes.startsWith(QByteArray("\xff\xd8", 2));
  if (!isJpeg) return img;  // PNG and GIF carry their own alpha
  std::vector<uint8_t> alpha(size_t(img.width()) * img.height(), 255);
  const uint8_t* a = r.here() + alphaOffset;
  if (!bitmap::inflateInto(a, r.remaining() - alphaOffset, alpha)) return img;
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      uint8_t av = alpha[size_t(y) * img.width() + x];
      QRgb p = line[x];
      line[x] = qRgba(premul(uint8_t(qRed(p)), av), premul(uint8_t(qGreen(p)), av),
                      premul(uint8_t(qBlue(p)), av), av);
    }
  }
  return img;
}

}  // namespace vantorel::player::render
