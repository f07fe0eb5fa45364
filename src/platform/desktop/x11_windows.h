#pragma once
// Other programs' X11 windows, as far as the preview window needs them.

#include <cstdint>
#include <optional>

namespace vantorel::platform {

struct WindowSize {
  int width = 0;
  int height = 0;
};

// The client size of the X11 window `id`; nothing when it does not exist
// (or there is no X server).
std::optional<WindowSize> foreignWindowSize(uint64_t id);

}  // namespace vantorel::platform
