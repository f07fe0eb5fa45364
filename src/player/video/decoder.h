#pragma once
// Decoding of the video codecs SWF and FLV files carry, behind a small
// interface so the rest of the engine never sees the codec library. Pictures
// come out as 32-bit pixels ready to draw.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vantorel::player::video {

// Codec ids as DefineVideoStream and FLV video tags number them.
enum Codec : int {
  kH263 = 2,      // Sorenson H.263
  kScreen = 3,    // Screen video
  kVp6 = 4,       // On2 VP6
  kVp6Alpha = 5,  // On2 VP6 with an alpha channel
  kScreen2 = 6,   // Screen video version 2
};

// Where packets come from: FLV files lead VP6 packets with a byte that
// trims the picture; VideoFrame tags in a SWF have no such byte.
enum class Container { Swf, Flv };

struct Picture {
  int width = 0, height = 0;
  // Premultiplied 0xAARRGGBB, row by row.
  std::vector<uint32_t> pixels;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // A decoder for a codec id; null for an id no decoder exists for here.
  static std::unique_ptr<Decoder> create(int codec, Container container);

  // Decodes one packet into `out`; false (and `out` untouched) when the
  // packet is damaged or gives no picture yet.
  virtual bool decode(const uint8_t* data, size_t size, Picture& out) = 0;
  // Forgets the pictures before, so the next packet may be a keyframe
  // after a jump.
  virtual void reset() = 0;
};

// Whether a packet starts a picture on its own (decoding may begin there),
// read from its header; packets whose codec does not say count as keyframes
// only at the stream's start, so this gives false for them.
bool isKeyframe(int codec, Container container, const uint8_t* data, size_t size);

// Limited-range BT.601 (the studio swing video codecs use) to premultiplied
// ARGB. Planes are sized as 4:2:0 subsampling gives; `alpha` may be null.
void yuvToArgb(int width, int height, const uint8_t* y, int yStride, const uint8_t* u, int uStride,
               const uint8_t* v, int vStride, const uint8_t* alpha, int alphaStride, uint32_t* out);

}  // namespace vantorel::player::video
