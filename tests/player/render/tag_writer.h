#pragma once
// Builds tag bodies bit by bit for the assembler's `tag CODE HEX` statement,
// so tests can describe shapes, bitmaps and placements field by field.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vantorel::player::render::test {

class TagWriter {
 public:
  TagWriter& u8(unsigned v) {
    align();
    out_.push_back(uint8_t(v));
    return *this;
  }
  TagWriter& u16(unsigned v) { return u8(v & 0xff).u8((v >> 8) & 0xff); }
  TagWriter& u32(uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
  TagWriter& rgb(uint32_t c) { return u8(c >> 16).u8((c >> 8) & 0xff).u8(c & 0xff); }
  TagWriter& rgba(uint32_t c) { return rgb(c >> 8).u8(c & 0xff); }  // 0xRRGGBBAA
  TagWriter& bytes(const std::vector<uint8_t>& b) {
    align();
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  TagWriter& str(const std::string& s) {
    for (char c : s) u8(uint8_t(c));
    return u8(0);
  }
  TagWriter& ub(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits_ == 0) out_.push_back(0);
      if ((v >> i) & 1) out_.back() |= uint8_t(1 << (7 - bits_));
      bits_ = (bits_ + 1) % 8;
    }
    return *this;
  }
  TagWriter& sb(int32_t v, int n) { return ub(uint32_t(v) & (n == 32 ? ~0u : (1u << n) - 1), n); }
  TagWriter& align() {
    bits_ = 0;
    return *this;
  }
  // RECT in twips with 16-bit fields.
  TagWriter& rect(int x0, int x1, int y0, int y1) {
    align();
    ub(16, 5).sb(x0, 16).sb(x1, 16).sb(y0, 16).sb(y1, 16);
    return align();
  }
  // MATRIX: scale (1.0 = 1) and translation in twips.
  TagWriter& matrix(double sx, double sy, int tx, int ty) {
    align();
    ub(1, 1).ub(31, 5).sb(int32_t(sx * 65536), 31).sb(int32_t(sy * 65536), 31);
    ub(0, 1).ub(20, 5).sb(tx, 20).sb(ty, 20);
    return align();
  }
  // Straight edge record.
  TagWriter& line(int dx, int dy) {
    return ub(1, 1).ub(1, 1).ub(14, 4).ub(1, 1).sb(dx, 16).sb(dy, 16);
  }
  // Curved edge record.
  TagWriter& curve(int cdx, int cdy, int adx, int ady) {
    return ub(1, 1).ub(0, 1).ub(14, 4).sb(cdx, 16).sb(cdy, 16).sb(adx, 16).sb(ady, 16);
  }
  // Style change: move to (x, y), set fill 0/1 (4 bits each) and line (4 bits).
  TagWriter& change(int x, int y, int fill0, int fill1, int lineStyle = -1) {
    uint32_t flags = 0x01 | 0x02 | 0x04 | (lineStyle >= 0 ? 0x08 : 0);
    ub(0, 1)
        .ub(flags, 5)
        .ub(17, 5)
        .sb(x, 17)
        .sb(y, 17)
        .ub(uint32_t(fill0), 4)
        .ub(uint32_t(fill1), 4);
    if (lineStyle >= 0) ub(uint32_t(lineStyle), 4);
    return *this;
  }
  TagWriter& endShape() { return ub(0, 6).align(); }
  // A closed square path from the current point, clockwise on screen.
  TagWriter& square(int size) { return line(size, 0).line(0, size).line(-size, 0).line(0, -size); }

  std::string hex() const {
    std::string s;
    char buf[3];
    for (uint8_t b : out_) {
      std::snprintf(buf, sizeof buf, "%02x", b);
      s += buf;
    }
    return s;
  }
  const std::vector<uint8_t>& data() const { return out_; }

 private:
  std::vector<uint8_t> out_;
  int bits_ = 0;
};

inline std::vector<uint8_t> deflate(const std::vector<uint8_t>& in) {
  uLongf size = compressBound(uLong(in.size()));
  std::vector<uint8_t> out(size);
  compress(out.data(), &size, in.data(), uLong(in.size()));
  out.resize(size);
  return out;
}

}  // namespace vantorel::player::render::test
