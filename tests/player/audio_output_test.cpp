// The widget's sound on a real audio server: a movie with a looping tone
// plays in the player widget (in a process of its own, as in the runtime)
// against a private PulseAudio server with a null output, whose monitor is
// recorded and measured. Without any server the same movie plays on in
// silence.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands/system/control/pulse_server.h"
#include "swfasm/assembler.h"

namespace vantorel::player {
namespace {

namespace fs = std::filesystem;

constexpr int kToneHz = 500;
constexpr int kToneAmplitude = 12000;
// What the server's monitor is recorded at (mono).
constexpr int kRecordRate = 22050;

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

void put16(std::vector<uint8_t>& b, unsigned v) {
  b.push_back(uint8_t(v & 0xff));
  b.push_back(uint8_t(v >> 8 & 0xff));
}

// A 12 fps movie: its first frame starts a tenth of a second of tone
// (16-bit PCM, 22050 Hz mono, a whole number of periods) looped far beyond
// the movie's length; three seconds later it traces "done" and stops.
std::vector<uint8_t> toneMovie() {
  const unsigned samples = 2205;
  std::vector<uint8_t> define;
  put16(define, 1);
  define.push_back(3 << 4 | 2 << 2 | 2);  // uncompressed little-endian, 22050 Hz, 16-bit, mono
  put16(define, samples);
  put16(define, 0);
  for (unsigned i = 0; i < samples; ++i)
    put16(define, uint16_t(int16_t(
                      std::lround(kToneAmplitude * std::sin(2 * M_PI * kToneHz * i / 22050.0)))));
  std::vector<uint8_t> start;
  put16(start, 1);
  start.push_back(0x04);  // loops given
  put16(start, 0xffff);
  std::string source = "version 8\nrate 12\nframe\ntag 14 " + hex(define) + "\ntag 15 " +
                       hex(start) + "\ndoaction\npush \"tone\"\ntrace\nend\n";
  for (int i = 0; i < 35; ++i) source += "frame\n";
  source += "frame\ndoaction\npush \"done\"\ntrace\nstop\nend\n";
  return swfasm::assemble(source);
}

struct WidgetRun {
  int exitCode = -1;
  std::string output;
};

// Plays a movie in the widget's own process with an environment of its
// own: PULSE_SERVER names the server, HOME and the runtime folder are the
// test's, so no other sound server is found or started.
WidgetRun playInWidget(const fs::path& movie, const fs::path& home, const std::string& server) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PULSE_SERVER", QString::fromStdString(server));
  env.insert("HOME", QString::fromStdString(home.string()));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.string()));
  env.remove("DBUS_SESSION_BUS_ADDRESS");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess process;
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(VANTOREL_MOVIE_WINDOW, {QString::fromStdString(movie.string())});
  WidgetRun run;
  // The movie ends itself after three seconds of frames; the wait only
  // guards against a hang on a busy machine.
  if (!process.waitForFinished(180000)) {
    process.kill();
    process.waitForFinished();
  } else if (process.exitStatus() == QProcess::NormalExit) {
    run.exitCode = process.exitCode();
  }
  run.output = process.readAll().toStdString();
  return run;
}

std::vector<int16_t> readSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = int16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
  return samples;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The recording cut into 50 ms windows; of those that carry sound, the
// median level and pitch. A late frame on a busy machine leaves a gap in
// the sound, which only drops its window from the count.
struct Heard {
  size_t soundingWindows = 0;
  double rms = 0;
  double hz = 0;
};
Heard listen(const std::vector<int16_t>& s) {
  const size_t window = kRecordRate / 20;
  std::vector<double> levels, pitches;
  for (size_t at = 0; at + window <= s.size(); at += window) {
    double sum = 0;
    long first = -1, last = -1;
    int rising = 0;
    for (size_t i = at; i < at + window; ++i) {
      sum += double(s[i]) * s[i];
      if (i > at && s[i - 1] < 0 && s[i] >= 0) {
        if (first < 0) first = long(i);
        last = long(i);
        ++rising;
      }
    }
    const double rms = std::sqrt(sum / double(window));
    if (rms < 1000 || rising < 2) continue;
    levels.push_back(rms);
    pitches.push_back((rising - 1) * double(kRecordRate) / double(last - first));
  }
  return {levels.size(), median(levels), median(pitches)};
}

class AudioOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    movie = fs::path(dir.path().toStdString()) / "tone.swf";
    const std::vector<uint8_t> bytes = toneMovie();
    std::ofstream(movie, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  fs::path folder(const char* name) {
    fs::path p = fs::path(dir.path().toStdString()) / name;
    fs::create_directories(p);
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
    return p;
  }
  QTemporaryDir dir;
  fs::path movie;
};

TEST_F(AudioOutput, TheMovieSoundReachesTheAudioServer) {
  const fs::path home = folder("pulse");
  testing::PulseServer pulse(home);
  ASSERT_TRUE(pulse.running()) << "a private pulseaudio server (packages pulseaudio, "
                                  "pulseaudio-utils) could not be started";
  pulse.record();
  const WidgetRun run = playInWidget(movie, home, "unix:" + (home / "pulse.sock").string());
  pulse.stopRecording();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("tone\ndone\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("audio: on"), std::string::npos) << run.output;
  const Heard heard = listen(readSamples(pulse.recording()));
  // At least half a second of the three is heard, at the tone's pitch and
  // level: the server's output adds nothing and leaves nothing out.
  EXPECT_GE(heard.soundingWindows, 10u);
  EXPECT_NEAR(heard.hz, kToneHz, kToneHz * 0.03);
  const double level = kToneAmplitude / std::sqrt(2.0);
  EXPECT_NEAR(heard.rms, level, level * 0.2);
}

TEST_F(AudioOutput, WithoutAServerTheMoviePlaysInSilence) {
  const fs::path home = folder("none");
  const WidgetRun run = playInWidget(movie, home, "unix:" + (home / "no-server.sock").string());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // Every frame ran: the tone's frame, then the last one; nothing was
  // logged as a fault.
  EXPECT_NE(run.output.find("tone\ndone\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("audio: off"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("log: "), std::string::npos) << run.output;
}

}  // namespace
}  // namespace vantorel::player
