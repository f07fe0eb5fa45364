#pragma once
// A small X11 client for tests: makes windows and moves the pointer. Kept
// apart so test files need not include Xlib (its macros clash with others).

#include <cstdint>
#include <string>

namespace vantorel::testing {

class X11Client {
 public:
  explicit X11Client(const std::string& display);
  ~X11Client();
  X11Client(const X11Client&) = delete;
  X11Client& operator=(const X11Client&) = delete;

  bool connected() const { return display_ != nullptr; }
  // A top-level window with _NET_WM_NAME `title` ("" for none); `pid`, when
  // not 0, is set as _NET_WM_PID.
  uint64_t makeWindow(const std::string& title, bool map, int width = 100, long pid = 0);
  void raise(uint64_t window);
  void warpPointer(int x, int y);
  // The first top-level window whose _NET_WM_PID is `pid`; 0 when none.
  uint64_t windowOf(long pid);
  std::string title(uint64_t window);
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
  };
  Geometry geometry(uint64_t window);
  bool mapped(uint64_t window);
  // Handles pending events; true when a WM_DELETE_WINDOW request came for `window`.
  bool receivedCloseRequest(uint64_t window);

 private:
  void* display_ = nullptr;
};

}  // namespace vantorel::testing
