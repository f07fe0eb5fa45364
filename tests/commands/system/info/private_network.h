#pragma once
// Runs a piece of a test inside a network namespace of its own: only a
// loopback interface exists, so nothing the test sends can leave the machine.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace vantorel::testing {

inline constexpr int kNoNamespace = 77;

inline bool writeFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Runs `body` in a forked child inside a fresh network namespace with the
// loopback interface up, and answers its exit code (kNoNamespace when the
// namespace could not be made).
inline int inPrivateNetwork(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return kNoNamespace;
  if (child == 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
      // Be root inside, so the namespace's loopback and sysctls are ours.
      writeFile("/proc/self/setgroups", "deny");
      if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        _exit(kNoNamespace);
    } else if (unshare(CLONE_NEWNET) != 0) {
      _exit(kNoNamespace);
    }
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr) != 0) _exit(kNoNamespace);
    ifr.ifr_flags |= IFF_UP;
    if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) _exit(kNoNamespace);
    close(s);
    std::fflush(nullptr);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace vantorel::testing
