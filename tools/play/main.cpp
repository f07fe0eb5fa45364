// vantorel-play: plays a movie without a window and prints its trace output.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "player/engine.h"

namespace {

void usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: vantorel-play MOVIE [--frames N | --ticks N]\n"
               "Plays a Flash movie without a window and prints what it traces.\n"
               "  --frames N  stop after N frames (the first frame counts)\n"
               "  --ticks N   stop after N frame intervals of the movie's clock\n"
               "Without a limit the movie plays until it calls fscommand(\"quit\").\n");
}

bool parseCount(const std::string& text, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != 0 || v < 0) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string movie;
  long frames = -1;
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
  vantorel::player::Engine engine;
  engine.setTraceHandler([](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
  });
  engine.setLogHandler(
      [](const std::string& text) { std::fprintf(stderr, "vantorel-play: %s\n", text.c_str()); });
  try {
    engine.loadFile(movie);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantorel-play: %s\n", e.what());
    return 1;
  }
  // Frames and ticks are the same thing here: the clock is simulated, one
  // frame interval per step.
  for (long n = 0; frames < 0 || n < frames; ++n) {
    engine.advanceFrame();
    if (engine.quitRequested()) break;
  }
  std::fflush(stdout);
  return 0;
}
