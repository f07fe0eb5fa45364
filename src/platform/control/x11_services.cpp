// The X11 services: synthetic input through XTest, window focus and client
// messages, display modes through XRandR, and the root window's background.
// Each call opens its own short connection to $DISPLAY.

// Qt before Xlib, whose macros clash with Qt's names.
#include <QImage>
#include <QPainter>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "platform/control/system_services.h"
#include "platform/control/x11_root_background.h"

namespace vantorel::control {

namespace {

int ignoreErrors(Display*, XErrorEvent*) {
  return 0;
}

// Windows of other programs may vanish while we act on them, so protocol
// errors are ignored while the connection is open rather than ending the
// process (Xlib's default).
class Connection {
 public:
  Connection() {
    const char* name = std::getenv("DISPLAY");
    if (name && *name) display_ = XOpenDisplay(name);
    if (display_) previous_ = XSetErrorHandler(ignoreErrors);
  }
  ~Connection() {
    if (!display_) return;
    XCloseDisplay(display_);
    XSetErrorHandler(previous_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  explicit operator bool() const { return display_ != nullptr; }
  Display* get() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }
  bool exists(Window w) const {
    XWindowAttributes attributes{};
    return w != 0 && XGetWindowAttributes(display_, w, &attributes);
  }

 private:
  Display* display_ = nullptr;
  XErrorHandler previous_ = nullptr;
};

KeySym keySym(InputService::Key key) {
  using K = InputService::Key;
  switch (key) {
    case K::Control:
      return XK_Control_L;
    case K::V:
      return XK_v;
    case K::X:
      return XK_x;
    case K::C:
      return XK_c;
    case K::Delete:
      return XK_Delete;
    case K::Space:
      return XK_space;
    case K::A:
      return XK_a;
    case K::S:
      return XK_s;
  }
  return NoSymbol;
}

class XTestInput : public InputService {
 public:
  void key(Key key, bool down) override {
    Connection x;
    if (!x || !hasXTest(x)) return;
    const KeyCode code = XKeysymToKeycode(x.get(), keySym(key));
    if (code == 0) return;
    XTestFakeKeyEvent(x.get(), code, down ? True : False, CurrentTime);
    XSync(x.get(), False);
  }
  void leftButton(bool down) override {
    Connection x;
    if (!x || !hasXTest(x)) return;
    XTestFakeButtonEvent(x.get(), Button1, down ? True : False, CurrentTime);
    XSync(x.get(), False);
  }
  void movePointer(int px, int py) override {
    Connection x;
    if (!x) return;
    XWarpPointer(x.get(), None, x.root(), 0, 0, 0, 0, px, py);
    XSync(x.get(), False);
  }

 private:
  static bool hasXTest(const Connection& x) {
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(x.get(), &event, &error, &major, &minor);
  }
};

class X11Windows : public WindowService {
 public:
  void focus(uint64_t id) override {
    Connection x;
    if (!x || !x.exists(id)) return;
    const Window w = static_cast<Window>(id);
    // Restore: a minimised (or hidden) window is mapped again.
    XMapRaised(x.get(), w);
    if (windowManagerActivates(x)) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = w;
      event.xclient.message_type = x.atom("_NET_ACTIVE_WINDOW");
      event.xclient.format = 32;
      event.xclient.data.l[0] = 1;  // from an application
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(x.get(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
                 &event);
    } else {
      // No window manager: the focus is ours to give, once the window shows.
      XSync(x.get(), False);
      XWindowAttributes attributes{};
      for (int i = 0; i < 100 && XGetWindowAttributes(x.get(), w, &attributes) &&
                      attributes.map_state != IsViewable;
           ++i)
        XSync(x.get(), False);
      XSetInputFocus(x.get(), w, RevertToParent, CurrentTime);
    }
    XSync(x.get(), False);
  }

  void sendMessage(uint64_t id, int64_t message, int64_t wParam, int64_t lParam) override {
    Connection x;
    if (!x || !x.exists(id)) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(id);
    event.xclient.message_type = x.atom("VANTOREL_MESSAGE");
    event.xclient.format = 32;
    // Each item goes as 32 bits, as the three numbers of a window message do.
    event.xclient.data.l[0] = static_cast<long>(static_cast<int32_t>(message));
    event.xclient.data.l[1] = static_cast<long>(static_cast<int32_t>(wParam));
    event.xclient.data.l[2] = static_cast<long>(static_cast<int32_t>(lParam));
    XSendEvent(x.get(), event.xclient.window, False, NoEventMask, &event);
    XSync(x.get(), False);
  }

 private:
  static bool windowManagerActivates(const Connection& x) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(x.get(), x.root(), x.atom("_NET_SUPPORTED"), 0, 4096, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
      const Atom active = x.atom("_NET_ACTIVE_WINDOW");
      const auto* atoms = reinterpret_cast<unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == active;
    }
    if (data) XFree(data);
    return found;
  }
};

// The output whose mode the commands change: the primary, else the first
// connected one with a CRTC.
struct OutputChoice {
  RROutput output = 0;
  RRCrtc crtc = 0;
};

OutputChoice chooseOutput(const Connection& x, XRRScreenResources* res) {
  OutputChoice choice;
  const RROutput primary = XRRGetOutputPrimary(x.get(), x.root());
  for (int pass = 0; pass < 2 && !choice.output; ++pass)
    for (int i = 0; i < res->noutput && !choice.output; ++i) {
      if (pass == 0 && res->outputs[i] != primary) continue;
      XRROutputInfo* info = XRRGetOutputInfo(x.get(), res, res->outputs[i]);
      if (info && info->connection == RR_Connected && info->crtc) {
        choice.output = res->outputs[i];
        choice.crtc = info->crtc;
      }
      if (info) XRRFreeOutputInfo(info);
    }
  return choice;
}

class XrandrDisplay : public DisplayService {
 public:
  bool setMode(int width, int height) override {
    if (width <= 0 || height <= 0) return false;
    Connection x;
    if (!x) return false;
    int eventBase = 0, errorBase = 0;
    if (!XRRQueryExtension(x.get(), &eventBase, &errorBase)) return false;
    XRRScreenResources* res = XRRGetScreenResources(x.get(), x.root());
    if (!res) return false;
    bool done = false;
    const OutputChoice choice = chooseOutput(x, res);
    XRROutputInfo* output = choice.output ? XRRGetOutputInfo(x.get(), res, choice.output) : nullptr;
    XRRCrtcInfo* crtc = choice.crtc ? XRRGetCrtcInfo(x.get(), res, choice.crtc) : nullptr;
    if (output && crtc) {
      RRMode mode = 0;
      for (int m = 0; m < output->nmode && !mode; ++m)
        for (int k = 0; k < res->nmode; ++k)
          if (res->modes[k].id == output->modes[m] && int(res->modes[k].width) == width &&
              int(res->modes[k].height) == height) {
            mode = res->modes[k].id;
            break;
          }
      if (mode) done = apply(x, res, choice.crtc, crtc, mode, width, height);
    }
    if (crtc) XRRFreeCrtcInfo(crtc);
    if (output) XRRFreeOutputInfo(output);
    XRRFreeScreenResources(res);
    return done;
  }

  bool setFullScreenMode(int width, int height, int bitsPerPixel) override {
    {
      Connection x;
      if (!x || !depthMatches(x, bitsPerPixel)) return false;
      if (!saved_) saved_ = currentSize(x);
    }
    return setMode(width, height);
  }

  void restoreFullScreen() override {
    if (!saved_) return;
    setMode(saved_->first, saved_->second);
    saved_.reset();
  }

 private:
  static bool apply(const Connection& x, XRRScreenResources* res, RRCrtc crtcId, XRRCrtcInfo* crtc,
                    RRMode mode, int width, int height) {
    Display* d = x.get();
    const int screen = DefaultScreen(d);
    const int oldWidth = DisplayWidth(d, screen), oldHeight = DisplayHeight(d, screen);
    const int newWidth = std::max(int(crtc->x) + width, 1),
              newHeight = std::max(int(crtc->y) + height, 1);
    // Millimetres follow the pixels, so the resolution stays what it was.
    const auto mm = [](int pixels, int oldPixels, int oldMm) {
      return oldPixels > 0 ? std::max(1, pixels * oldMm / oldPixels) : pixels;
    };
    XGrabServer(d);
    if (newWidth > oldWidth || newHeight > oldHeight)
      XRRSetScreenSize(d, x.root(), std::max(newWidth, oldWidth), std::max(newHeight, oldHeight),
                       mm(std::max(newWidth, oldWidth), oldWidth, DisplayWidthMM(d, screen)),
                       mm(std::max(newHeight, oldHeight), oldHeight, DisplayHeightMM(d, screen)));
    const Status status = XRRSetCrtcConfig(d, res, crtcId, CurrentTime, crtc->x, crtc->y, mode,
                                           crtc->rotation, crtc->outputs, crtc->noutput);
    const bool ok = status == RRSetConfigSuccess;
    if (ok && res->ncrtc == 1)
      XRRSetScreenSize(d, x.root(), newWidth, newHeight,
                       mm(newWidth, oldWidth, DisplayWidthMM(d, screen)),
                       mm(newHeight, oldHeight, DisplayHeightMM(d, screen)));
    else if (!ok)
      XRRSetScreenSize(d, x.root(), oldWidth, oldHeight, DisplayWidthMM(d, screen),
                       DisplayHeightMM(d, screen));
    XUngrabServer(d);
    XSync(d, False);
    return ok;
  }

  // X11 cannot change the colour depth: a mode is right for the depth the
  // root window has, named by depth or by its pixels' size (24 and 32).
  static bool depthMatches(const Connection& x, int bitsPerPixel) {
    const int depth = DefaultDepth(x.get(), DefaultScreen(x.get()));
    if (bitsPerPixel == depth) return true;
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(x.get(), &count);
    bool match = false;
    for (int i = 0; i < count; ++i)
      if (formats[i].depth == depth && formats[i].bits_per_pixel == bitsPerPixel) match = true;
    if (formats) XFree(formats);
    return match;
  }

  static std::optional<std::pair<int, int>> currentSize(const Connection& x) {
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(x.get(), x.root());
    if (!res) return std::nullopt;
    std::optional<std::pair<int, int>> size;
    const OutputChoice choice = chooseOutput(x, res);
    if (XRRCrtcInfo* crtc = choice.crtc ? XRRGetCrtcInfo(x.get(), res, choice.crtc) : nullptr) {
      size = std::make_pair(int(crtc->width), int(crtc->height));
      XRRFreeCrtcInfo(crtc);
    }
    XRRFreeScreenResources(res);
    return size;
  }

  std::optional<std::pair<int, int>> saved_;
};

// The picture in the visual's own pixel layout, for the depths desktops use.
XImage* rootImage(Display* d, int screen, const QImage& picture, QImage& storage) {
  const int depth = DefaultDepth(d, screen);
  Visual* visual = DefaultVisual(d, screen);
  if (visual->c_class != TrueColor) return nullptr;
  if (depth == 24 || depth == 32) {
    if (visual->red_mask != 0xFF0000 || visual->blue_mask != 0xFF) return nullptr;
    storage = picture.convertToFormat(QImage::Format_RGB32);
  } else if (depth == 16) {
    if (visual->red_mask != 0xF800 || visual->blue_mask != 0x1F) return nullptr;
    storage = picture.convertToFormat(QImage::Format_RGB16);
  } else {
    return nullptr;
  }
  return XCreateImage(d, visual, depth, ZPixmap, 0, reinterpret_cast<char*>(storage.bits()),
                      storage.width(), storage.height(), 32, storage.bytesPerLine());
}

}  // namespace

void setX11RootBackground(const std::string& imagePath) {
  const QImage picture(QString::fromStdString(imagePath));
  if (picture.isNull()) throw std::runtime_error("Cannot load the picture '" + imagePath + "'");
  Connection x;
  if (!x) throw std::runtime_error("There is no X display to draw the background on");
  Display* d = x.get();
  const int screen = DefaultScreen(d);
  const int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);
  QImage canvas(width, height, QImage::Format_RGB32);
  canvas.fill(Qt::black);
  {
    QPainter painter(&canvas);
    painter.drawImage((width - picture.width()) / 2, (height - picture.height()) / 2, picture);
  }
  QImage storage;
  XImage* image = rootImage(d, screen, canvas, storage);
  if (!image)
    throw std::runtime_error("The root window's colour depth of " +
                             std::to_string(DefaultDepth(d, screen)) + " bits is not supported");
  // A connection of its own whose pixmap stays when it closes.
  Display* keeper = XOpenDisplay(DisplayString(d));
  if (!keeper) {
    image->data = nullptr;
    XDestroyImage(image);
    throw std::runtime_error("There is no X display to draw the background on");
  }
  XSetCloseDownMode(keeper, RetainPermanent);
  const Pixmap pixmap = XCreatePixmap(keeper, RootWindow(keeper, screen), width, height,
                                      DefaultDepth(keeper, screen));
  GC gc = XCreateGC(keeper, pixmap, 0, nullptr);
  XPutImage(keeper, pixmap, gc, image, 0, 0, 0, 0, width, height);
  XFreeGC(keeper, gc);
  image->data = nullptr;  // the QImage owns the pixels
  XDestroyImage(image);
  XSync(keeper, False);
  XCloseDisplay(keeper);

  // The background set before (by us or another program) is freed.
  const Atom setter = x.atom("ESETROOT_PMAP_ID");
  const Atom current = x.atom("_XROOTPMAP_ID");
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, x.root(), setter, 0, 1, False, XA_PIXMAP, &type, &format, &count,
                         &after, &data) == Success &&
      type == XA_PIXMAP && format == 32 && count == 1 && data)
    XKillClient(d, *reinterpret_cast<Pixmap*>(data));
  if (data) XFree(data);
  const unsigned long id = pixmap;
  for (Atom property : {current, setter})
    XChangeProperty(d, x.root(), property, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&id), 1);
  XSetWindowBackgroundPixmap(d, x.root(), pixmap);
  XClearWindow(d, x.root());
  XSync(d, False);
}

std::unique_ptr<InputService> makeXTestInput() {
  return std::make_unique<XTestInput>();
}

std::unique_ptr<WindowService> makeX11Windows() {
  return std::make_unique<X11Windows>();
}

std::unique_ptr<DisplayService> makeXrandrDisplay() {
  return std::make_unique<XrandrDisplay>();
}

}  // namespace vantorel::control
