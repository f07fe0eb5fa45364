#pragma once
// Two pseudo-terminals joined by socat: what is written to one end comes
// out of the other, as over a null-modem cable. The runtime opens end A
// (through VANTOREL_COM<n>); the test talks on end B.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace vantorel::testing {

class PtyPair {
 public:
  explicit PtyPair(const std::filesystem::path& folder)
      : a_((folder / "ttyA").string()), b_((folder / "ttyB").string()) {
    pid_ = fork();
    if (pid_ == 0) {
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      const std::string left = "pty,raw,echo=0,link=" + a_;
      const std::string right = "pty,raw,echo=0,link=" + b_;
      execlp("socat", "socat", left.c_str(), right.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until && !ready()) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;  // socat is missing or failed
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ready()) peer_ = open(b_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  }
  ~PtyPair() {
    if (peer_ >= 0) close(peer_);
    stop();
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool running() const { return peer_ >= 0; }
  const std::string& runtimeEnd() const { return a_; }
  const std::string& peerEnd() const { return b_; }

  void write(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(peer_, bytes.data() + done, bytes.size() - done);
      if (n > 0)
        done += static_cast<size_t>(n);
      else
        waitFor(POLLOUT, 100);
    }
  }
  // Reads until `count` bytes came or `ms` passed without any.
  std::string read(size_t count, int ms = 5000) const {
    std::string out;
    char buffer[4096];
    while (out.size() < count && waitFor(POLLIN, ms)) {
      const ssize_t n = ::read(peer_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  // Ends socat: both terminals go away.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  bool ready() const { return std::filesystem::exists(a_) && std::filesystem::exists(b_); }
  bool waitFor(short events, int ms) const {
    pollfd p{peer_, events, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & events);
  }

  std::string a_, b_;
  pid_t pid_ = -1;
  int peer_ = -1;
};

}  // namespace vantorel::testing
