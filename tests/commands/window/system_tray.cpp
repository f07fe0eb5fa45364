#include "system_tray.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantorel::testing {

PrivateXServer::PrivateXServer() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the test
    dup2(fds[1], 3);                   // -displayfd writes the display number here
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') display_.push_back(c);
  close(fds[0]);
  if (!display_.empty()) display_ = ":" + display_;
}

PrivateXServer::~PrivateXServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

struct SystemTray::X {
  Display* dpy = nullptr;
  Window window = 0;
  Atom opcode = 0;
};

SystemTray::SystemTray(const std::string& display) : x_(std::make_unique<X>()) {
  if (display.empty()) return;
  Display* dpy = x_->dpy = XOpenDisplay(display.c_str());
  if (!dpy) return;
  const Window root = DefaultRootWindow(dpy);
  x_->window = XCreateSimpleWindow(dpy, root, 0, 570, 200, 30, 0, 0, 0);
  XMapWindow(dpy, x_->window);
  const Atom selection = XInternAtom(dpy, "_NET_SYSTEM_TRAY_S0", False);
  x_->opcode = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
  const Atom orientation = XInternAtom(dpy, "_NET_SYSTEM_TRAY_ORIENTATION", False);
  long horizontal = 0;
  XChangeProperty(dpy, x_->window, orientation, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&horizontal), 1);
  XSetSelectionOwner(dpy, selection, x_->window, CurrentTime);
  XEvent manager{};
  manager.xclient.type = ClientMessage;
  manager.xclient.window = root;
  manager.xclient.message_type = XInternAtom(dpy, "MANAGER", False);
  manager.xclient.format = 32;
  manager.xclient.data.l[0] = CurrentTime;
  manager.xclient.data.l[1] = static_cast<long>(selection);
  manager.xclient.data.l[2] = static_cast<long>(x_->window);
  XSendEvent(dpy, root, False, StructureNotifyMask, &manager);
  XFlush(dpy);
  thread_ = std::thread([this] { serve(); });
}

SystemTray::~SystemTray() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (x_->dpy) XCloseDisplay(x_->dpy);
}

bool SystemTray::running() const {
  return x_->dpy != nullptr;
}

void SystemTray::serve() {
  Display* dpy = x_->dpy;
  pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
  while (!stop_) {
    while (XPending(dpy)) {
      XEvent event;
      XNextEvent(dpy, &event);
      // Opcode 0 is SYSTEM_TRAY_REQUEST_DOCK, with the icon's window in l[2].
      if (event.type == ClientMessage && event.xclient.message_type == x_->opcode &&
          event.xclient.data.l[1] == 0) {
        const Window icon = static_cast<Window>(event.xclient.data.l[2]);
        XReparentWindow(dpy, icon, x_->window, 4 + 26 * docked_, 2);
        XMapWindow(dpy, icon);
        XFlush(dpy);
        ++docked_;
      }
    }
    poll(&fd, 1, 20);
  }
}

}  // namespace vantorel::testing
