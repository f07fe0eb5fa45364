#pragma once
// Sound decoding for the mixer: every format a movie can hold (and MP3
// files loaded by scripts) turned into 16-bit stereo at 44.1 kHz, the one
// rate the mixer works at.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct mpg123_handle_struct;

namespace vantorel::player::sound {

inline constexpr int kMixRate = 44100;

// Interleaved stereo frames at kMixRate.
using Pcm = std::vector<int16_t>;

// How a DefineSound or SoundStreamHead describes its data.
struct Format {
  int codec = 0;  // 0 raw (native), 1 ADPCM, 2 MP3, 3 raw little-endian, 4-6 Nellymoser, 11 Speex
  int rateCode = 0;  // 0 5.5 kHz, 1 11 kHz, 2 22 kHz, 3 44 kHz
  bool sixteenBit = true;
  bool stereo = false;
  double rate() const;
  // From the flags byte shared by DefineSound and the stream heads.
  static Format fromFlags(uint8_t flags);
};

// Turns samples at any rate and channel count into mix frames; keeps its
// place between calls so blocks of a stream join without a seam.
class Resampler {
 public:
  void reset(double rate, int channels);
  void push(const int16_t* samples, size_t frames, Pcm& out);

 private:
  double step_ = 1;  // source frames per output frame
  double pos_ = 0;   // into the frames pushed next
  int channels_ = 1;
  int16_t last_[2] = {0, 0};
};

// Decodes a whole event sound (DefineSound body after its header). Data
// cut short gives what was whole; a format we cannot play gives nothing
// and a reason in `problem`.
Pcm decodeEvent(const Format& f, const uint8_t* data, size_t size, uint32_t sampleCount,
                std::string& problem);

// MP3 from a byte stream fed piece by piece (stream blocks, files).
class Mp3Decoder {
 public:
  Mp3Decoder();
  ~Mp3Decoder();
  Mp3Decoder(const Mp3Decoder&) = delete;
  Mp3Decoder& operator=(const Mp3Decoder&) = delete;
  // Adds data and appends all it can decode now.
  void feed(const uint8_t* data, size_t size, Pcm& out);
  bool ok() const { return handle_ != nullptr; }
  // Rate and channels of the stream once the first frame is read.
  long rate() const { return rate_; }
  // ID3 tags met so far (v1 and v2 names mapped to the player's: songname,
  // artist, album, year, comment, track, genre).
  const std::map<std::string, std::string>& tags() const { return tags_; }
  bool tagsChanged() {
    bool c = tagsChanged_;
    tagsChanged_ = false;
    return c;
  }

 private:
  void readTags();
  ::mpg123_handle_struct* handle_ = nullptr;
  Resampler resampler_;
  long rate_ = 0;
  int channels_ = 0;
  std::map<std::string, std::string> tags_;
  bool tagsChanged_ = false;
};

// One timeline's stream sound: the head's format, then one block a frame.
class StreamDecoder {
 public:
  explicit StreamDecoder(const Format& f);
  // The body of a SoundStreamBlock.
  void block(const uint8_t* data, size_t size, Pcm& out, std::string& problem);

 private:
  Format format_;
  Resampler resampler_;
  std::unique_ptr<Mp3Decoder> mp3_;
};

// The frames of a sound at kMixRate for a sample count at its own rate.
inline size_t mixFrames(uint64_t samples, double rate) {
  return rate > 0 ? size_t(double(samples) * kMixRate / rate + 0.5) : 0;
}

}  // namespace vantorel::player::sound
