// Movies as a package or a loadMovie call may carry them: read, play a few
// frames, take some pointer and key input, and never crash or hang.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "player/display/input.h"
#include "player/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantorel::player::Engine engine;
  engine.setScriptTimeLimit(std::chrono::milliseconds(200));
  try {
    engine.loadBytes(std::vector<uint8_t>(data, data + size));
    for (int frame = 0; frame < 5 && !engine.quitRequested(); ++frame) engine.advanceFrame();
    // The movie's own bytes steer the pointer and keys, so buttons, fields
    // and listeners in it meet input.
    vantorel::player::Stage& stage = engine.stage();
    for (size_t i = 0; i + 1 < size && i < 64; i += 2) {
      namespace input = vantorel::player::input;
      input::mouseMove(stage, double(data[i]) * 40, double(data[i + 1]) * 30);
      switch (data[i] & 3) {
        case 0:
          input::mouseDown(stage);
          break;
        case 1:
          input::mouseUp(stage);
          break;
        case 2:
          input::keyDown(stage, data[i + 1], data[i + 1] & 0x7f, data[i] & 4, data[i] & 8);
          input::keyUp(stage, data[i + 1], data[i + 1] & 0x7f);
          break;
        default:
          input::typeText(stage, std::string(1, char(data[i + 1] & 0x7f)));
          break;
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
