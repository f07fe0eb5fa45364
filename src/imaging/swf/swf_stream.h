#pragma once
// The bit stream the SWF writer builds movies in: bits packed most
// significant first, integers little-endian, and external blocks (large
// data such as a JPEG file) that are written in place without being copied
// into the buffer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vantorel::imaging::swf {

// A value that does not fit its field, or a record built out of order: a
// fault of the writer's caller, never of outside data.
class SwfError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

using Bytes = std::vector<uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

// Binary digits of n; 0 for 0.
int unsignedBits(uint64_t n);
// 1 + the binary digits of the largest magnitude; 1 when all are 0.
int signedBits(std::initializer_list<int64_t> values);

class FSWFStream {
 public:
  // The n low bits of value; value must lie within -(2^n - 1) .. 2^n - 1.
  void WriteBits(int64_t value, int bits);
  void WriteByte(uint32_t value) { WriteBits(value, 8); }
  void WriteWord(uint32_t value);
  void WriteDWord(uint32_t value);
  // Pads the partial byte with zeros; nothing when no bits are pending.
  void FlushBits();
  // Appends data by reference at the current (byte-aligned) position.
  void AppendExternal(SharedBytes data);
  // Copies the other stream's bytes and takes over its external blocks at
  // the same positions relative to them.
  void AppendStream(const FSWFStream& other);
  // The record header of a tag (short form up to 62 bytes of body, else the
  // long form with a 32-bit length), then the body.
  void WriteTagHeader(int code, const FSWFStream& body);

  // Buffered bytes plus every external block.
  uint64_t Size() const;
  // Every byte in order, external blocks in place, in pieces to `sink`.
  void SaveTo(const std::function<void(std::string_view)>& sink) const;
  // The same as one vector (tests, small movies).
  Bytes Contents() const;

 private:
  struct External {
    size_t position;  // offset into buffer_ the block precedes
    SharedBytes data;
  };
  void requireAligned(const char* what) const;

  Bytes buffer_;
  uint8_t partial_ = 0;
  int freeBits_ = 8;
  std::vector<External> externals_;
};

}  // namespace vantorel::imaging::swf
