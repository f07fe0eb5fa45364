// Plays made-up movies with sounds through vantorel-play and measures the
// recorded mix: tone, level, length and timing against the timeline. MP3
// and ADPCM data come from ffmpeg at test time.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include "player/swf_builder.h"
#include "swfasm/assembler.h"

namespace vantorel::player {
namespace {

using test::Actions;
using test::Tags;

constexpr double kRate = 44100;

void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v & 0xff));
  b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

// Format byte of DefineSound and the stream heads.
uint8_t flags(int codec, int rateCode, bool stereo) {
  return uint8_t(codec << 4 | rateCode << 2 | 2 | (stereo ? 1 : 0));
}
int rateCode(int hz) {
  return hz == 44100 ? 3 : hz == 22050 ? 2 : hz == 11025 ? 1 : 0;
}

std::vector<uint8_t> defineSound(uint16_t id, uint8_t format, uint32_t samples,
                                 const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b;
  put16(b, id);
  b.push_back(format);
  put32(b, samples);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

std::vector<uint8_t> pcmTone(double hz, double seconds, int rate, int amp) {
  std::vector<uint8_t> b;
  int n = int(seconds * rate);
  for (int i = 0; i < n; ++i) put16(b, uint16_t(int16_t(amp * std::sin(2 * M_PI * hz * i / rate))));
  return b;
}

// StartSound with optional sound info fields.
struct Info {
  bool stop = false, noMultiple = false;
  int loops = 0;                                  // 0: not given
  uint32_t in = 0, out = 0;                       // 0: not given
  std::vector<std::array<uint32_t, 3>> envelope;  // pos44, left, right
};
std::vector<uint8_t> startSound(uint16_t id, const Info& i = {}) {
  std::vector<uint8_t> b;
  put16(b, id);
  uint8_t f =
      uint8_t((i.stop ? 0x20 : 0) | (i.noMultiple ? 0x10 : 0) | (i.envelope.empty() ? 0 : 0x08) |
              (i.loops ? 0x04 : 0) | (i.out ? 0x02 : 0) | (i.in ? 0x01 : 0));
  b.push_back(f);
  if (i.in) put32(b, i.in);
  if (i.out) put32(b, i.out);
  if (i.loops) put16(b, uint16_t(i.loops));
  if (!i.envelope.empty()) {
    b.push_back(uint8_t(i.envelope.size()));
    for (auto& e : i.envelope) {
      put32(b, e[0]);
      put16(b, e[1]);
      put16(b, e[2]);
    }
  }
  return b;
}

struct Wav {
  std::vector<int16_t> s;  // interleaved stereo
  size_t frames() const { return s.size() / 2; }
  // Root mean square of one channel between two times (seconds).
  double rms(int ch, double t0, double t1) const {
    size_t a = size_t(t0 * kRate), b = std::min(frames(), size_t(t1 * kRate));
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += double(s[i * 2 + ch]) * s[i * 2 + ch];
    return b > a ? std::sqrt(sum / double(b - a)) : 0;
  }
  // Frequency from the rising zero crossings of a channel.
  double frequency(int ch, double t0, double t1) const {
    size_t a = size_t(t0 * kRate), b = std::min(frames(), size_t(t1 * kRate));
    int crossings = 0;
    long first = -1, last = -1;
    for (size_t i = a + 1; i < b; ++i) {
      if (s[(i - 1) * 2 + ch] < 0 && s[i * 2 + ch] >= 0) {
        if (first < 0) first = long(i);
        last = long(i);
        ++crossings;
      }
    }
    return crossings > 1 ? (crossings - 1) * kRate / double(last - first) : 0;
  }
  // The first time (seconds) a channel is louder than a level.
  double onset(int ch, int level) const {
    for (size_t i = 0; i < frames(); ++i)
      if (std::abs(s[i * 2 + ch]) > level) return double(i) / kRate;
    return -1;
  }
};

class Sound : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("vantorel-sound-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::vector<uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // Encodes a sine tone with ffmpeg; raw output of the codec's packets.
  std::vector<uint8_t> encode(double hz, double seconds, int rate, const std::string& codec,
                              const std::string& format) {
    auto out = dir / ("tone." + format);
    std::string cmd =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=" + std::to_string(hz) +
        ":sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds) + " -c:a " +
        codec + (codec == "libmp3lame" ? " -b:a 64k -write_xing 0 -id3v2_version 0" : "") +
        " -map 0:a -f " + format + " " + out.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return readFile(out);
  }
  // Plays a movie for some frames and reads back the recorded WAV.
  Wav play(const std::vector<uint8_t>& swf, int frames, std::string* log = nullptr,
           std::string* traces = nullptr) {
    auto movie = dir / "m.swf", wav = dir / "m.wav", err = dir / "err.txt", out = dir / "out.txt";
    std::ofstream(movie, std::ios::binary)
        .write(reinterpret_cast<const char*>(swf.data()), std::streamsize(swf.size()));
    std::string cmd = std::string(std::getenv("VANTOREL_BUILD_DIR")) + "/vantorel-play " +
                      movie.string() + " --frames " + std::to_string(frames) + " --audio " +
                      wav.string() + " >" + out.string() + " 2>" + err.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    if (log) {
      auto e = readFile(err);
      log->assign(e.begin(), e.end());
    }
    if (traces) {
      auto o = readFile(out);
      traces->assign(o.begin(), o.end());
    }
    auto bytes = readFile(wav);
    Wav w;
    EXPECT_GE(bytes.size(), 44u);
    if (bytes.size() < 44) return w;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(bytes[22] | bytes[23] << 8, 2);                                   // channels
    EXPECT_EQ(uint32_t(bytes[24] | bytes[25] << 8 | bytes[26] << 16), 44100u);  // rate
    EXPECT_EQ(bytes[34], 16);                                                   // bits
    w.s.resize((bytes.size() - 44) / 2);
    for (size_t i = 0; i < w.s.size(); ++i)
      w.s[i] = int16_t(bytes[44 + 2 * i] | bytes[45 + 2 * i] << 8);
    return w;
  }
  std::filesystem::path dir;
};

// Event sounds in each format: a 0.5 s tone started on the first frame of
// a 12 fps movie plays at its pitch and level for its length, then silence.
TEST_F(Sound, EventSoundsPlayAtTheirPitchLevelAndLength) {
  struct Case {
    const char* name;
    int codec;
    int rate;
    double hz;
  };
  const Case cases[] = {{"pcm", 3, 22050, 440}, {"adpcm", 1, 11025, 660}, {"mp3", 2, 22050, 880}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double seconds = 0.5;
    std::vector<uint8_t> data;
    uint32_t samples = uint32_t(seconds * c.rate);
    if (c.codec == 3) {
      data = pcmTone(c.hz, seconds, c.rate, 16000);
    } else if (c.codec == 1) {
      // One ADPCM packet holds 4096 samples.
      samples = 4096;
      seconds = 4096.0 / c.rate;
      data = encode(c.hz, seconds, c.rate, "adpcm_swf", "data");
    } else {
      std::vector<uint8_t> mp3 = encode(c.hz, seconds, c.rate, "libmp3lame", "mp3");
      data = {0, 0};  // no samples to skip
      data.insert(data.end(), mp3.begin(), mp3.end());
    }
    ASSERT_FALSE(data.empty());
    Tags t;
    t.tag(14, defineSound(1, flags(c.codec, rateCode(c.rate), false), samples, data));
    t.tag(15, startSound(1)).showFrame();
    for (int i = 1; i < 12; ++i) t.showFrame();
    Wav w = play(test::movie(t, 6, 12), 12);
    EXPECT_EQ(w.frames(), 44100u);  // twelve frames of 3675
    // ffmpeg's tones peak at an eighth of full scale; the MP3 encoder
    // delays its tone by a few hundredths of a second.
    double level = (c.codec == 3 ? 16000 : 4096) / std::sqrt(2.0);
    for (int ch = 0; ch < 2; ++ch) {
      EXPECT_NEAR(w.frequency(ch, 0.1, seconds - 0.05), c.hz, c.hz * 0.01);
      double rms = w.rms(ch, 0.1, seconds - 0.1);
      EXPECT_NEAR(rms, level, level * (c.codec == 3 ? 0.02 : 0.15));
      EXPECT_LT(w.rms(ch, seconds + 0.1, 1.0), 50);
    }
    EXPECT_LT(w.onset(0, 1000), c.codec == 2 ? 0.1 : 0.02);
  }
}

// Sound info: loops repeat the part between the in and out points, the
// envelope shapes each side, a later stop ends it, no-multiple keeps one.
TEST_F(Sound, SoundInfoLoopsPointsEnvelopeAndStop) {
  auto tone = pcmTone(1000, 0.2, 44100, 16000);
  auto build = [&](const Info& first, const Info* later, int laterFrame) {
    Tags t;
    t.tag(14, defineSound(1, flags(3, 3, false), 8820, tone));
    t.tag(15, startSound(1, first)).showFrame();
    for (int i = 1; i < 12; ++i) {
      if (later && i == laterFrame) t.tag(15, startSound(1, *later));
      t.showFrame();
    }
    return test::movie(t, 6, 12);
  };
  {
    SCOPED_TRACE("three loops of 0.1 s");
    Info i;
    i.loops = 3;
    i.out = 4410;
    Wav w = play(build(i, nullptr, 0), 12);
    EXPECT_GT(w.rms(0, 0.01, 0.29), 10000);
    EXPECT_LT(w.rms(0, 0.31, 1.0), 50);
  }
  {
    SCOPED_TRACE("in point skips 0.1 s");
    Info i;
    i.in = 4410;
    Wav w = play(build(i, nullptr, 0), 12);
    EXPECT_GT(w.rms(0, 0.01, 0.09), 10000);
    EXPECT_LT(w.rms(0, 0.11, 1.0), 50);
  }
  {
    SCOPED_TRACE("envelope: left silent, right fading in");
    Info i;
    i.envelope = {{0, 0, 0}, {8820, 0, 32768}};
    Wav w = play(build(i, nullptr, 0), 12);
    EXPECT_LT(w.rms(0, 0, 0.2), 50);
    double early = w.rms(1, 0.0, 0.05), late = w.rms(1, 0.15, 0.2);
    EXPECT_LT(early, 3000);
    EXPECT_GT(late, 8000);
  }
  {
    SCOPED_TRACE("a stop on frame 3 ends the looping sound");
    Info loop;
    loop.loops = 100;
    Info stop;
    stop.stop = true;
    Wav w = play(build(loop, &stop, 3), 12);
    EXPECT_GT(w.rms(0, 0.01, 0.24), 10000);
    EXPECT_LT(w.rms(0, 0.34, 1.0), 50);
  }
  {
    SCOPED_TRACE("no-multiple: a second start while playing adds nothing");
    Info once;
    once.noMultiple = true;
    Wav single = play(build(Info{}, nullptr, 0), 12);
    Wav w = play(build(Info{}, &once, 1), 12);
    EXPECT_NEAR(w.rms(0, 0.1, 0.18), single.rms(0, 0.1, 0.18), 100);
  }
}

// Volume and pan set by scripts on the root and on the player scale the
// sides; they multiply down the clip hierarchy.
TEST_F(Sound, VolumeAndPanThroughTheClipHierarchy) {
  auto tone = pcmTone(500, 1.0, 44100, 16000);
  double full = 16000 / std::sqrt(2.0);
  // newSound(owner): s = new Sound(owner) where owner is a variable (or
  // none); then s.<method>(value).
  auto call = [](Actions& a, const char* owner, const char* method, double value) {
    a.push("s");
    if (owner)
      a.push(owner).getVar().push(1.0);
    else
      a.push(0.0);
    a.push("Sound").op(0x40).setVar();  // new Sound
    a.push(value).push(1.0).push("s").getVar().push(method).op(0x52).op(0x17);
  };
  struct Case {
    const char* name;
    std::vector<std::tuple<const char*, const char*, double>> calls;
    double left, right;
  };
  const Case cases[] = {
      {"root volume 50", {{"_root", "setVolume", 50}}, 0.5, 0.5},
      {"player volume 50 and root 50",
       {{nullptr, "setVolume", 50}, {"_root", "setVolume", 50}},
       0.25,
       0.25},
      {"pan right", {{"_root", "setPan", 100}}, 0, 1},
      {"pan half left", {{"_root", "setPan", -50}}, 1, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Actions a;
    for (auto& [owner, method, value] : c.calls) call(a, owner, method, value);
    Tags t;
    t.tag(14, defineSound(1, flags(3, 3, false), 44100, tone));
    t.doAction(a).tag(15, startSound(1)).showFrame();
    for (int i = 1; i < 12; ++i) t.showFrame();
    Wav w = play(test::movie(t, 6, 12), 12);
    EXPECT_NEAR(w.rms(0, 0.1, 0.9), full * c.left, full * 0.02 + 20);
    EXPECT_NEAR(w.rms(1, 0.1, 0.9), full * c.right, full * 0.02 + 20);
  }
}

// Stream sounds play with the frames that carry their blocks: a tone in
// frames 4 to 7 only sounds during them, and a timeline that stops takes
// its stream with it.
TEST_F(Sound, StreamSoundsKeepStepWithTheTimeline) {
  const int fps = 12, rate = 22050;
  const int perFrame = rate / fps;  // 1837 samples (a little under 1/12 s)
  {
    SCOPED_TRACE("raw stream, tone in frames 4 to 7");
    Tags t;
    std::vector<uint8_t> head{flags(3, 2, false), flags(3, 2, false)};
    put16(head, uint16_t(perFrame));
    t.tag(45, head);
    std::vector<uint8_t> whole = pcmTone(700, 12.0 * perFrame / rate, rate, 16000);
    for (int f = 0; f < 12; ++f) {
      auto from = whole.begin() + 2L * f * perFrame;
      std::vector<uint8_t> block(from, from + 2L * perFrame);
      if (f < 4 || f >= 8) std::fill(block.begin(), block.end(), 0);
      t.tag(19, block).showFrame();
    }
    Wav w = play(test::movie(t, 6, fps), 12);
    EXPECT_NEAR(w.onset(0, 2000), 4.0 / fps, 0.005);
    EXPECT_NEAR(w.frequency(0, 4.0 / fps + 0.01, 8.0 / fps - 0.02), 700, 7);
    EXPECT_LT(w.rms(0, 0, 4.0 / fps - 0.005), 50);
    EXPECT_LT(w.rms(0, 8.0 / fps + 0.01, 1.0), 50);
  }
  // MP3: the encoded frames are shared out among the movie's frames by
  // their sample positions.
  std::vector<uint8_t> mp3 = encode(440, 1.0, rate, "libmp3lame", "mp3");
  std::vector<std::vector<uint8_t>> mp3Frames;
  for (size_t p = 0; p + 4 <= mp3.size();) {
    // MPEG-2 layer III: 576 samples, 72 * bitrate / rate bytes.
    static const int kBitrates[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    ASSERT_EQ(mp3[p], 0xff);
    int kbps = kBitrates[(mp3[p + 2] >> 4) & 0x0f];
    size_t len = size_t(72000 * kbps / rate + ((mp3[p + 2] >> 1) & 1));
    mp3Frames.emplace_back(mp3.begin() + long(p),
                           mp3.begin() + long(std::min(p + len, mp3.size())));
    p += len;
  }
  for (bool stops : {false, true}) {
    SCOPED_TRACE(stops ? "mp3 stream, timeline stops on frame 6" : "mp3 stream");
    Tags t;
    std::vector<uint8_t> head{flags(2, 2, false), flags(2, 2, false)};
    put16(head, uint16_t(perFrame));
    put16(head, 0);
    t.tag(45, head);
    size_t next = 0;
    for (int f = 0; f < 12; ++f) {
      std::vector<uint8_t> block;
      put16(block, uint16_t(perFrame));
      put16(block, 0);
      while (next < mp3Frames.size() && next * 576 < size_t((f + 1) * perFrame)) {
        block.insert(block.end(), mp3Frames[next].begin(), mp3Frames[next].end());
        ++next;
      }
      t.tag(19, block);
      if (stops && f == 5) t.doAction(Actions().op(0x07));  // stop
      t.showFrame();
    }
    Wav w = play(test::movie(t, 6, fps), 12);
    EXPECT_EQ(w.frames(), 44100u);
    EXPECT_NEAR(w.frequency(0, 0.1, 0.45), 440, 4.4);
    EXPECT_GT(w.rms(0, 0.1, 0.4), 2000);
    if (stops) {
      EXPECT_LT(w.rms(0, 6.0 / fps + 0.01, 1.0), 50);
    } else {
      EXPECT_GT(w.rms(0, 0.6, 0.95), 2000);
    }
  }
}

std::string hex(const std::vector<uint8_t>& b) {
  std::string out;
  char buf[4];
  for (uint8_t c : b) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// The Sound object: an attached library sound started with loops reports
// its duration, plays twice and calls onSoundComplete at its end; an MP3
// file loaded as a stream plays at once and shows its ID3 tags first.
TEST_F(Sound, SoundObjectsAttachStartLoadAndComplete) {
  std::vector<uint8_t> def =
      defineSound(1, flags(3, 3, false), 8820, pcmTone(1000, 0.2, 44100, 16000));
  std::vector<uint8_t> exportTag{1, 0, 1, 0, 't', 'o', 'n', 'e', 0};
  std::string source =
      "version 6\nrate 12\nframe\ntag 14 " + hex(def) + "\ntag 56 " + hex(exportTag) + R"(
    doaction
      push "s", 0, "Sound"
      newObject
      setVariable
      push "tone", 1, "s"
      getVariable
      push "attachSound"
      callMethod
      pop
      push "s"
      getVariable
      push "onSoundComplete"
      function ''
        push "complete ", "s"
        getVariable
        push "position"
        getMember
        add2
        trace
      end
      setMember
      push "s"
      getVariable
      push "duration"
      getMember
      trace
      push 2, 0, 2, "s"
      getVariable
      push "start"
      callMethod
      pop
    end
  )";
  for (int i = 1; i < 12; ++i) source += "frame\n";
  std::string traces;
  Wav w = play(swfasm::assemble(source), 12, nullptr, &traces);
  EXPECT_EQ(traces, "200\ncomplete 200\n");
  EXPECT_GT(w.rms(0, 0.01, 0.39), 10000);
  EXPECT_LT(w.rms(0, 0.42, 1.0), 50);

  // loadSound: the file sits beside the movie.
  std::string cmd =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
      "sine=frequency=440:sample_rate=44100:duration=0.5 -c:a libmp3lame "
      "-id3v2_version 3 -metadata title=Vantorel " +
      (dir / "tone.mp3").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string loader = R"(
    version 6
    rate 12
    frame
    doaction
      push "s", 0, "Sound"
      newObject
      setVariable
      push "s"
      getVariable
      push "onID3"
      function ''
        push "id3 ", "this"
        getVariable
        push "id3"
        getMember
        push "songname"
        getMember
        add2
        trace
      end
      setMember
      push "s"
      getVariable
      push "onLoad"
      function '' ok
        push "loaded ", "ok"
        getVariable
        add2
        trace
      end
      setMember
      push true, "tone.mp3", 2, "s"
      getVariable
      push "loadSound"
      callMethod
      pop
    end
  )";
  for (int i = 1; i < 12; ++i) loader += "frame\n";
  w = play(swfasm::assemble(loader), 12, nullptr, &traces);
  EXPECT_EQ(traces, "id3 Vantorel\nloaded true\n");
  EXPECT_NEAR(w.frequency(0, 0.15, 0.5), 440, 4.4);
  EXPECT_LT(w.rms(0, 0.7, 1.0), 50);

  // A file that is not there: onLoad(false), and silence.
  std::string missing = loader;
  missing.replace(missing.find("tone.mp3"), 8, "gone.mp3");
  w = play(swfasm::assemble(missing), 12, nullptr, &traces);
  EXPECT_EQ(traces, "loaded false\n");
  EXPECT_LT(w.rms(0, 0, 1.0), 1);
}

// A format without a decoder plays as silence and says so; the movie goes on.
TEST_F(Sound, NellymoserIsSilenceWithAMessage) {
  Tags t;
  t.tag(14, defineSound(1, flags(6, 2, false), 2048, std::vector<uint8_t>(512, 0x55)));
  t.tag(15, startSound(1)).doAction(Actions().push("on").trace()).showFrame();
  t.showFrame();
  std::string log;
  Wav w = play(test::movie(t, 6, 12), 2, &log);
  EXPECT_EQ(w.frames(), 7350u);
  EXPECT_LT(w.rms(0, 0, 0.16), 1);
  EXPECT_NE(log.find("Nellymoser"), std::string::npos) << log;
}

}  // namespace
}  // namespace vantorel::player
