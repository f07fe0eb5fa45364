// vantorel-play: plays a movie without a window and prints its trace output.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>

#include "player/engine.h"
#include "player/net/qt_fetcher.h"
#include "player/render/bitmaps.h"
#include "player/render/renderer.h"

namespace {

void usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: vantorel-play MOVIE [--frames N | --ticks N] [--realtime]\n"
               "                     [--snapshot FILE.png]\n"
               "Plays a Flash movie without a window and prints what it traces.\n"
               "  --frames N  stop after N frames (the first frame counts)\n"
               "  --ticks N   stop after N frame intervals of the movie's clock\n"
               "  --realtime  play at the movie's frame rate on the real clock, as an\n"
               "              application does: getTimer, timers and dates keep real\n"
               "              time (by default each frame moves the clock on by one\n"
               "              frame interval at once, so that runs repeat)\n"
               "  --snapshot FILE.png  save the last frame played as a picture\n"
               "  --audio FILE.wav     record the sound of the frames played (16-bit\n"
               "                       PCM, 44.1 kHz stereo)\n"
               "Without a limit the movie plays until it calls fscommand(\"quit\").\n"
               "Movies load files relative to their folder and http(s) addresses; on\n"
               "the paced clock each frame waits for the answers asked for before it.\n");
}

// Draws the stage at the movie's own size and writes it whole or not at all.
bool saveSnapshot(vantorel::player::Engine& engine, const std::string& path) {
  int w = std::max(1, engine.frameWidth()), h = std::max(1, engine.frameHeight());
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor::fromRgb(QRgb(0xff000000u | engine.backgroundColour())));
  {
    QPainter painter(&image);
    vantorel::player::render::renderEngine(painter, engine, QRect(0, 0, w, h));
  }
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
    std::fprintf(stderr, "vantorel-play: cannot write the picture %s\n", path.c_str());
    return false;
  }
  return true;
}

// Writes the recorded mix as a WAV file, whole or not at all.
bool saveAudio(const std::vector<int16_t>& samples, const std::string& path) {
  QByteArray wav;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) wav.append(char((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](uint16_t v) {
    wav.append(char(v & 0xff));
    wav.append(char(v >> 8));
  };
  const uint32_t rate = 44100, channels = 2, bytes = uint32_t(samples.size() * 2);
  wav.append("RIFF", 4);
  u32(36 + bytes);
  wav.append("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(channels * 2);
  u16(16);
  wav.append("data", 4);
  u32(bytes);
  for (int16_t s : samples) u16(uint16_t(s));
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size() || !file.commit()) {
    std::fprintf(stderr, "vantorel-play: cannot write the sound file %s\n", path.c_str());
    return false;
  }
  return true;
}

bool parseCount(const std::string& text, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != 0 || v < 0) return false;
  out = v;
  return true;
}

// Waits until the next frame is due, running the movie's timers that
// fall due meanwhile. A frame that is already late plays at once, and the
// ones after it keep their spacing: frames are never caught up on.
void waitForFrame(vantorel::player::Engine& engine, std::chrono::steady_clock::time_point& due,
                  vantorel::player::Fetcher* fetcher) {
  using namespace std::chrono;
  const auto frame = duration_cast<steady_clock::duration>(
      duration<double>(1.0 / std::max(engine.frameRate(), 0.01)));
  due += frame;
  if (steady_clock::now() > due) due = steady_clock::now();
  while (!engine.quitRequested()) {
    const auto now = steady_clock::now();
    if (now >= due) return;
    auto until = due;
    const double timer = engine.msUntilNextTimer();
    if (timer >= 0)
      until = std::min(
          until, now + duration_cast<steady_clock::duration>(duration<double, std::milli>(timer)));
    if (fetcher && fetcher->pending() > 0) {
      // Answers arriving meanwhile are taken as they come.
      const auto ms = duration_cast<milliseconds>(until - now).count();
      fetcher->poll(int(std::max<long long>(ms, 1)));
      if (steady_clock::now() < until) continue;
    } else {
      std::this_thread::sleep_until(until);
    }
    if (until < due) engine.runTimers();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string movie;
  long frames = -1;
  std::string snapshot;
  bool realtime = false;
  std::string audio;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    }
    if (a == "--frames" || a == "--ticks") {
      if (i + 1 >= argc || !parseCount(argv[i + 1], frames)) {
        std::fprintf(stderr, "vantorel-play: %s needs a whole number\n", a.c_str());
        return 2;
      }
      ++i;
    } else if (a == "--realtime") {
      realtime = true;
    } else if (a == "--snapshot") {
      if (i + 1 >= argc || argv[i + 1][0] == 0) {
        std::fprintf(stderr, "vantorel-play: --snapshot needs a file name\n");
        return 2;
      }
      snapshot = argv[++i];
    } else if (a == "--audio") {
      if (i + 1 >= argc || argv[i + 1][0] == 0) {
        std::fprintf(stderr, "vantorel-play: --audio needs a file name\n");
        return 2;
      }
      audio = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "vantorel-play: unknown option %s\n", a.c_str());
      usage(stderr);
      return 2;
    } else if (movie.empty()) {
      movie = a;
    } else {
      std::fprintf(stderr, "vantorel-play: only one movie can be played\n");
      return 2;
    }
  }
  if (movie.empty()) {
    usage(stderr);
    return 2;
  }
  // Pictures need a GUI application for fonts; no display is needed.
  std::unique_ptr<QGuiApplication> gui;
  if (!snapshot.empty()) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int guiArgc = 1;
    gui = std::make_unique<QGuiApplication>(guiArgc, argv);
  }
  // http(s) loads go through Qt Network, which needs an application.
  std::unique_ptr<QCoreApplication> core;
  if (!gui) {
    static int coreArgc = 1;
    core = std::make_unique<QCoreApplication>(coreArgc, argv);
  }
  vantorel::player::QtFetcher fetcher;
  vantorel::player::Engine engine;
  engine.setFetcher(&fetcher);
  engine.setTraceHandler([](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
  });
  engine.setLogHandler(
      [](const std::string& text) { std::fprintf(stderr, "vantorel-play: %s\n", text.c_str()); });
  engine.setRealClock(realtime);
  // BitmapData.draw of clips and JPEG bitmaps for loadBitmap.
  vantorel::player::render::installBitmapSupport(engine.stage());
  try {
    engine.loadFile(movie);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantorel-play: %s\n", e.what());
    return 1;
  }
  engine.stage().collectAudio = !audio.empty();
  // Frames and ticks are the same thing here: one frame per interval of
  // the clock, simulated unless the clock is real.
  std::chrono::steady_clock::time_point due;
  for (long n = 0; frames < 0 || n < frames; ++n) {
    if (realtime && n > 0) waitForFrame(engine, due, &fetcher);
    // On the paced clock a frame waits for the answers asked for before
    // it, so that runs repeat; a peer that does not answer fails the
    // request after the fetcher's own time limit.
    if (!realtime)
      while (fetcher.pending() > 0) fetcher.poll(1000);
    if (engine.quitRequested()) break;
    engine.advanceFrame();
    if (n == 0) due = std::chrono::steady_clock::now();
    if (engine.quitRequested()) break;
  }
  std::fflush(stdout);
  if (!snapshot.empty() && !saveSnapshot(engine, snapshot)) return 1;
  if (!audio.empty() && !saveAudio(engine.stage().audioOut, audio)) return 1;
  return 0;
}
