#include "platform/desktop/x11_windows.h"

// Qt before Xlib: Xlib's macros clash with Qt's names.
#include <QGuiApplication>

#include <X11/Xlib.h>

namespace vantorel::platform {
namespace {

// A window that went away makes Xlib report BadWindow; that is an answer
// here, not a reason to end the process.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::optional<WindowSize> foreignWindowSize(uint64_t id) {
  if (QGuiApplication::platformName() != "xcb" || id == 0) return std::nullopt;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  auto previous = XSetErrorHandler(ignoreErrors);
  XWindowAttributes attributes;
  const Status ok = XGetWindowAttributes(display, static_cast<Window>(id), &attributes);
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  if (!ok) return std::nullopt;
  return WindowSize{attributes.width, attributes.height};
}

}  // namespace vantorel::platform
