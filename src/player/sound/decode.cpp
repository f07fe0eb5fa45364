// Sound decoding: raw, ADPCM and MP3 (through libmpg123) to mix frames.

#include "player/sound/decode.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>

namespace vantorel::player::sound {

double Format::rate() const {
  static const double kRates[] = {5512.5, 11025, 22050, 44100};
  return kRates[rateCode & 3];
}

Format Format::fromFlags(uint8_t flags) {
  Format f;
  f.codec = flags >> 4;
  f.rateCode = (flags >> 2) & 3;
  f.sixteenBit = (flags & 2) != 0;
  f.stereo = (flags & 1) != 0;
  return f;
}

void Resampler::reset(double rate, int channels) {
  step_ = rate > 0 ? rate / kMixRate : 1;
  pos_ = 0;
  channels_ = channels == 2 ? 2 : 1;
}

void Resampler::push(const int16_t* samples, size_t frames, Pcm& out) {
  // Each source frame is held for as many output frames as fall inside it:
  // exact repetition for the SWF rates, which all divide 44.1 kHz.
  for (size_t i = 0; i < frames; ++i) {
    int16_t l = samples[i * channels_];
    int16_t r = channels_ == 2 ? samples[i * channels_ + 1] : l;
    while (pos_ < 1) {
      out.push_back(l);
      out.push_back(r);
      pos_ += step_;
    }
    pos_ -= 1;
    last_[0] = l;
    last_[1] = r;
  }
}

namespace {

// Raw samples: 8-bit ones are unsigned, 16-bit ones little-endian (the
// "native" form was always written by little-endian machines).
void decodeRaw(const Format& f, const uint8_t* data, size_t size, Resampler& rs, Pcm& out) {
  int channels = f.stereo ? 2 : 1;
  size_t bytesPerFrame = size_t(channels) * (f.sixteenBit ? 2 : 1);
  size_t frames = size / bytesPerFrame;
  std::vector<int16_t> s(frames * channels);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = f.sixteenBit ? int16_t(uint16_t(data[2 * i] | (data[2 * i + 1] << 8)))
                        : int16_t((int(data[i]) - 128) << 8);
  }
  rs.push(s.data(), frames, out);
}

// Reads bits high first, as the ADPCM data is packed.
class Bits {
 public:
  Bits(const uint8_t* d, size_t n) : d_(d), n_(n * 8) {}
  size_t left() const { return n_ - pos_; }
  uint32_t get(int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i, ++pos_)
      v = (v << 1) | ((d_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
    return v;
  }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
};

const int16_t kStepSizes[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Step index changes for each code size (2 to 5 bits), by the code's
// magnitude bits.
const int8_t kIndexShift2[] = {-1, 2};
const int8_t kIndexShift3[] = {-1, -1, 2, 4};
const int8_t kIndexShift4[] = {-1, -1, -1, -1, 2, 4, 6, 8};
const int8_t kIndexShift5[] = {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 6, 8, 10, 13, 16};

// SWF ADPCM: a code size, then packets of up to 4096 frames, each opening
// with every channel's first sample and step index in full.
void decodeAdpcm(const Format& f, const uint8_t* data, size_t size, Resampler& rs, Pcm& out) {
  Bits b(data, size);
  if (b.left() < 2) return;
  int bits = int(b.get(2)) + 2;
  const int8_t* shifts[] = {kIndexShift2, kIndexShift3, kIndexShift4, kIndexShift5};
  const int8_t* shift = shifts[bits - 2];
  uint32_t signBit = 1u << (bits - 1);
  int channels = f.stereo ? 2 : 1;
  std::vector<int16_t> frames;
  while (b.left() >= size_t(22 * channels)) {
    int sample[2] = {0, 0}, index[2] = {0, 0};
    for (int c = 0; c < channels; ++c) {
      sample[c] = int16_t(b.get(16));
      index[c] = int(b.get(6));
      frames.push_back(int16_t(sample[c]));
    }
    for (int n = 1; n < 4096 && b.left() >= size_t(bits * channels); ++n) {
      for (int c = 0; c < channels; ++c) {
        uint32_t code = b.get(bits);
        int step = kStepSizes[index[c]];
        // The magnitude bits weigh step, step/2, step/4...; half a least
        // step more rounds the difference.
        int diff = 0;
        for (uint32_t m = signBit >> 1; m; m >>= 1) {
          if (code & m) diff += step;
          step >>= 1;
        }
        diff += step;
        sample[c] = std::clamp(code & signBit ? sample[c] - diff : sample[c] + diff, -32768, 32767);
        index[c] = std::clamp(index[c] + shift[code & (signBit - 1)], 0, 88);
        frames.push_back(int16_t(sample[c]));
      }
    }
  }
  rs.push(frames.data(), frames.size() / channels, out);
}

}  // namespace

Pcm decodeEvent(const Format& f, const uint8_t* data, size_t size, uint32_t sampleCount,
                std::string& problem) {
  Pcm out;
  Resampler rs;
  rs.reset(f.rate(), f.stereo ? 2 : 1);
  switch (f.codec) {
    case 0:
    case 3:
      decodeRaw(f, data, size, rs, out);
      break;
    case 1:
      decodeAdpcm(f, data, size, rs, out);
      break;
    case 2: {
      if (size < 2) return out;
      // Two bytes of encoder delay to skip come first.
      int16_t seek = int16_t(data[0] | (data[1] << 8));
      Mp3Decoder mp3;
      if (!mp3.ok()) {
        problem = "the MP3 decoder cannot start";
        return out;
      }
      mp3.feed(data + 2, size - 2, out);
      size_t skip = std::min(
          out.size() / 2,
          mixFrames(uint64_t(std::max<int>(seek, 0)), mp3.rate() > 0 ? double(mp3.rate()) : 44100));
      out.erase(out.begin(), out.begin() + ptrdiff_t(skip * 2));
      break;
    }
    case 4:
    case 5:
    case 6:
      problem = "Nellymoser sound is not supported; it plays as silence";
      break;
    default:
      problem = "sound format " + std::to_string(f.codec) + " is not supported";
      break;
  }
  // The sample count is what plays: a longer decode (padding) is cut.
  size_t want = mixFrames(sampleCount, f.rate()) * 2;
  if (sampleCount && out.size() > want) out.resize(want);
  return out;
}

Mp3Decoder::Mp3Decoder() {
  static const bool ready = mpg123_init() == MPG123_OK;
  if (!ready) return;
  int err = 0;
  mpg123_handle* h = mpg123_new(nullptr, &err);
  if (!h) return;
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  mpg123_format_none(h);
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i)
    mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open_feed(h) != MPG123_OK) {
    mpg123_delete(h);
    return;
  }
  handle_ = h;
}

Mp3Decoder::~Mp3Decoder() {
  if (handle_) mpg123_delete(handle_);
}

void Mp3Decoder::feed(const uint8_t* data, size_t size, Pcm& out) {
  if (!handle_) return;
  if (size && mpg123_feed(handle_, data, size) != MPG123_OK) return;
  int16_t buf[4608];
  for (int guard = 0; guard < 1000000; ++guard) {
    size_t done = 0;
    int r = mpg123_read(handle_, reinterpret_cast<unsigned char*>(buf), sizeof buf, &done);
    if (r == MPG123_NEW_FORMAT) {
      int enc = 0;
      mpg123_getformat(handle_, &rate_, &channels_, &enc);
      resampler_.reset(double(rate_), channels_);
    }
    if (done > 0 && channels_ > 0)
      resampler_.push(buf, done / (sizeof(int16_t) * size_t(channels_)), out);
    if (mpg123_meta_check(handle_) & MPG123_NEW_ID3) readTags();
    if (r == MPG123_NEED_MORE || r == MPG123_DONE) break;
    if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
      // A damaged frame: mpg123 resynchronises on the next call, unless
      // it is stuck, which the absence of progress shows.
      if (done == 0) break;
    }
  }
}

namespace {

std::string text(const mpg123_string* s) {
  if (!s || !s->p || !s->fill) return std::string();
  return std::string(s->p, strnlen(s->p, s->fill));
}

std::string field(const char* p, size_t n) {
  std::string s(p, strnlen(p, n));
  while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
  return s;
}

}  // namespace

void Mp3Decoder::readTags() {
  mpg123_id3v1* v1 = nullptr;
  mpg123_id3v2* v2 = nullptr;
  if (mpg123_id3(handle_, &v1, &v2) != MPG123_OK) return;
  if (v1) {
    tags_["songname"] = field(v1->title, sizeof v1->title);
    tags_["artist"] = field(v1->artist, sizeof v1->artist);
    tags_["album"] = field(v1->album, sizeof v1->album);
    tags_["year"] = field(v1->year, sizeof v1->year);
    tags_["comment"] = field(v1->comment, 28);
    if (v1->comment[28] == 0 && v1->comment[29] != 0)
      tags_["track"] = std::to_string(uint8_t(v1->comment[29]));
    tags_["genre"] = std::to_string(uint8_t(v1->genre));
  }
  if (v2) {
    // The player shows each text frame under its own id as well as under
    // the friendly names.
    static const std::map<std::string, std::string> kNames = {
        {"TIT2", "songname"}, {"TPE1", "artist"}, {"TALB", "album"},
        {"TYER", "year"},     {"TRCK", "track"},  {"TCON", "genre"}};
    for (size_t i = 0; i < v2->texts; ++i) {
      const mpg123_text& t = v2->text[i];
      std::string id(t.id, 4);
      std::string value = text(&t.text);
      tags_[id] = value;
      auto it = kNames.find(id);
      if (it != kNames.end()) tags_[it->second] = value;
    }
    if (v2->comments > 0) {
      tags_["COMM"] = text(&v2->comment_list[0].text);
      tags_["comment"] = tags_["COMM"];
    }
  }
  tagsChanged_ = true;
}

StreamDecoder::StreamDecoder(const Format& f) : format_(f) {
  resampler_.reset(f.rate(), f.stereo ? 2 : 1);
}

void StreamDecoder::block(const uint8_t* data, size_t size, Pcm& out, std::string& problem) {
  switch (format_.codec) {
    case 0:
    case 3:
      decodeRaw(format_, data, size, resampler_, out);
      break;
    case 1: {
      // Each block is a complete ADPCM stream of its own.
      Resampler rs = resampler_;
      decodeAdpcm(format_, data, size, rs, out);
      resampler_ = rs;
      break;
    }
    case 2:
      // Sample count and seek samples, then frames that may carry the
      // previous block's bit reservoir on: one decoder for the stream.
      if (size < 4) return;
      if (!mp3_) mp3_ = std::make_unique<Mp3Decoder>();
      mp3_->feed(data + 4, size - 4, out);
      break;
    default:
      problem = format_.codec >= 4 && format_.codec <= 6
                    ? "Nellymoser sound is not supported; it plays as silence"
                    : "sound format " + std::to_string(format_.codec) + " is not supported";
      break;
  }
}

}  // namespace vantorel::player::sound
