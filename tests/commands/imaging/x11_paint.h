#pragma once
// Draws known pictures on an X server for the capture tests: rectangles on
// the root window and plain coloured windows on top. Kept apart so test
// files need not include Xlib.

#include <cstdint>
#include <string>

namespace vantorel::testing {

class X11Paint {
 public:
  explicit X11Paint(const std::string& display);
  ~X11Paint();
  X11Paint(const X11Paint&) = delete;
  X11Paint& operator=(const X11Paint&) = delete;

  bool connected() const { return display_ != nullptr; }
  // `rgb` as 0xRRGGBB on a 24-bit screen.
  void fillRoot(int x, int y, int width, int height, uint32_t rgb);
  // A mapped window of one colour above everything (no window manager
  // moves it); answers its id.
  uint64_t colourWindow(int x, int y, int width, int height, uint32_t rgb);
  void destroy(uint64_t window);

 private:
  void* display_ = nullptr;
};

}  // namespace vantorel::testing
