#pragma once
// A private X server for tests of X11 services: Xvfb on a display number it
// picks itself, DISPLAY pointed at it while the object lives.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vantorel::testing {

class XvfbServer {
 public:
  explicit XvfbServer(const std::string& screen = "1024x768x16") {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 3);  // -displayfd writes the display number here
      // Neither output may hold the test's pipes open, and the server must not
      // outlive a test that crashes: ctest would wait for it until its time-out.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-noreset", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (number.empty()) {
      stop();
      return;
    }
    if (const char* old = std::getenv("DISPLAY")) oldDisplay_ = old;
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
  }
  ~XvfbServer() {
    stop();
    if (oldDisplay_.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", oldDisplay_.c_str(), 1);
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  pid_t pid_ = -1;
  std::string display_;
  std::string oldDisplay_;
};

// Tests may skip a missing peer on a developer machine, never in CI (the CI
// run sets VANTOREL_CI or CI).
inline bool inCi() {
  for (const char* name : {"VANTOREL_CI", "CI"}) {
    const char* v = std::getenv(name);
    if (v && *v && std::string(v) != "0" && std::string(v) != "false") return true;
  }
  return false;
}

}  // namespace vantorel::testing

// Skips (locally) or fails (in CI) with `why`.
#define VANTOREL_SKIP_OR_FAIL(why)                    \
  do {                                                \
    if (::vantorel::testing::inCi()) FAIL() << (why); \
    GTEST_SKIP() << (why);                            \
  } while (0)
