/*
 * Answers questions about the X11 desktop (display modes, top-level windows, pointer position, a
 * process's windows) and sends close requests. Each public function opens its own Connection,
 * which swaps in an error handler that ignores errors until the connection is closed. Top-level
 * windows come from the EWMH root properties, with the root's children used when those are missing
 * or as an addition.
 */
#include "platform/x11/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace vantorel::x11 {

namespace {

// Returning 0 makes Xlib drop the error, so a window that vanishes mid-query only makes that call
// fail.
int ignoreErrors(Display*, XErrorEvent*) {
  return 0;
}

// One connection for one call. Windows of other programs may vanish while we
// look at them, so protocol errors are ignored while it is open rather than
// ending the process (Xlib's default).
class Connection {
 public:
  // The error handler is process-wide. It is swapped only once a display is open and put back in
  // the destructor. Two Connections alive at once would restore handlers in nesting order.
  Connection() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return;
    display_ = XOpenDisplay(name);
    if (display_) previous_ = XSetErrorHandler(ignoreErrors);
  }
  ~Connection() {
    if (!display_) return;
    XCloseDisplay(display_);
    // Restored after XCloseDisplay, so errors still pending when the connection closes are also
    // ignored.
    XSetErrorHandler(previous_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  explicit operator bool() const { return display_ != nullptr; }
  Display* get() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  // A property as a list of 32-bit items (windows, cardinals, atoms).
  std::optional<std::vector<unsigned long>> longs(Window w, const char* name, Atom type) const {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Xlib hands back format-32 data as an array of C long, so items are unsigned long even where
    // long is 64 bits. The length is counted in 32-bit units. A missing property, a wrong type, or
    // a format other than 32 gives nullopt; a present but empty property gives an empty vector.
    if (XGetWindowProperty(display_, w, atom(name), 0, 1 << 20, False, type, &actualType, &format,
                           &count, &after, &data) != Success ||
        actualType != type || format != 32) {
      if (data) XFree(data);
      return std::nullopt;
    }
    const auto* items = reinterpret_cast<unsigned long*>(data);
    std::vector<unsigned long> out(items, items + count);
    XFree(data);
    return out;
  }

  // Tries _NET_WM_NAME as UTF-8 first. Otherwise it converts WM_NAME, whatever its encoding, to
  // UTF-8 and keeps only the first string. With neither, the title is empty.
  std::string title(Window w) const {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom utf8 = atom("UTF8_STRING");
    if (XGetWindowProperty(display_, w, atom("_NET_WM_NAME"), 0, 1 << 16, False, utf8, &actualType,
                           &format, &count, &after, &data) == Success &&
        actualType == utf8 && format == 8 && data) {
      std::string text(reinterpret_cast<char*>(data), count);
      XFree(data);
      return text;
    }
    if (data) XFree(data);
    XTextProperty property{};
    std::string text;
    if (XGetWMName(display_, w, &property) && property.value) {
      char** list = nullptr;
      int n = 0;
      // Xutf8TextPropertyToTextList returns a negative error code, or else the count of characters
      // it could not convert, hence the comparison with Success.
      if (Xutf8TextPropertyToTextList(display_, &property, &list, &n) >= Success && list) {
        if (n > 0 && list[0]) text = list[0];
        XFreeStringList(list);
      }
      XFree(property.value);
    }
    return text;
  }

  // Every top-level window: the window manager's clients and the root's
  // children (frames, override-redirect windows, windows without a manager).
  std::vector<Window> allTopLevel() const {
    std::vector<Window> out;
    // The set keeps the first occurrence, so client-list order comes before tree order and no
    // window repeats.
    std::set<Window> seen;
    if (auto clients = longs(root(), "_NET_CLIENT_LIST", XA_WINDOW))
      for (unsigned long w : *clients)
        if (seen.insert(w).second) out.push_back(w);
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display_, root(), &rootReturn, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n; ++i)
        if (seen.insert(children[i]).second) out.push_back(children[i]);
      if (children) XFree(children);
    }
    return out;
  }

 private:
  Display* display_ = nullptr;
  XErrorHandler previous_ = nullptr;
};

}  // namespace

bool displayAvailable() {
  // Opens and immediately closes a connection.
  return static_cast<bool>(Connection());
}

std::vector<DisplayMode> displayModes() {
  std::vector<DisplayMode> modes;
  Connection x;
  if (!x) return modes;
  int eventBase = 0, errorBase = 0;
  if (!XRRQueryExtension(x.get(), &eventBase, &errorBase)) return modes;
  const int depth = DefaultDepth(x.get(), DefaultScreen(x.get()));
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(x.get(), x.root());
  if (res) {
    // Prefers the primary output; when none is set, it takes the first output reported as
    // connected.
    RROutput output = XRRGetOutputPrimary(x.get(), x.root());
    if (!output) {
      for (int i = 0; i < res->noutput && !output; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(x.get(), res, res->outputs[i]);
        if (info && info->connection == RR_Connected) output = res->outputs[i];
        if (info) XRRFreeOutputInfo(info);
      }
    }
    if (output) {
      if (XRROutputInfo* info = XRRGetOutputInfo(x.get(), res, output)) {
        // Each mode id of the output is looked up among the screen resources' modes to get its
        // size. Modes with the same size but different rates give separate entries.
        for (int m = 0; m < info->nmode; ++m)
          for (int k = 0; k < res->nmode; ++k)
            if (res->modes[k].id == info->modes[m])
              modes.push_back({static_cast<int>(res->modes[k].width),
                               static_cast<int>(res->modes[k].height), depth});
        XRRFreeOutputInfo(info);
      }
    }
    XRRFreeScreenResources(res);
  }
  if (modes.empty()) {
    // Servers with the old size-and-rate interface only.
    int nsizes = 0;
    // The pre-1.2 RandR interface. It pushes one entry per rate of each size, and one entry for a
    // size that reports no rates. For example, sizes with 3 and 0 rates give 3 + 1 = 4 entries.
    const XRRScreenSize* sizes = XRRSizes(x.get(), DefaultScreen(x.get()), &nsizes);
    for (int i = 0; i < nsizes; ++i) {
      int nrates = 0;
      XRRRates(x.get(), DefaultScreen(x.get()), i, &nrates);
      for (int r = 0; r < std::max(nrates, 1); ++r)
        modes.push_back({sizes[i].width, sizes[i].height, depth});
    }
  }
  return modes;
}

std::vector<TopLevelWindow> topLevelWindows() {
  std::vector<TopLevelWindow> out;
  Connection x;
  if (!x) return out;
  std::vector<unsigned long> order;
  // Prefers the stacking-ordered client list. Then it falls back to the unordered client list, and
  // then to the root's children, which XQueryTree returns bottom to top.
  if (auto stacking = x.longs(x.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW)) {
    order = *stacking;
  } else if (auto clients = x.longs(x.root(), "_NET_CLIENT_LIST", XA_WINDOW)) {
    order = *clients;
  } else {
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(x.get(), x.root(), &rootReturn, &parent, &children, &n)) {
      order.assign(children, children + n);
      if (children) XFree(children);
    }
  }
  // X lists bottom to top; the movie gets the topmost first.
  std::reverse(order.begin(), order.end());
  const Atom wmState = x.atom("WM_STATE");
  for (unsigned long w : order) {
    XWindowAttributes attributes{};
    // Skips windows that are gone or cannot be queried; the ignoring error handler turns those
    // failures into a zero return.
    if (!XGetWindowAttributes(x.get(), w, &attributes)) continue;
    TopLevelWindow entry;
    entry.id = w;
    entry.title = x.title(w);
    entry.width = attributes.width;
    entry.height = attributes.height;
    entry.visible = attributes.map_state == IsViewable;
    if (!entry.visible) {
      // A minimised window is unmapped but still counts as shown.
      if (auto state = x.longs(w, "WM_STATE", wmState))
        entry.visible = !state->empty() && (*state)[0] == IconicState;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// XQueryPointer returns False when the pointer is on another screen, and that gives nullopt.
std::optional<std::pair<int, int>> pointerPosition() {
  Connection x;
  if (!x) return std::nullopt;
  Window rootReturn = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(x.get(), x.root(), &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask))
    return std::nullopt;
  return std::make_pair(rootX, rootY);
}

std::vector<uint64_t> windowsOfProcess(pid_t pid) {
  std::vector<uint64_t> out;
  Connection x;
  // A non-positive pid matches nothing.
  if (!x || pid <= 0) return out;
  for (Window w : x.allTopLevel()) {
    auto owner = x.longs(w, "_NET_WM_PID", XA_CARDINAL);
    // Only the first item of _NET_WM_PID is compared. Windows that lack the property are passed
    // over.
    if (owner && !owner->empty() && static_cast<pid_t>((*owner)[0]) == pid) out.push_back(w);
  }
  return out;
}

// Only windows that list WM_DELETE_WINDOW in WM_PROTOCOLS are asked. The count is of requests
// sent, not of windows that closed.
int requestClose(const std::vector<uint64_t>& windows) {
  Connection x;
  if (!x) return 0;
  const Atom protocols = x.atom("WM_PROTOCOLS");
  const Atom deleteWindow = x.atom("WM_DELETE_WINDOW");
  int asked = 0;
  for (uint64_t w : windows) {
    Atom* list = nullptr;
    int n = 0;
    bool takesDelete = false;
    if (XGetWMProtocols(x.get(), w, &list, &n)) {
      takesDelete = std::find(list, list + n, deleteWindow) != list + n;
      XFree(list);
    }
    if (!takesDelete) continue;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    // The ICCCM WM_DELETE_WINDOW message: the protocol atom in data.l[0] and a timestamp in
    // data.l[1].
    event.xclient.data.l[0] = static_cast<long>(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.get(), w, False, NoEventMask, &event);
    ++asked;
  }
  // Makes sure every message is sent before the connection closes on return.
  XSync(x.get(), False);
  return asked;
}

}  // namespace vantorel::x11
