/*
 * Draws known pictures on an X server through its own Xlib connection, opened in the constructor
 * and closed in the destructor. Each drawing call either fills a rectangle on the root window or
 * creates and maps a window of one colour. It then calls XSync, so the server has finished before
 * the caller captures the screen.
 */
#include "x11_paint.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantorel::testing {

namespace {
Display* dpy(void* d) {
  return static_cast<Display*>(d);
}
}  // namespace

// XOpenDisplay answers null when the display cannot be reached; connected() reports this, and
// callers are expected to check it before drawing.
X11Paint::X11Paint(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

X11Paint::~X11Paint() {
  if (display_) XCloseDisplay(dpy(display_));
}

void X11Paint::fillRoot(int x, int y, int width, int height, uint32_t rgb) {
  Display* d = dpy(display_);
  const Window root = DefaultRootWindow(d);
  GC gc = XCreateGC(d, root, 0, nullptr);
  XSetForeground(d, gc, rgb);
  XFillRectangle(d, root, gc, x, y, unsigned(width), unsigned(height));
  XFreeGC(d, gc);
  XSync(d, False);
}

uint64_t X11Paint::colourWindow(int x, int y, int width, int height, uint32_t rgb) {
  Display* d = dpy(display_);
  XSetWindowAttributes attributes{};
  // Override-redirect keeps a window manager from moving or decorating the window, so it appears
  // exactly at x, y.
  attributes.override_redirect = True;
  attributes.background_pixel = rgb;
  const Window w = XCreateWindow(d, DefaultRootWindow(d), x, y, unsigned(width), unsigned(height),
                                 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(d, w);
  XSync(d, False);
  return w;
}

void X11Paint::destroy(uint64_t window) {
  XDestroyWindow(dpy(display_), Window(window));
  XSync(dpy(display_), False);
}

}  // namespace vantorel::testing
