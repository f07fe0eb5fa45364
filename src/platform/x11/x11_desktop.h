#pragma once
// What the commands need of the X11 desktop: display modes, the top-level
// windows, the pointer, and the windows of a process. Every call opens its
// own short connection to $DISPLAY, so it works whatever Qt platform the
// host runs on; without a display each answers "nothing there".

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::x11 {

// True when $DISPLAY names a server that accepts a connection.
bool displayAvailable();

struct DisplayMode {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;  // the root window's depth: X11 cannot change it per mode
};
// The modes of the primary output (else the first connected one), one entry
// per mode, so modes that differ only in refresh rate repeat.
std::vector<DisplayMode> displayModes();

struct TopLevelWindow {
  uint64_t id = 0;
  std::string title;     // _NET_WM_NAME, else WM_NAME
  bool visible = false;  // mapped and viewable, or minimised
  int width = 0;
  int height = 0;
};
// The window manager's client list in stacking order, topmost first; without
// a window manager the root window's children, topmost first.
std::vector<TopLevelWindow> topLevelWindows();

// The pointer position on the root window.
std::optional<std::pair<int, int>> pointerPosition();

// Every top-level window, visible or not, whose _NET_WM_PID is `pid`.
std::vector<uint64_t> windowsOfProcess(pid_t pid);
// Asks each window to close (WM_DELETE_WINDOW, for the windows that take
// it); answers how many were asked.
int requestClose(const std::vector<uint64_t>& windows);

}  // namespace vantorel::x11
