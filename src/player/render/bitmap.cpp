// Bitmap definitions into premultiplied QImages.

#include <zlib.h>

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <vector>

#include "player/render/library.h"
#include "player/swf/bits.h"

namespace vantorel::player::render {
namespace {

// Bitmaps larger than this are refused: a tiny tag must not make us
// allocate gigabytes.
constexpr uint64_t kMaxPixels = 8192ull * 8192ull;

bool inflateExactly(const uint8_t* in, size_t inSize, std::vector<uint8_t>& out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = uInt(inSize);
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  int rc = inflate(&zs, Z_FINISH);
  size_t produced = out.size() - zs.avail_out;
  inflateEnd(&zs);
  // Short data leaves the rest of the picture transparent rather than
  // failing the whole bitmap.
  if (rc != Z_STREAM_END && rc != Z_BUF_ERROR && rc != Z_OK) return produced > 0;
  return true;
}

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
  reader.setAllocationLimit(int(kMaxPixels * 4 / (1024 * 1024)));
  QImage img = reader.read();
  if (img.isNull()) return img;
  return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

QImage decodeLossless(const uint8_t* body, size_t size, bool withAlpha) {
  BitReader r(body, size);
  r.u16();
  int format = r.u8();
  int w = r.u16(), h = r.u16();
  int tableSize = format == 3 ? r.u8() + 1 : 0;
  if (!r.ok() || w == 0 || h == 0 || uint64_t(w) * h > kMaxPixels) return QImage();
  size_t stride, dataBytes;
  if (format == 3) {
    stride = (size_t(w) + 3) & ~size_t(3);
    dataBytes = size_t(tableSize) * (withAlpha ? 4 : 3) + stride * h;
  } else if (format == 4) {
    stride = (size_t(w) * 2 + 3) & ~size_t(3);
    dataBytes = stride * h;
  } else if (format == 5) {
    stride = size_t(w) * 4;
    dataBytes = stride * h;
  } else {
    return QImage();
  }
  // zlib cannot pack better than about 1032:1, so a claim of more pixels
  // than the data could hold is refused before anything is allocated.
  if (dataBytes > uint64_t(r.remaining()) * 1040 + 1024) return QImage();
  std::vector<uint8_t> raw(dataBytes, 0);
  if (!inflateExactly(r.here(), r.remaining(), raw)) return QImage();
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  if (img.isNull()) return img;
  if (format == 3) {
    std::vector<QRgb> table(tableSize);
    const uint8_t* t = raw.data();
    for (int i = 0; i < tableSize; ++i) {
      if (withAlpha) {
        uint8_t a = t[3];
        table[i] = qRgba(premul(t[0], a), premul(t[1], a), premul(t[2], a), a);
        t += 4;
      } else {
        table[i] = qRgb(t[0], t[1], t[2]);
        t += 3;
      }
    }
    for (int y = 0; y < h; ++y) {
      auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
      const uint8_t* src = t + stride * y;
      for (int x = 0; x < w; ++x) line[x] = src[x] < tableSize ? table[src[x]] : 0;
    }
  } else if (format == 4) {
    for (int y = 0; y < h; ++y) {
      auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
      const uint8_t* src = raw.data() + stride * y;
      for (int x = 0; x < w; ++x) {
        unsigned v = (unsigned(src[2 * x]) << 8) | src[2 * x + 1];
        int red = (v >> 10) & 31, green = (v >> 5) & 31, blue = v & 31;
        line[x] = qRgb(red * 255 / 31, green * 255 / 31, blue * 255 / 31);
      }
    }
  } else {
    for (int y = 0; y < h; ++y) {
      auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
      const uint8_t* src = raw.data() + stride * y;
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = src + 4 * x;
        if (withAlpha) {
          // Stored premultiplied already; clamp so a bad file cannot make
          // colour brighter than its coverage.
          uint8_t a = p[0];
          line[x] = qRgba(std::min(p[1], a), std::min(p[2], a), std::min(p[3], a), a);
        } else {
          line[x] = qRgb(p[1], p[2], p[3]);
        }
      }
    }
  }
  return img;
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
  if (!inflateExactly(a, r.remaining() - alphaOffset, alpha)) return img;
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
