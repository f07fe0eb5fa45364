#include "player/bitmap/decode.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "player/swf/bits.h"

namespace vantorel::player::bitmap {

bool inflateInto(const uint8_t* in, size_t inSize, std::vector<uint8_t>& out) {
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

namespace {

uint32_t premul(uint32_t c, uint32_t a) {
  return (c * a + 127) / 255;
}

uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}

}  // namespace

std::unique_ptr<Pixels> decodeLossless(const uint8_t* body, size_t size, bool withAlpha) {
  BitReader r(body, size);
  r.u16();
  int format = r.u8();
  int w = r.u16(), h = r.u16();
  int tableSize = format == 3 ? r.u8() + 1 : 0;
  if (!r.ok() || w == 0 || h == 0 || uint64_t(w) * h > kMaxPixels) return nullptr;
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
    return nullptr;
  }
  // zlib cannot pack better than about 1032:1, so a claim of more pixels
  // than the data could hold is refused before anything is allocated.
  if (dataBytes > uint64_t(r.remaining()) * 1040 + 1024) return nullptr;
  std::vector<uint8_t> raw(dataBytes, 0);
  if (!inflateInto(r.here(), r.remaining(), raw)) return nullptr;
  auto out = std::make_unique<Pixels>(w, h, true, 0);
  if (format == 3) {
    std::vector<uint32_t> table(static_cast<size_t>(tableSize));
    const uint8_t* t = raw.data();
    for (auto& entry : table) {
      if (withAlpha) {
        // Colour map entries are straight colours; the pixels keep them
        // premultiplied.
        uint32_t a = t[3];
        entry = argb(a, premul(t[0], a), premul(t[1], a), premul(t[2], a));
        t += 4;
      } else {
        entry = argb(255, t[0], t[1], t[2]);
        t += 3;
      }
    }
    for (int y = 0; y < h; ++y) {
      const uint8_t* src = t + stride * y;
      for (int x = 0; x < w; ++x) out->setRaw(x, y, src[x] < tableSize ? table[src[x]] : 0);
    }
  } else if (format == 4) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* src = raw.data() + stride * y;
      for (int x = 0; x < w; ++x) {
        // One reserved bit, then five bits each of red, green and blue.
        unsigned v = (unsigned(src[2 * x]) << 8) | src[2 * x + 1];
        unsigned red = (v >> 10) & 31, green = (v >> 5) & 31, blue = v & 31;
        out->setRaw(x, y, argb(255, red * 255 / 31, green * 255 / 31, blue * 255 / 31));
      }
    }
  } else {
    for (int y = 0; y < h; ++y) {
      const uint8_t* src = raw.data() + stride * y;
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = src + 4 * x;
        if (withAlpha) {
          // Stored premultiplied already; clamped so a bad file cannot
          // make colour brighter than its coverage.
          uint32_t a = p[0];
          out->setRaw(x, y,
                      argb(a, std::min<uint32_t>(p[1], a), std::min<uint32_t>(p[2], a),
                           std::min<uint32_t>(p[3], a)));
        } else {
          out->setRaw(x, y, argb(255, p[1], p[2], p[3]));
        }
      }
    }
  }
  if (!withAlpha) {
    // Opaque: the same pixels in a bitmap without an alpha channel.
    auto opaque = std::make_unique<Pixels>(w, h, false, 0xff000000u);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) opaque->setRaw(x, y, out->raw(x, y) | 0xff000000u);
    return opaque;
  }
  return out;
}

bool findBitmapDefinition(const Movie& movie, uint16_t id, TagRef& definition, TagRef& tables) {
  const auto& buf = *movie.data;
  tables = TagRef{};
  if (buf.size() < 9) return false;
  // Header: signature, version, length, frame rectangle, rate, count.
  BitReader r(buf.data(), buf.size());
  r.skip(8);
  int n = int(r.ub(5));
  for (int i = 0; i < 4; ++i) r.ub(n);
  r.align();
  r.skip(4);
  bool found = false;
  while (r.ok() && r.remaining() >= 2) {
    uint16_t head = r.u16();
    uint16_t code = head >> 6;
    uint32_t length = head & 0x3f;
    if (length == 0x3f) length = r.u32();
    if (!r.ok() || length > r.remaining() || code == tag::End) break;
    TagRef t{code, uint32_t(r.pos()), length};
    if (code == tag::JpegTables) {
      tables = t;
    } else if (!found && length >= 2 &&
               (code == tag::DefineBits || code == tag::DefineBitsJpeg2 ||
                code == tag::DefineBitsJpeg3 || code == tag::DefineBitsJpeg4 ||
                code == tag::DefineBitsLossless || code == tag::DefineBitsLossless2) &&
               uint16_t(buf[t.offset] | (buf[t.offset + 1] << 8)) == id) {
      definition = t;
      found = true;
    }
    r.skip(length);
  }
  return found;
}

}  // namespace vantorel::player::bitmap
