#pragma once
// Starting and ending other programs. Every program we start is waited for
// by a small reaper thread, so none is left behind as a zombie, and is held
// through a pidfd, so ending "the last started process" can never hit
// another process that happens to get the same id later.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vantorel::process {

struct SpawnRequest {
  std::string program;                 // a path, or a name looked up in PATH
  std::vector<std::string> arguments;  // argv, argv[0] included
  std::string workingFolder;           // empty: the host's current folder
  int niceness = 0;                    // a raise the system refuses is left out
};

// A started process and our hold on it.
class Child {
 public:
  Child() = default;
  Child(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool valid() const { return pidfd_ >= 0; }
  // Sends `signal`; throws std::system_error (e.g. "No such process" once it
  // has ended).
  void signal(int signal) const;
  // A second pidfd for the same process, for a watcher of its own (-1 when
  // there is none); the caller closes it.
  int duplicateHandle() const;
  // True when it has ended, waiting up to `timeoutMs`.
  bool waitForEnd(int timeoutMs) const;

 private:
  pid_t pid_ = 0;
  int pidfd_ = -1;
};

// Starts the program; throws std::system_error with the system's text when
// it cannot be started (no such file, not executable, bad working folder).
Child spawn(const SpawnRequest& request);

// Hands a file, folder or address to the desktop: an executable file is
// started directly, anything else goes to xdg-open. The outcome is not
// examined (there is no one to tell).
void openWithDesktop(const std::string& target);

// Splits a Windows-style command line: blanks separate, double quotes group
// blanks and are removed, a backslash escapes a quote.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// Ends process `pid` the way a polite shutdown does: a close request to each
// of its windows (SIGTERM when it has none), then SIGKILL when it has not
// ended within `timeoutMs`. Our own process, ids below 1 and processes that
// cannot be reached are left alone.
void endProcess(pid_t pid, int timeoutMs);

// The folder of the running executable, ending with "/".
std::string executableFolder();

}  // namespace vantorel::process
