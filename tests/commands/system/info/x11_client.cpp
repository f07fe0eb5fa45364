#include "commands/system/info/x11_client.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantorel::testing {

namespace {
Display* d(void* p) {
  return static_cast<Display*>(p);
}
}  // namespace

X11Client::X11Client(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

X11Client::~X11Client() {
  if (display_) XCloseDisplay(d(display_));
}

uint64_t X11Client::makeWindow(const std::string& title, bool map, int width, long pid) {
  Display* x = d(display_);
  const Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, width, 50, 0, 0, 0);
  if (!title.empty())
    XChangeProperty(x, w, XInternAtom(x, "_NET_WM_NAME", False),
                    XInternAtom(x, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
  if (pid) {
    const long value = pid;
    XChangeProperty(x, w, XInternAtom(x, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    Atom deleteWindow = XInternAtom(x, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(x, w, &deleteWindow, 1);
  }
  if (map) XMapRaised(x, w);
  XSync(x, False);
  return w;
}

void X11Client::raise(uint64_t window) {
  XRaiseWindow(d(display_), window);
  XSync(d(display_), False);
}

void X11Client::warpPointer(int px, int py) {
  Display* x = d(display_);
  XWarpPointer(x, None, DefaultRootWindow(x), 0, 0, 0, 0, px, py);
  XSync(x, False);
}

bool X11Client::receivedCloseRequest(uint64_t window) {
  Display* x = d(display_);
  XSync(x, False);
  const Atom deleteWindow = XInternAtom(x, "WM_DELETE_WINDOW", False);
  bool found = false;
  while (XPending(x)) {
    XEvent e;
    XNextEvent(x, &e);
    if (e.type == ClientMessage && e.xclient.window == window &&
        static_cast<Atom>(e.xclient.data.l[0]) == deleteWindow)
      found = true;
  }
  return found;
}

}  // namespace vantorel::testing
