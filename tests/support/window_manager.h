#pragma once
// A private X server (Xvfb) with a real window manager (Openbox) on it, for
// tests of what a window manager does to the host window: frames, captions,
// placement. Kept apart from Qt code: Xlib's macros clash with Qt.

#include <sys/types.h>

#include <string>

namespace vantorel::testing {

class WindowManagerSession {
 public:
  WindowManagerSession();
  ~WindowManagerSession();
  WindowManagerSession(const WindowManagerSession&) = delete;
  WindowManagerSession& operator=(const WindowManagerSession&) = delete;

  // The display, empty when Xvfb or the window manager could not start;
  // why() then says which.
  const std::string& display() const { return display_; }
  const std::string& why() const { return why_; }

  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
  };
  // What the X server reports for a client window: the outer rectangle of
  // its top-level window (the window manager's frame when it has one, else
  // the client itself) in root coordinates, and the client's own size.
  struct Placement {
    Rect outer;
    int clientWidth = 0, clientHeight = 0;
    bool decorated = false;  // the window manager draws a frame around the client
  };
  Placement placement(unsigned long window) const;

 private:
  pid_t server_ = -1;
  pid_t manager_ = -1;
  void* connection_ = nullptr;
  std::string display_;
  std::string why_;
};

}  // namespace vantorel::testing
