#pragma once
// The application for the media tests: widgets on a real X server (the
// test run's Xvfb, else one of the test's own), sound to a private
// PulseAudio server with a null output, and a wait that keeps events
// flowing until something has happened.

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "commands/system/control/pulse_server.h"
#include "commands/system/info/xvfb_server.h"

namespace vantorel::testing {

// Runs events until `done` answers true or `ms` pass; done()'s last answer.
inline bool eventually(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// A 16-bit mono WAV of a sine tone, `seconds` long at 22050 Hz.
inline void writeToneWav(const std::string& path, int seconds, double frequency = 440.0) {
  const uint32_t rate = 22050, samples = rate * uint32_t(seconds), bytes = samples * 2;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  u32(36 + bytes);
  out << "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out << "data";
  u32(bytes);
  for (uint32_t i = 0; i < samples; ++i)
    u16(uint16_t(int16_t(12000 * std::sin(2 * M_PI * frequency * i / rate))));
}

// X server first (the platform plugin reads DISPLAY when the app starts).
struct MediaTestApp {
  MediaTestApp(int& argc, char** argv) {
    if (!std::getenv("DISPLAY")) xvfb = std::make_unique<XvfbServer>("1280x800x24");
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Chromium refuses to run as root without these; the runtime sets
    // nothing of the kind itself.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    app = std::make_unique<QApplication>(argc, argv);
  }
  std::unique_ptr<XvfbServer> xvfb;
  std::unique_ptr<QApplication> app;
};

}  // namespace vantorel::testing
