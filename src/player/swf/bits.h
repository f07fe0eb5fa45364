#pragma once
// Reading SWF data: little-endian integers, bit fields most significant bit
// first, strings and the small records many tags share. Every read is
// checked: reading past the end yields zeros and marks the reader failed,
// so a damaged tag can never make us touch memory outside it. Callers read
// a whole record and look at ok() once, where it matters.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantorel::player {

struct Rect {
  int32_t xMin = 0, xMax = 0, yMin = 0, yMax = 0;  // twips
};

// A MATRIX record: scale and rotate/skew terms as factors, translation in
// twips. Absent terms keep the identity.
struct MatrixRecord {
  double a = 1, b = 0, c = 0, d = 1;
  double tx = 0, ty = 0;
};

// A CXFORM or CXFORMWITHALPHA record: multiply, then add, per channel r, g,
// b, a (add terms in 0..255 units). Without alpha the alpha terms keep the
// identity.
struct ColourTransformRecord {
  double mul[4] = {1, 1, 1, 1};
  double add[4] = {0, 0, 0, 0};
};

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : d_(data), n_(size) {}

  bool ok() const { return !bad_; }
  size_t pos() const { return p_; }
  size_t size() const { return n_; }
  size_t remaining() const { return n_ - p_; }
  const uint8_t* here() const { return d_ + p_; }

  // Drops the rest of a partly read byte; whole-byte reads do this first.
  void align() { bit_ = 0; }

  uint8_t u8() {
    align();
    if (p_ >= n_) return fail();
    return d_[p_++];
  }
  // A value cut short by the end of the data reads as zero, not as the
  // bytes that happened to be there.
  uint16_t u16() {
    align();
    if (remaining() < 2) return fail();
    uint16_t v = uint16_t(d_[p_] | (d_[p_ + 1] << 8));
    p_ += 2;
    return v;
  }
  int16_t s16() { return int16_t(u16()); }
  uint32_t u32() {
    align();
    if (remaining() < 4) return fail();
    uint32_t v = uint32_t(d_[p_]) | (uint32_t(d_[p_ + 1]) << 8) | (uint32_t(d_[p_ + 2]) << 16) |
                 (uint32_t(d_[p_ + 3]) << 24);
    p_ += 4;
    return v;
  }

  void skip(size_t k) {
    align();
    if (k > remaining()) {
      fail();
      return;
    }
    p_ += k;
  }
  void seek(size_t at) {
    align();
    if (at > n_) {
      fail();
      return;
    }
    p_ = at;
  }

  // A zero-terminated string; one the data ends inside fails the read (the
  // text up to the end is still returned).
  std::string str() {
    bool terminated = false;
    std::string s = zeroTerminated(terminated);
    if (!terminated) fail();
    return s;
  }
  // A zero-terminated string where the end of the data may stand in for the
  // terminator, as some tools write names and labels.
  std::string strToEnd() {
    bool terminated = false;
    return zeroTerminated(terminated);
  }

  uint32_t ub(int k) {
    uint32_t v = 0;
    for (int i = 0; i < k; ++i) {
      if (bit_ == 0) {
        if (p_ >= n_) return fail();
        byte_ = d_[p_++];
        bit_ = 8;
      }
      --bit_;
      v = (v << 1) | ((byte_ >> bit_) & 1u);
    }
    return v;
  }
  int32_t sb(int k) {
    if (k == 0) return 0;
    uint32_t v = ub(k);
    if (k < 32 && (v & (1u << (k - 1)))) v |= ~((1u << k) - 1);
    return int32_t(v);
  }

  Rect rect() {
    align();
    int n = int(ub(5));
    Rect r;
    r.xMin = sb(n);
    r.xMax = sb(n);
    r.yMin = sb(n);
    r.yMax = sb(n);
    align();
    return r;
  }
  MatrixRecord matrix() {
    align();
    MatrixRecord m;
    if (ub(1)) {
      int n = int(ub(5));
      m.a = sb(n) / 65536.0;
      m.d = sb(n) / 65536.0;
    }
    if (ub(1)) {
      int n = int(ub(5));
      m.b = sb(n) / 65536.0;
      m.c = sb(n) / 65536.0;
    }
    int n = int(ub(5));
    m.tx = sb(n);
    m.ty = sb(n);
    align();
    return m;
  }
  ColourTransformRecord colourTransform(bool withAlpha) {
    align();
    ColourTransformRecord cx;
    bool hasAdd = ub(1), hasMul = ub(1);
    int n = int(ub(4));
    int channels = withAlpha ? 4 : 3;
    if (hasMul)
      for (int i = 0; i < channels; ++i) cx.mul[i] = sb(n) / 256.0;
    if (hasAdd)
      for (int i = 0; i < channels; ++i) cx.add[i] = sb(n);
    align();
    return cx;
  }

 private:
  std::string zeroTerminated(bool& terminated) {
    align();
    size_t start = p_;
    while (p_ < n_ && d_[p_] != 0) ++p_;
    std::string s(reinterpret_cast<const char*>(d_ + start), p_ - start);
    terminated = p_ < n_;
    if (terminated) ++p_;
    return s;
  }
  // Sticky: once past the end, every later read yields zero too.
  uint8_t fail() {
    bad_ = true;
    p_ = n_;
    bit_ = 0;
    return 0;
  }

  const uint8_t* d_;
  size_t n_;
  size_t p_ = 0;
  uint8_t byte_ = 0;
  int bit_ = 0;
  bool bad_ = false;
};

}  // namespace vantorel::player
