#pragma once
// A private PulseAudio server with one null output ("vtsink") in a folder of
// its own; PULSE_SERVER points at it while the object lives, so nothing
// reaches the machine's own sound. record() captures what is played.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vantorel::testing {

class PulseServer {
 public:
  explicit PulseServer(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    ::chmod(folder_.c_str(), 0700);
    socket_ = (folder_ / "pulse.sock").string();
    std::ofstream(folder_ / "pa.pa")
        << "load-module module-null-sink sink_name=vtsink rate=22050 channels=2\n"
        << "load-module module-native-protocol-unix socket=" << socket_ << " auth-anonymous=1\n"
        << "set-default-sink vtsink\n";
    pid_ = spawn({"pulseaudio", "-n", "-F", (folder_ / "pa.pa").string(), "--daemonize=no",
                  "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=true"});
    if (const char* old = std::getenv("PULSE_SERVER")) oldServer_ = old;
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until && !ready_) {
      if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      ready_ = std::filesystem::exists(socket_) && run({"pactl", "info"}) == 0;
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~PulseServer() {
    stopRecording();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (oldServer_.empty())
      unsetenv("PULSE_SERVER");
    else
      setenv("PULSE_SERVER", oldServer_.c_str(), 1);
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool running() const { return ready_; }
  std::string recording() const { return (folder_ / "out.raw").string(); }

  // Records what the null output plays (16-bit mono at 22050 Hz).
  void record() {
    recorder_ = spawn({"parec", "-d", "vtsink.monitor", "--format=s16le", "--rate=22050",
                       "--channels=1", "--raw", "--file-format=raw", recording()});
  }
  void stopRecording() {
    if (recorder_ > 0) {
      kill(recorder_, SIGTERM);
      waitpid(recorder_, nullptr, 0);
      recorder_ = -1;
    }
  }
  // The largest sample recorded.
  int loudest() const {
    std::ifstream in(recording(), std::ios::binary);
    int16_t sample = 0;
    int most = 0;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample))
      most = std::max(most, std::abs(int(sample)));
    return most;
  }
  // Runs a client program against this server; its exit code.
  int run(std::initializer_list<std::string> arguments) const {
    const pid_t pid = spawn(arguments);
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t spawn(std::initializer_list<std::string> arguments) const {
    // The server's own files stay in its folder; no D-Bus. Everything is
    // made before the fork: the child only executes.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 &&
          entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
        environment.push_back(entry);
    }
    environment.push_back("HOME=" + folder_.string());
    environment.push_back("XDG_RUNTIME_DIR=" + folder_.string());
    std::vector<char*> argv, envp;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }

  std::filesystem::path folder_;
  std::string socket_;
  std::string oldServer_;
  pid_t pid_ = -1;
  pid_t recorder_ = -1;
  bool ready_ = false;
};

}  // namespace vantorel::testing
