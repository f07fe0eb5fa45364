#include "platform/desktop/taskbar.h"

// Qt before Xlib: Xlib's macros clash with Qt's names.
#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstdlib>
#include <vector>

namespace vantorel::platform {
namespace {

std::vector<Window> dockWindows(Display* display) {
  std::vector<Window> docks;
  const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", True);
  const Atom windowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", True);
  const Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", True);
  if (clientList == None || windowType == None || dock == None) return docks;

  Window root = DefaultRootWindow(display);
  std::vector<Window> candidates;
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, root, clientList, 0, 1 << 16, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) == Success &&
      data) {
    const Window* list = reinterpret_cast<const Window*>(data);
    candidates.assign(list, list + count);
    XFree(data);
  }
  // Hidden docks leave the client list; the root's children still hold them.
  Window rootReturn, parent;
  Window* children = nullptr;
  unsigned int childCount = 0;
  if (XQueryTree(display, root, &rootReturn, &parent, &children, &childCount) && children) {
    candidates.insert(candidates.end(), children, children + childCount);
    XFree(children);
  }
  for (Window w : candidates) {
    data = nullptr;
    if (XGetWindowProperty(display, w, windowType, 0, 16, False, XA_ATOM, &type, &format, &count,
                           &after, &data) != Success || !data)
      continue;
    const Atom* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i)
      if (atoms[i] == dock) docks.push_back(w);
    XFree(data);
  }
  return docks;
}

}  // namespace

void setTaskbarHidden(bool hidden) {
  if (QGuiApplication::platformName() != "xcb") return;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  for (Window w : dockWindows(display)) {
    if (hidden) XUnmapWindow(display, w);
    else XMapWindow(display, w);
  }
  XFlush(display);
  XCloseDisplay(display);
}

}  // namespace vantorel::platform
