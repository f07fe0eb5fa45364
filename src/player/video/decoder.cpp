#include "player/video/decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace vantorel::player::video {

namespace {

// Pictures larger than this are refused: a damaged header must not make
// the decoder allocate gigabytes.
constexpr int kMaxSide = 4096;

uint8_t clampByte(int v) {
  return uint8_t(std::clamp(v, 0, 255));
}

class LavDecoder : public Decoder {
 public:
  LavDecoder(int codec, Container container) : codec_(codec), container_(container) {}
  ~LavDecoder() override {
    close();
    if (sws_) sws_freeContext(sws_);
  }

  bool decode(const uint8_t* data, size_t size, Picture& out) override {
    if (!data || size == 0 || size > (64u << 20)) return false;
    // FLV's VP6 packets begin with the trim byte, which the decoder takes
    // as its one byte of setup data.
    bool trimByte = container_ == Container::Flv && (codec_ == kVp6 || codec_ == kVp6Alpha);
    uint8_t trim = 0;
    if (trimByte) {
      trim = data[0];
      ++data;
      --size;
      if (size == 0) return false;
    }
    if (!ctx_ || (trimByte && trim != trim_)) {
      close();
      trim_ = trim;
      if (!open(trimByte)) return false;
    }
    if (!packet_) packet_ = av_packet_alloc();
    if (!frame_) frame_ = av_frame_alloc();
    if (!packet_ || !frame_) return false;
    // The codec reads a little past the end of its input; give it padding.
    buffer_.assign(data, data + size);
    buffer_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    av_packet_unref(packet_);
    packet_->data = buffer_.data();
    packet_->size = int(size);
    if (avcodec_send_packet(ctx_, packet_) < 0) return false;
    bool got = false;
    while (avcodec_receive_frame(ctx_, frame_) >= 0) {
      got = convert(*frame_, out) || got;
      av_frame_unref(frame_);
    }
    return got;
  }

  void reset() override {
    if (ctx_) avcodec_flush_buffers(ctx_);
  }

 private:
  bool open(bool withTrim) {
    AVCodecID id = AV_CODEC_ID_NONE;
    switch (codec_) {
      case kH263:
        id = AV_CODEC_ID_FLV1;
        break;
      case kScreen:
        id = AV_CODEC_ID_FLASHSV;
        break;
      case kVp6:
        id = AV_CODEC_ID_VP6F;
        break;
      case kVp6Alpha:
        id = AV_CODEC_ID_VP6A;
        break;
      case kScreen2:
        id = AV_CODEC_ID_FLASHSV2;
        break;
      default:
        return false;
    }
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return false;
    ctx_ = avcodec_alloc_context3(codec);
    if (!ctx_) return false;
    ctx_->thread_count = 1;
    ctx_->max_pixels = int64_t(kMaxSide) * kMaxSide;
    if (withTrim) {
      ctx_->extradata = static_cast<uint8_t*>(av_mallocz(1 + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!ctx_->extradata) return false;
      ctx_->extradata[0] = trim_;
      ctx_->extradata_size = 1;
    }
    if (avcodec_open2(ctx_, codec, nullptr) < 0) {
      close();
      return false;
    }
    return true;
  }

  void close() {
    if (ctx_) avcodec_free_context(&ctx_);
    if (packet_) av_packet_free(&packet_);
    if (frame_) av_frame_free(&frame_);
  }

  bool convert(const AVFrame& f, Picture& out) {
    if (f.width <= 0 || f.height <= 0 || f.width > kMaxSide || f.height > kMaxSide) return false;
    std::vector<uint32_t> pixels(size_t(f.width) * size_t(f.height));
    auto fmt = AVPixelFormat(f.format);
    if (fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVA420P) {
      bool alpha = fmt == AV_PIX_FMT_YUVA420P;
      yuvToArgb(f.width, f.height, f.data[0], f.linesize[0], f.data[1], f.linesize[1], f.data[2],
                f.linesize[2], alpha ? f.data[3] : nullptr, alpha ? f.linesize[3] : 0,
                pixels.data());
    } else {
      // Screen video decodes to RGB already: only the byte order changes.
      sws_ = sws_getCachedContext(sws_, f.width, f.height, fmt, f.width, f.height, AV_PIX_FMT_BGRA,
                                  SWS_POINT, nullptr, nullptr, nullptr);
      if (!sws_) return false;
      uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(pixels.data()), nullptr, nullptr, nullptr};
      int dstStride[4] = {f.width * 4, 0, 0, 0};
      sws_scale(sws_, f.data, f.linesize, 0, f.height, dst, dstStride);
      for (uint32_t& p : pixels) p |= 0xff000000u;
    }
    out.width = f.width;
    out.height = f.height;
    out.pixels = std::move(pixels);
    return true;
  }

  int codec_;
  Container container_;
  uint8_t trim_ = 0;
  AVCodecContext* ctx_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  std::vector<uint8_t> buffer_;
};

// Reads bits from the front of a packet, most significant first; zeros
// past the end.
struct Bits {
  const uint8_t* p;
  size_t size;
  size_t pos = 0;
  uint32_t read(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) {
      size_t byte = pos / 8;
      int bit = byte < size ? (p[byte] >> (7 - pos % 8)) & 1 : 0;
      v = (v << 1) | uint32_t(bit);
    }
    return v;
  }
};

}  // namespace

std::unique_ptr<Decoder> Decoder::create(int codec, Container container) {
  // Damaged packets are answered by the caller; the library's own
  // complaints would only fill the terminal.
  av_log_set_level(AV_LOG_QUIET);
  switch (codec) {
    case kH263:
    case kScreen:
    case kVp6:
    case kVp6Alpha:
    case kScreen2:
      return std::make_unique<LavDecoder>(codec, container);
    default:
      return nullptr;
  }
}

bool isKeyframe(int codec, Container container, const uint8_t* data, size_t size) {
  if (!data || size == 0) return false;
  switch (codec) {
    case kH263: {
      // Start code, version, temporal reference, size (with its own
      // width and height for the custom sizes), then the picture type.
      Bits b{data, size};
      if (b.read(17) != 1) return false;
      b.read(5);
      b.read(8);
      uint32_t format = b.read(3);
      if (format == 0) b.read(16);
      if (format == 1) b.read(32);
      return b.read(2) == 0 && b.pos <= size * 8;
    }
    case kVp6:
    case kVp6Alpha: {
      size_t skip = (container == Container::Flv ? 1 : 0) + (codec == kVp6Alpha ? 3 : 0);
      return size > skip && (data[skip] & 0x80) == 0;
    }
    default:
      return false;
  }
}

void yuvToArgb(int width, int height, const uint8_t* y, int yStride, const uint8_t* u, int uStride,
               const uint8_t* v, int vStride, const uint8_t* alpha, int alphaStride,
               uint32_t* out) {
  // Each chroma sample covers its 2x2 block of pixels as it is, without
  // blending into the neighbours: the player keeps colour edges sharp.
  for (int py = 0; py < height; ++py) {
    for (int px = 0; px < width; ++px) {
      // Fixed point, 16 fractional bits, of:
      //   R = 1.164 (Y-16) + 1.596 (V-128)
      //   G = 1.164 (Y-16) - 0.391 (U-128) - 0.813 (V-128)
      //   B = 1.164 (Y-16) + 2.018 (U-128)
      int64_t yy = (int64_t(y[py * yStride + px]) - 16) * 76309;
      int64_t uu = int64_t(u[(py >> 1) * uStride + (px >> 1)]) - 128;
      int64_t vv = int64_t(v[(py >> 1) * vStride + (px >> 1)]) - 128;
      constexpr int64_t kHalf = int64_t(1) << 15;
      int r = int((yy + 104597 * vv + kHalf) >> 16);
      int g = int((yy - 25675 * uu - 53279 * vv + kHalf) >> 16);
      int b = int((yy + 132201 * uu + kHalf) >> 16);
      uint32_t a = alpha ? alpha[py * alphaStride + px] : 255;
      uint32_t rr = clampByte(r), gg = clampByte(g), bb = clampByte(b);
      // Colour that comes with an alpha plane is premultiplied already;
      // a channel above its alpha would be no colour at all.
      rr = std::min(rr, a);
      gg = std::min(gg, a);
      bb = std::min(bb, a);
      out[size_t(py) * size_t(width) + size_t(px)] = (a << 24) | (rr << 16) | (gg << 8) | bb;
    }
  }
}

}  // namespace vantorel::player::video
