/*
 * Starts programs with posix_spawn, holds each child through a pidfd, and ends processes first
 * politely and then by force. spawn() opens the pidfd before handing the pid to a detached reaper
 * thread, so the hold is taken before the pid can be freed for reuse. Child owns that pidfd and
 * closes it, and moving a Child passes ownership on. endProcess() borrows a Child for any pid to
 * signal and wait on it. The file also splits Windows-style command lines and finds the running
 * executable's folder.
 */
#include "platform/process/process_control.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <thread>

#include "platform/x11/x11_desktop.h"

extern char** environ;

namespace vantorel::process {

namespace {

int pidfdOpen(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSignal(int pidfd, int sig) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

[[noreturn]] void throwErrno(int error) {
  throw std::system_error(error, std::generic_category());
}

// Waits for our child in the background so it never lingers as a zombie.
void reapLater(pid_t pid) {
  std::thread([pid] {
    // Retries only when interrupted by a signal; any other failure ends the thread.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Owns the posix_spawn attribute and file-action objects so that they are destroyed on every
// return, including when spawn() throws.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

Child::~Child() {
  if (pidfd_ >= 0) close(pidfd_);
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), pidfd_(other.pidfd_) {
  // The source is left with no pidfd, so its destructor closes nothing.
  other.pid_ = 0;
  other.pidfd_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The pidfd this object held is closed before the other one is taken over.
    if (pidfd_ >= 0) close(pidfd_);
    pid_ = other.pid_;
    pidfd_ = other.pidfd_;
    other.pid_ = 0;
    other.pidfd_ = -1;
  }
  return *this;
}

void Child::signal(int sig) const {
  if (pidfd_ < 0) throwErrno(ESRCH);
  if (pidfdSignal(pidfd_, sig) != 0) throwErrno(errno);
}

int Child::duplicateHandle() const {
  // F_DUPFD_CLOEXEC gives the lowest free descriptor, marked to close across exec.
  return pidfd_ < 0 ? -1 : fcntl(pidfd_, F_DUPFD_CLOEXEC, 0);
}

bool Child::waitForEnd(int timeoutMs) const {
  // Without a pidfd there is nothing to wait for, so it counts as ended.
  if (pidfd_ < 0) return true;
  pollfd p{pidfd_, POLLIN, 0};
  for (;;) {
    // A pidfd becomes readable once its process has ended; a negative timeout polls once without
    // waiting.
    const int ready = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

Child spawn(const SpawnRequest& request) {
  if (request.program.empty() || request.arguments.empty()) throwErrno(EINVAL);
  std::vector<char*> argv;
  // These pointers point into request.arguments, which outlives the spawn call.
  for (const std::string& a : request.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup;
  // Our descriptors stay ours; the program gets standard input and output.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
  if (!request.workingFolder.empty())
    posix_spawn_file_actions_addchdir_np(&setup.actions_, request.workingFolder.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child starts with no blocked signals and every signal at its default action, whatever this
  // process had set.
  posix_spawnattr_setsigmask(&setup.attributes_, &none);
  posix_spawnattr_setsigdefault(&setup.attributes_, &all);
  // Its own session: the program lives on independently of our terminal.
  posix_spawnattr_setflags(&setup.attributes_,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  pid_t pid = 0;
  // A program name with no slash is looked up in PATH by posix_spawnp.
  const bool search = request.program.find('/') == std::string::npos;
  const int rc = search ? posix_spawnp(&pid, request.program.c_str(), &setup.actions_,
                                       &setup.attributes_, argv.data(), environ)
                        : posix_spawn(&pid, request.program.c_str(), &setup.actions_,
                                      &setup.attributes_, argv.data(), environ);
  if (rc != 0) throwErrno(rc);
  // Held before the reaper can reap it, so the id cannot be reused under us.
  const int pidfd = pidfdOpen(pid);
  reapLater(pid);
  // Applied after the child has already started; a refused change is not reported.
  if (request.niceness != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(pid), request.niceness);
  // pidfd may be -1 if pidfd_open failed, and the returned Child is then not valid.
  return Child(pid, pidfd);
}

void openWithDesktop(const std::string& target) {
  if (target.empty()) return;
  struct stat info {};
  const bool executable = stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                          access(target.c_str(), X_OK) == 0;
  if (executable) {
    try {
      // A bare name in the current folder must not be looked up in PATH.
      SpawnRequest request;
      // "setup.sh" becomes "./setup.sh", so the file in the current folder is started and not one
      // of that name in PATH.
      request.program = target.find('/') == std::string::npos ? "./" + target : target;
      request.arguments = {target};
      spawn(request);
      return;
    } catch (const std::system_error&) {
      // Not a program after all (file systems such as FAT mark every file
      // executable): the desktop opens it as a document.
    }
  }
  try {
    spawn(SpawnRequest{"xdg-open", {"xdg-open", target}, "", 0});
  } catch (const std::system_error&) {
    // Nothing to report to: the shell's answer is not examined either.
  }
}

std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> out;
  std::string current;
  bool inQuotes = false, inToken = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Backslash runs are counted: 2n before a quote give n backslashes and the quote toggles
    // quoting, 2n+1 give n backslashes and a literal quote. For example a\\"b c" yields one token
    // a\b c.
    if (c == '\\') {
      // Backslashes are literal unless they come before a double quote.
      size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      if (i < line.size() && line[i] == '"') {
        current.append(n / 2, '\\');
        if (n % 2) {
          current.push_back('"');
        } else {
          inQuotes = !inQuotes;
        }
      } else {
        current.append(n, '\\');
        // Steps back so the for loop's increment lands on the character after the backslashes.
        --i;
      }
      inToken = true;
    } else if (c == '"') {
      inQuotes = !inQuotes;
      // Empty quotes still count as a token, so "" yields an empty argument.
      inToken = true;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (inToken) out.push_back(current);
      current.clear();
      inToken = false;
    } else {
      current.push_back(c);
      inToken = true;
    }
  }
  if (inToken) out.push_back(current);
  return out;
}

void endProcess(pid_t pid, int timeoutMs) {
  if (pid <= 0 || pid == getpid()) return;
  const int pidfd = pidfdOpen(pid);
  if (pidfd < 0) return;
  Child target(pid, pidfd);
  // SIGTERM is sent only when no window was asked to close; a process that is already gone at that
  // point is left alone.
  if (x11::requestClose(x11::windowsOfProcess(pid)) == 0) {
    try {
      target.signal(SIGTERM);
    } catch (const std::system_error&) {
      return;  // gone already, or not ours to signal
    }
  }
  // The wait runs after either kind of request; a pid that cannot be opened is skipped entirely.
  if (!target.waitForEnd(timeoutMs)) {
    try {
      target.signal(SIGKILL);
    } catch (const std::system_error&) {
    }
  }
}

std::string executableFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  std::string folder = exe.parent_path().string();
  // "/usr/bin/app" gives "/usr/bin/"; an executable at the root gives "/" unchanged.
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

}  // namespace vantorel::process
