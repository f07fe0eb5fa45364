/*
 * Implements the X11 test client: one Xlib connection, opened in the constructor and kept as an
 * untyped pointer so the header needs no Xlib, backs every query. Windows made here select key,
 * button and structure events at creation; take() drains the queue and turns key, button and
 * client-message events into text, and events() and pendingEvents() build on it, syncing first so
 * requests already sent have been answered. The pixel, root-pixmap and XRandR helpers read the
 * root window of the default screen directly. Constructing a recorder installs an error handler
 * that drops every X error.
 */
#include "commands/system/control/x11_recorder.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace vantorel::testing {

namespace {
// Turns the stored untyped pointer back into the Xlib connection; every method goes through it.
Display* d(void* p) {
  return static_cast<Display*>(p);
}
// A request the server refuses (a mode it cannot take) fails that request,
// not the test.
int ignoreErrors(Display*, XErrorEvent*) {
  // Returning 0 discards the error, so Xlib neither prints nor exits and the failing call just
  // returns.
  return 0;
}
}  // namespace

X11Recorder::X11Recorder(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  // The handler is process-wide in Xlib, so it covers every connection in the test process, not
  // only this one.
  XSetErrorHandler(ignoreErrors);
}

X11Recorder::~X11Recorder() {
  // A failed XOpenDisplay left the pointer null, so there is nothing to close.
  if (display_) XCloseDisplay(d(display_));
}

uint64_t X11Recorder::makeWindow(int x, int y, int width, int height, bool map) {
  Display* dp = d(display_);
  XSetWindowAttributes attributes{};
  // With override_redirect off, any window manager on the server may manage the window like an
  // ordinary one.
  attributes.override_redirect = False;
  attributes.event_mask =
      KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  const Window w =
      XCreateWindow(dp, DefaultRootWindow(dp), x, y, width, height, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWEventMask | CWOverrideRedirect, &attributes);
  if (map) showAndFocus(w);
  // The sync makes sure the server has created the window before its id is handed to the test.
  XSync(dp, False);
  return w;
}

void X11Recorder::showAndFocus(uint64_t window) {
  Display* dp = d(display_);
  XMapRaised(dp, window);
  XSync(dp, False);
  XWindowAttributes a{};
  // Waits at most 500 × 10 ms = 5 s for the window to become viewable, and gives up early if its
  // attributes can no longer be read.
  for (int i = 0; i < 500 && XGetWindowAttributes(dp, window, &a) && a.map_state != IsViewable; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Focus comes only after the wait because X refuses focus on a window that is not viewable.
  XSetInputFocus(dp, window, RevertToParent, CurrentTime);
  XSync(dp, False);
}

uint64_t X11Recorder::focusedWindow() {
  Window w = 0;
  int revert = 0;
  XGetInputFocus(d(display_), &w, &revert);
  return w;
}

bool X11Recorder::mapped(uint64_t window) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d(display_), window, &a) && a.map_state == IsViewable;
}

std::optional<std::string> X11Recorder::take() {
  Display* dp = d(display_);
  // Only events already queued are looked at; the loop returns at the first one that maps to text
  // and skips the rest.
  while (XPending(dp)) {
    XEvent e;
    XNextEvent(dp, &e);
    switch (e.type) {
      case KeyPress:
      case KeyRelease: {
        // Index 0 picks the unshifted keysym, so a shifted v still reads as "v".
        const KeySym sym = XLookupKeysym(&e.xkey, 0);
        const char* name = XKeysymToString(sym);
        return std::string(e.type == KeyPress ? "KeyPress " : "KeyRelease ") + (name ? name : "?");
      }
      case ButtonPress:
      case ButtonRelease:
        return std::string(e.type == ButtonPress ? "ButtonPress " : "ButtonRelease ") +
               std::to_string(e.xbutton.button);
      case ClientMessage: {
        char* type = XGetAtomName(dp, e.xclient.message_type);
        std::string text = "ClientMessage " + std::string(type ? type : "?");
        if (type) XFree(type);
        // Only the first three longs of the message are kept, e.g. "ClientMessage NAME 1024 7 -3".
        for (int i = 0; i < 3; ++i) text += " " + std::to_string(e.xclient.data.l[i]);
        return text;
      }
      // Map, configure and other structure events end here: read off the queue and lost.
      default:
        break;
    }
  }
  return std::nullopt;
}

std::vector<std::string> X11Recorder::events(size_t count) {
  std::vector<std::string> out;
  // The deadline is fixed at five seconds, so fewer than count events come back when they do not
  // arrive in time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (out.size() < count && std::chrono::steady_clock::now() < until) {
    // Each round syncs so replies and events the server already sent reach the local queue before
    // take() looks.
    XSync(d(display_), False);
    if (auto e = take())
      out.push_back(*e);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return out;
}

std::vector<std::string> X11Recorder::pendingEvents() {
  XSync(d(display_), False);
  std::vector<std::string> out;
  while (auto e = take()) out.push_back(*e);
  return out;
}

std::pair<int, int> X11Recorder::pointer() {
  Display* dp = d(display_);
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  // Only the root coordinates are returned; the child and window-relative values are ignored.
  XQueryPointer(dp, DefaultRootWindow(dp), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return {rx, ry};
}

uint32_t X11Recorder::rootPixel(int x, int y) {
  Display* dp = d(display_);
  XImage* image = XGetImage(dp, DefaultRootWindow(dp), x, y, 1, 1, AllPlanes, ZPixmap);
  // 0xFFFFFFFF marks a failed read; no 0xRRGGBB value has its top byte set.
  if (!image) return 0xFFFFFFFF;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  Visual* v = DefaultVisual(dp, DefaultScreen(dp));
  // Shifts each mask down to its lowest set bit and scales the field to 0..255; at depth 16 red's
  // mask 0xF800 becomes 0x1F after 11 shifts, so full red gives 31 × 255 / 31 = 255.
  const auto channel = [&](unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++shift;
    const unsigned long value = (pixel >> shift) & mask;
    return static_cast<uint32_t>(mask ? value * 255 / mask : 0);
  };
  return channel(v->red_mask) << 16 | channel(v->green_mask) << 8 | channel(v->blue_mask);
}

uint64_t X11Recorder::rootPixmapProperty() {
  Display* dp = d(display_);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  uint64_t id = 0;
  // Asks for one item of type PIXMAP; Xlib hands 32-bit property items back as unsigned long,
  // hence the cast below.
  if (XGetWindowProperty(dp, DefaultRootWindow(dp), XInternAtom(dp, "_XROOTPMAP_ID", False), 0, 1,
                         False, XA_PIXMAP, &type, &format, &count, &after, &data) == Success &&
      data && count == 1)
    id = *reinterpret_cast<unsigned long*>(data);
  // Freed whenever Xlib returned data, even when the count did not match.
  if (data) XFree(data);
  // 0 means the property is absent or not a single pixmap.
  return id;
}

bool X11Recorder::addMode(int width, int height) {
  Display* dp = d(display_);
  int eventBase = 0, errorBase = 0;
  if (!XRRQueryExtension(dp, &eventBase, &errorBase)) return false;
  XRRScreenResources* res = XRRGetScreenResources(dp, DefaultRootWindow(dp));
  // With no outputs there is no first output to add the mode to.
  if (!res || res->noutput == 0) {
    if (res) XRRFreeScreenResources(res);
    return false;
  }
  // E.g. 800 × 600 gives the mode name "800x600_test".
  const std::string name = std::to_string(width) + "x" + std::to_string(height) + "_test";
  XRRModeInfo info{};
  info.width = width;
  info.height = height;
  // With the totals equal to the size, a clock of width × height × 60 makes a 60 Hz mode: 800 ×
  // 600 × 60 / (800 × 600) = 60.
  info.dotClock = static_cast<unsigned long>(width) * height * 60;
  info.hTotal = width;
  info.vTotal = height;
  info.name = const_cast<char*>(name.c_str());
  info.nameLength = static_cast<unsigned int>(name.size());
  const RRMode mode = XRRCreateMode(dp, DefaultRootWindow(dp), &info);
  XRRAddOutputMode(dp, res->outputs[0], mode);
  // The sync pushes the add to the server before the resources holding its output are freed.
  XSync(dp, False);
  XRRFreeScreenResources(res);
  // Success only means XRRCreateMode returned a nonzero mode id.
  return mode != 0;
}

std::pair<int, int> X11Recorder::screenSize() {
  Display* dp = d(display_);
  // Fetching the full screen resources makes the server poll its outputs; the result is thrown
  // away and only the refresh matters.
  XRRScreenResources* res = XRRGetScreenResources(dp, DefaultRootWindow(dp));
  XSync(dp, False);
  if (res) XRRFreeScreenResources(res);
  // A fresh look at the root window: the size Xlib cached may be old.
  Window root = 0;
  int x = 0, y = 0;
  unsigned int w = 0, h = 0, border = 0, depth = 0;
  XGetGeometry(dp, DefaultRootWindow(dp), &root, &x, &y, &w, &h, &border, &depth);
  return {int(w), int(h)};
}

}  // namespace vantorel::testing
