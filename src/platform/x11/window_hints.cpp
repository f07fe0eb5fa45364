/*
 * Applies start-up hints to another process's first top-level window from a detached thread, over
 * an xcb connection that the thread owns. applyWhenWindowAppears checks the display and starts the
 * thread. watch then polls XcbSession::windowOf and mapped every 50 ms until a mapped window with
 * the process's _NET_WM_PID shows up, the pidfd reports the process ended, or the deadline passes.
 * XcbSession::apply sets the title, position, size and show state in one go, and finishes with a
 * round trip so that every request reaches the server before the session disconnects.
 */
#include "platform/x11/window_hints.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace vantorel::x11 {

namespace {

// xcb rather than Xlib: it is safe on a thread of its own and reports
// protocol errors as values instead of through a process-wide handler.
class XcbSession {
 public:
  // xcb_connect with a null name reads $DISPLAY and reports the default screen number. The loop
  // walks the setup's screens to that one. On any failure root_ stays XCB_NONE, so ok() is false.
  XcbSession() {
    int screenNumber = 0;
    connection_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection_)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (it.rem) root_ = it.data->root;
  }
  // Also called for a connection that failed, since xcb_connect returns an error-state connection
  // object rather than null.
  ~XcbSession() { xcb_disconnect(connection_); }
  XcbSession(const XcbSession&) = delete;
  XcbSession& operator=(const XcbSession&) = delete;

  bool ok() const { return root_ != XCB_NONE; }
  xcb_connection_t* c() const { return connection_; }
  xcb_window_t root() const { return root_; }

  // Blocks for the reply. An atom that cannot be had comes back as XCB_NONE.
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return a;
  }

  // The length argument counts 32-bit units. The result is empty when the property is missing, has
  // another type, or is not format 32.
  std::vector<uint32_t> cardinals(xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    std::vector<uint32_t> out;
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, w, property, type, 0, 1 << 16), nullptr);
    if (reply && reply->type == type && reply->format == 32) {
      const auto* items = static_cast<const uint32_t*>(xcb_get_property_value(reply));
      out.assign(items, items + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return out;
  }

  // The window manager's client list comes first, then the root's children. Duplicates are not
  // removed, so windowOf may look at a window twice.
  std::vector<xcb_window_t> topLevel() {
    std::vector<xcb_window_t> out = cardinals(root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
    if (tree) {
      const xcb_window_t* children = xcb_query_tree_children(tree);
      out.insert(out.end(), children, children + xcb_query_tree_children_length(tree));
      std::free(tree);
    }
    return out;
  }

  // Returns the first window in topLevel() order whose _NET_WM_PID's first item equals pid.
  std::optional<xcb_window_t> windowOf(pid_t pid) {
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    for (xcb_window_t w : topLevel()) {
      const auto owner = cardinals(w, pidAtom, XCB_ATOM_CARDINAL);
      if (!owner.empty() && static_cast<pid_t>(owner[0]) == pid) return w;
    }
    return std::nullopt;
  }

  // A window that cannot be queried counts as not shown.
  bool mapped(xcb_window_t w) {
    auto* reply = xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, w), nullptr);
    const bool shown = reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
    std::free(reply);
    return shown;
  }

  // Sends a 32-bit client message to the root, where the window manager gets it through
  // substructure redirect. Data fills data32 from slot 0, and the rest stays zero. The shown calls
  // pass one and five items, and five is the number of slots.
  void sendToRoot(xcb_window_t w, xcb_atom_t type, std::initializer_list<uint32_t> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = w;
    event.type = type;
    int i = 0;
    for (uint32_t d : data) event.data.data32[i++] = d;
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  }

  void apply(xcb_window_t w, const WindowHints& hints) {
    // The title is written both as UTF-8 _NET_WM_NAME and as legacy STRING WM_NAME, so managers
    // that read only one of them still see it.
    if (!hints.title.empty()) {
      const auto size = static_cast<uint32_t>(hints.title.size());
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"),
                          atom("UTF8_STRING"), 8, size, hints.title.data());
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                          8, size, hints.title.data());
    }
    // Position is always set. xcb takes the values in mask-bit order, so X and Y come first and
    // then width and height.
    uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
    std::vector<uint32_t> values = {static_cast<uint32_t>(hints.left),
                                    static_cast<uint32_t>(hints.top)};
    // Size is set only when both sides are positive. Zero keeps the program's own size.
    if (hints.width > 0 && hints.height > 0) {
      mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
      values.push_back(static_cast<uint32_t>(hints.width));
      values.push_back(static_cast<uint32_t>(hints.height));
    }
    xcb_configure_window(connection_, w, mask, values.data());
    switch (hints.show) {
      case WindowHints::Show::Hide: {
        // Withdrawn, as ICCCM asks: unmapped, and the manager told so.
        xcb_unmap_window(connection_, w);
        xcb_unmap_notify_event_t event{};
        event.response_type = XCB_UNMAP_NOTIFY;
        event.event = root_;
        event.window = w;
        xcb_send_event(connection_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        break;
      }
      case WindowHints::Show::Minimise:
        // Per ICCCM, asks the manager to iconify the window; 3 is IconicState.
        sendToRoot(w, atom("WM_CHANGE_STATE"), {3 /* IconicState */});
        break;
      case WindowHints::Show::Maximise:
        // The EWMH _NET_WM_STATE request: action 1 adds, then the two properties to set, then
        // source indication 1 and an unused zero.
        sendToRoot(w, atom("_NET_WM_STATE"),
                   {1 /* add */, atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                    atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 1, 0});
        break;
      case WindowHints::Show::Normal:
        break;
    }
    // watch ends the session right after apply, so this round trip keeps any request from being
    // lost at disconnect.
    sync();
  }

  // A round trip: the server has handled every request sent before it. A
  // flush alone is not enough when the connection closes right after.
  void sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
};

// The hints are applied at most once. A window that exists but is still unmapped is retried on the
// next pass.
void watch(pid_t pid, int pidfd, const WindowHints& hints, std::chrono::milliseconds patience) {
  XcbSession x;
  if (!x.ok()) return;
  const auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    // Applied once the window is shown, as the program's first show would.
    if (const auto w = x.windowOf(pid); w && x.mapped(*w)) {
      x.apply(*w, hints);
      return;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      // A pidfd polls readable once its process has exited. The 50 ms timeout doubles as the
      // polling interval.
      if (poll(&p, 1, 50) > 0) return;  // the process has ended
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

}  // namespace

// The caller hands over pidfd in every case. It is closed here when no watch starts, and otherwise
// by the thread once watch returns.
void applyWhenWindowAppears(pid_t pid, int pidfd, WindowHints hints,
                            std::chrono::milliseconds patience) {
  const char* display = std::getenv("DISPLAY");
  if (pid <= 0 || !display || !*display) {
    if (pidfd >= 0) close(pidfd);
    return;
  }
  // The thread is detached and owns a moved copy of the hints, so it does not depend on the
  // caller's lifetime.
  std::thread([pid, pidfd, hints = std::move(hints), patience] {
    watch(pid, pidfd, hints, patience);
    if (pidfd >= 0) close(pidfd);
  }).detach();
}

}  // namespace vantorel::x11
