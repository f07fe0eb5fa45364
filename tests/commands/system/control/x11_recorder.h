#pragma once
// An X11 client for tests that records what reaches its windows: keys,
// buttons and client messages, in order. Kept apart so test files need not
// include Xlib (its macros clash with Qt and GoogleTest).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::testing {

class X11Recorder {
 public:
  explicit X11Recorder(const std::string& display);
  ~X11Recorder();
  X11Recorder(const X11Recorder&) = delete;
  X11Recorder& operator=(const X11Recorder&) = delete;

  bool connected() const { return display_ != nullptr; }
  // A top-level window that records what it receives.
  uint64_t makeWindow(int x, int y, int width, int height, bool map);
  // Maps the window, waits until it shows, and gives it the keyboard focus.
  void showAndFocus(uint64_t window);
  uint64_t focusedWindow();
  bool mapped(uint64_t window);
  // Events in order, as "KeyPress v", "KeyRelease Control_L", "ButtonPress 1",
  // "ClientMessage VANTOREL_MESSAGE 1024 7 -3"; waits until `count` came or
  // about five seconds passed.
  std::vector<std::string> events(size_t count);
  // Events that came without waiting for more.
  std::vector<std::string> pendingEvents();
  std::pair<int, int> pointer();
  // The root window's pixel as 0xRRGGBB, and the pixmap _XROOTPMAP_ID names.
  uint32_t rootPixel(int x, int y);
  uint64_t rootPixmapProperty();
  // XRandR on this server: adds a mode of that size to the first output
  // (false when the server cannot), and the current screen size.
  bool addMode(int width, int height);
  std::pair<int, int> screenSize();

 private:
  std::optional<std::string> take();
  void* display_ = nullptr;
};

}  // namespace vantorel::testing
