/*
 * Implements the test X11 client on Xlib and keeps the Display behind an opaque pointer that d()
 * casts back. Each method works on the one connection opened in the constructor and closed in the
 * destructor. Methods that change server state end with XSync, so later queries and other clients
 * see the change. Window ids travel as uint64_t and are used directly as X Window ids, and
 * property data read back from the server is copied out and then released with XFree.
 */
#include "commands/system/info/x11_client.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace vantorel::testing {

namespace {
Display* d(void* p) {
  return static_cast<Display*>(p);
}
}  // namespace

// XOpenDisplay returns null when it cannot connect, and connected() reports that.
X11Client::X11Client(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

X11Client::~X11Client() {
  if (display_) XCloseDisplay(d(display_));
}

uint64_t X11Client::makeWindow(const std::string& title, bool map, int width, long pid) {
  Display* x = d(display_);
  // Makes a 50-pixel-high child of the root at 0,0 with no border and pixel values 0; only the
  // width comes from the caller.
  const Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, width, 50, 0, 0, 0);
  if (!title.empty())
    XChangeProperty(x, w, XInternAtom(x, "_NET_WM_NAME", False),
                    XInternAtom(x, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
  if (pid) {
    const long value = pid;
    // Xlib takes format-32 property data as an array of long, so one long element holds the pid.
    XChangeProperty(x, w, XInternAtom(x, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    // Windows that carry a pid also register WM_DELETE_WINDOW, so close requests for them reach
    // this connection as client messages.
    Atom deleteWindow = XInternAtom(x, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(x, w, &deleteWindow, 1);
  }
  if (map) XMapRaised(x, w);
  // XSync flushes the requests and waits for the server, so the window exists before its id is
  // returned.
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

uint64_t X11Client::windowOf(long pid) {
  Display* x = d(display_);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  uint64_t found = 0;
  // Only direct children of the root are searched, in the bottom-to-top stacking order that
  // XQueryTree returns, and the loop stops at the first match.
  if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n)) return 0;
  const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
  for (unsigned int i = 0; i < n && !found; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Asks for one CARDINAL item. Xlib hands format-32 data back as unsigned long, and that value
    // is compared with the pid.
    if (XGetWindowProperty(x, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1 &&
        *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid))
      found = children[i];
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

std::string X11Client::title(uint64_t window) {
  Display* x = d(display_);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  // Reads up to 4096 32-bit units of UTF8_STRING. For format 8, count is a byte count, so the
  // whole title is copied; a missing property leaves the text empty.
  if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_NAME", False), 0, 4096, False,
                         XInternAtom(x, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      data)
    text.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return text;
}

X11Client::Geometry X11Client::geometry(uint64_t window) {
  XWindowAttributes a{};
  XGetWindowAttributes(d(display_), window, &a);
  // The position is the one XGetWindowAttributes reports, which is relative to the window's
  // parent.
  return {a.x, a.y, a.width, a.height};
}

bool X11Client::mapped(uint64_t window) {
  XWindowAttributes a{};
  XGetWindowAttributes(d(display_), window, &a);
  // An unviewable window also counts as mapped; only IsUnmapped gives false.
  return a.map_state != IsUnmapped;
}

bool X11Client::receivedCloseRequest(uint64_t window) {
  Display* x = d(display_);
  // Syncing first lets events the server has already queued, such as a client message sent by
  // another connection, arrive before the queue is drained.
  XSync(x, False);
  const Atom deleteWindow = XInternAtom(x, "WM_DELETE_WINDOW", False);
  bool found = false;
  // Every pending event is consumed, unrelated ones included, so a later call sees only requests
  // sent after this one.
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
