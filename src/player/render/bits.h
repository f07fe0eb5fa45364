#pragma once
// A bounds-checked reader over one tag body. Reading past the end yields
// zeros and marks the reader bad instead of touching memory it does not own.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantorel::player::render {

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : d_(data), n_(size) {}

  bool ok() const { return !bad_; }
  size_t pos() const { return p_; }
  size_t size() const { return n_; }
  size_t remaining() const { return p_ < n_ ? n_ - p_ : 0; }
  const uint8_t* here() const { return d_ + p_; }

  void align() { bit_ = 0; }
  uint8_t u8() {
    align();
    if (p_ >= n_) return fail();
    return d_[p_++];
  }
  uint16_t u16() {
    uint16_t lo = u8();
    return uint16_t(lo | (uint16_t(u8()) << 8));
  }
  int16_t s16() { return int16_t(u16()); }
  uint32_t u32() {
    uint32_t lo = u16();
    return lo | (uint32_t(u16()) << 16);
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
  std::string str() {
    align();
    std::string s;
    while (p_ < n_ && d_[p_] != 0) s.push_back(char(d_[p_++]));
    if (p_ >= n_) {
      fail();
      return s;
    }
    ++p_;
    return s;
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

 private:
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

}  // namespace vantorel::player::render
