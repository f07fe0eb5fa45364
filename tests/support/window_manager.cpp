/*
 * Starts a private Xvfb, connects to it, then starts Openbox on it and waits until Openbox frames
 * a probe window; only then does display() stop being empty. The child processes come from spawn,
 * which puts Xvfb's display number on descriptor 3 and silences their output, and stop ends them.
 * The destructor closes the Xlib connection first, then stops the manager and then the server. The
 * connection is kept as an untyped pointer and reused by placement, which walks a client window up
 * to the root's child and reads geometries from the server.
 */
#include "support/window_manager.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace vantorel::testing {
namespace {

// Forks a child that runs program with argv. The parent gets the child's pid, or -1 when fork
// fails, which stop then ignores. The child exits with 127 when execvp fails.
pid_t spawn(const char* program, char* const argv[], int displayFd, const std::string& display) {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the test
    // The descriptor that dup2 makes has no close-on-exec flag, so descriptor 3 survives execvp
    // even though the pipe was made with O_CLOEXEC. Xvfb's -displayfd 3 writes the display number
    // there.
    if (displayFd >= 0) dup2(displayFd, 3);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    execvp(program, argv);
    _exit(127);
  }
  return pid;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

WindowManagerSession::WindowManagerSession() {
  int fds[2];
  // When the pipe cannot be made, display_ stays empty and no process is started.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  char* serverArgs[] = {const_cast<char*>("Xvfb"),      const_cast<char*>("-displayfd"),
                        const_cast<char*>("3"),         const_cast<char*>("-screen"),
                        const_cast<char*>("0"),         const_cast<char*>("1024x768x24"),
                        const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),
                        const_cast<char*>("-noreset"),  nullptr};
  server_ = spawn("Xvfb", serverArgs, fds[1], "");
  // The parent's copy of the write end must be closed here; otherwise read below would never see
  // end of file if Xvfb exits without writing.
  close(fds[1]);
  // Collects bytes up to the newline: "1\n" gives "1" and the display ":1". End of file keeps
  // whatever came before it.
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (number.empty()) {
    why_ = "Xvfb did not start";
    stop(server_);
    return;
  }
  const std::string display = ":" + number;
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) {
    why_ = "cannot connect to Xvfb on " + display;
    stop(server_);
    return;
  }
  connection_ = dpy;

  // The window manager's own settings, with nothing from the user's home.
  char* managerArgs[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
  manager_ = spawn("openbox", managerArgs, -1, display);
  // Ready once it frames a window mapped now: owning the window-manager
  // selection comes earlier in its start than managing new windows.
  const Window root = DefaultRootWindow(dpy);
  const Window probe = XCreateSimpleWindow(dpy, root, 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(dpy, probe);
  // Up to 500 rounds of 10 ms, about five seconds. The probe counts as framed once its parent is
  // no longer the root.
  for (int i = 0; i < 500 && display_.empty(); ++i) {
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy, probe, &rootReturn, &parent, &children, &count) && parent != root)
      display_ = display;
    if (children) XFree(children);
    // A manager that has exited is reaped by this call, so manager_ becomes -1, which keeps stop
    // from signalling and waiting on that pid again.
    if (waitpid(manager_, nullptr, WNOHANG) == manager_) {
      manager_ = -1;
      break;
    }
    if (display_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XDestroyWindow(dpy, probe);
  XSync(dpy, False);
  // On failure the server and the connection stay up until the destructor ends them.
  if (!display_.empty()) return;
  why_ = "the window manager (openbox, from scripts/setup) did not start";
}

WindowManagerSession::~WindowManagerSession() {
  // The connection closes while the server still runs. stop leaves -1 pids alone, so a session
  // that failed part way is ended the same way.
  if (connection_) XCloseDisplay(static_cast<Display*>(connection_));
  stop(manager_);
  stop(server_);
}

WindowManagerSession::Placement WindowManagerSession::placement(unsigned long window) const {
  Placement p;
  auto* dpy = static_cast<Display*>(connection_);
  if (!dpy || !window) return p;
  // Waits until the server has handled every request sent so far, so the tree and sizes read below
  // are current.
  XSync(dpy, False);
  Window root = 0, parent = 0, top = window;
  Window* children = nullptr;
  unsigned int count = 0;
  // Up to the child of the root: the frame, or the client itself.
  for (Window at = window;;) {
    if (!XQueryTree(dpy, at, &root, &parent, &children, &count)) return p;
    if (children) XFree(children);
    // A parent of 0 also ends the walk, with top left at the last window reached.
    if (parent == root || parent == 0) break;
    top = at = parent;
  }
  int x = 0, y = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  // The parent of top is the root, so x and y are root coordinates. The X border counts on both
  // sides: 200 x 100 with a border of 1 gives an outer 202 x 102.
  if (!XGetGeometry(dpy, top, &root, &x, &y, &width, &height, &border, &depth)) return p;
  p.outer = {x, y, static_cast<int>(width + 2 * border), static_cast<int>(height + 2 * border)};
  if (XGetGeometry(dpy, window, &root, &x, &y, &width, &height, &border, &depth)) {
    p.clientWidth = static_cast<int>(width);
    p.clientHeight = static_cast<int>(height);
  }
  // A client with no frame and no border has top equal to window and equal sizes, so decorated
  // stays false.
  p.decorated = p.outer.width != p.clientWidth || p.outer.height != p.clientHeight;
  return p;
}

}  // namespace vantorel::testing
