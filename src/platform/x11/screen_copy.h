#pragma once
// Copies of the X11 screen: the root window's pixels, every window on it
// included, as the display shows them. Each call opens its own connection
// to $DISPLAY, whatever Qt platform the host runs on.

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vantorel::x11 {

class ScreenCopyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The rectangle (root window coordinates, origin at the top-left corner of
// the screen) as 0xFFRRGGBB pixels, rows top to bottom. Parts beyond the
// screen are black. Throws ScreenCopyError when there is no display.
std::vector<uint32_t> copyScreen(int x, int y, int width, int height);

}  // namespace vantorel::x11
