// Movies as a package or a loadMovie call may carry them: read, play a few
// frames, and never crash or hang.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "player/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantorel::player::Engine engine;
  engine.setScriptTimeLimit(std::chrono::milliseconds(200));
  try {
    engine.loadBytes(std::vector<uint8_t>(data, data + size));
    for (int frame = 0; frame < 5 && !engine.quitRequested(); ++frame) engine.advanceFrame();
  } catch (const std::exception&) {
  }
  return 0;
}
