/*
 * Packs bit fields most significant bit first into a byte buffer, with bits and bytes sharing
 * partial_ and freeBits_. Large blocks are kept by shared pointer at a byte position instead of
 * being copied in, and AppendStream carries them across with rebased positions. Size, SaveTo and
 * Contents walk the buffer and those blocks in position order. Block, append and save calls
 * require the stream to be byte-aligned.
 */
#include "imaging/swf/swf_stream.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <string>

namespace vantorel::imaging::swf {

int unsignedBits(uint64_t n) {
  return n == 0 ? 0 : int(std::bit_width(n));
}

// Example: values −5 and 3 give largest magnitude 5, 3 binary digits, so 4 bits; all zeros give 1.
int signedBits(std::initializer_list<int64_t> values) {
  uint64_t largest = 0;
  for (int64_t v : values) largest = std::max(largest, uint64_t(v < 0 ? -v : v));
  const int bits = 1 + unsignedBits(largest);
  if (bits > 32) throw SwfError("SWF field value too large: " + std::to_string(largest));
  return bits;
}

// Negative values are stored in two's complement by masking: −3 in 4 bits is 1101. freeBits_
// counts down as bits fill partial_, and the byte is pushed when it reaches 0.
void FSWFStream::WriteBits(int64_t value, int bits) {
  if (bits < 0 || bits > 32) throw SwfError("SWF bit field of " + std::to_string(bits) + " bits");
  const int64_t limit = (int64_t(1) << bits) - 1;
  if (value < -limit || value > limit)
    throw SwfError("SWF value " + std::to_string(value) + " does not fit " + std::to_string(bits) +
                   " bits");
  const uint64_t field = uint64_t(value) & uint64_t(limit);
  for (int i = bits - 1; i >= 0; --i) {
    --freeBits_;
    partial_ |= uint8_t(((field >> i) & 1u) << freeBits_);
    if (freeBits_ == 0) {
      buffer_.push_back(partial_);
      partial_ = 0;
      freeBits_ = 8;
    }
  }
}

void FSWFStream::WriteWord(uint32_t value) {
  WriteByte(value & 0xff);
  WriteByte((value >> 8) & 0xff);
}

void FSWFStream::WriteDWord(uint32_t value) {
  WriteWord(value & 0xffff);
  WriteWord(value >> 16);
}

void FSWFStream::FlushBits() {
  if (freeBits_ == 8) return;
  buffer_.push_back(partial_);
  partial_ = 0;
  freeBits_ = 8;
}

void FSWFStream::requireAligned(const char* what) const {
  if (freeBits_ != 8) throw SwfError(std::string(what) + " in the middle of a byte");
}

void FSWFStream::AppendExternal(SharedBytes data) {
  requireAligned("external block");
  if (data && !data->empty()) externals_.push_back({buffer_.size(), std::move(data)});
}

void FSWFStream::AppendStream(const FSWFStream& other) {
  requireAligned("appended stream");
  other.requireAligned("appended stream");
  const size_t base = buffer_.size();
  buffer_.insert(buffer_.end(), other.buffer_.begin(), other.buffer_.end());
  for (const External& e : other.externals_) externals_.push_back({base + e.position, e.data});
}

// The short form packs the code into the top 10 bits and the length into the low 6. Code 2 with a
// 100-byte body writes 191 (2×64 + 63), then the dword 100.
void FSWFStream::WriteTagHeader(int code, const FSWFStream& body) {
  const uint64_t length = body.Size();
  if (length <= 62) {
    WriteWord(uint32_t(code) * 64 + uint32_t(length));
  } else {
    if (length > 0xffffffffu) throw SwfError("SWF tag longer than 4 GB");
    WriteWord(uint32_t(code) * 64 + 63);
    WriteDWord(uint32_t(length));
  }
  AppendStream(body);
}

uint64_t FSWFStream::Size() const {
  uint64_t size = buffer_.size() + (freeBits_ == 8 ? 0 : 1);
  for (const External& e : externals_) size += e.data->size();
  return size;
}

// Blocks are held in ascending position order because positions are taken from a buffer that only
// grows. Buffer slices and blocks therefore alternate here, and several blocks at one position are
// written in the order added.
void FSWFStream::SaveTo(const std::function<void(std::string_view)>& sink) const {
  requireAligned("saved stream");
  const auto piece = [&](size_t from, size_t to) {
    if (to > from)
      sink(std::string_view(reinterpret_cast<const char*>(buffer_.data()) + from, to - from));
  };
  size_t done = 0;
  for (const External& e : externals_) {
    piece(done, e.position);
    done = e.position;
    sink(std::string_view(reinterpret_cast<const char*>(e.data->data()), e.data->size()));
  }
  piece(done, buffer_.size());
}

Bytes FSWFStream::Contents() const {
  Bytes all;
  all.reserve(size_t(Size()));
  SaveTo([&](std::string_view s) { all.insert(all.end(), s.begin(), s.end()); });
  return all;
}

}  // namespace vantorel::imaging::swf
