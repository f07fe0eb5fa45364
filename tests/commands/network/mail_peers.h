#pragma once
// Peers of the mail tests: the aiosmtpd sink (smtp_sink.py) and dnsmasq
// with MX records, each a child process of the test stopped at the end.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_ports.h"

namespace vantorel::testing {

// A child process; `ready` is the line it prints once it serves (empty: wait
// until the port answers).
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  bool start(const std::vector<std::string>& argv, bool waitForReadyLine) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (!waitForReadyLine) return pid_ > 0;
    std::string line;
    char c;
    while (::read(stdout_, &c, 1) == 1 && c != '\n') line += c;
    return line == "ready";
  }
  void stop() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    pid_ = -1;
    if (stdout_ >= 0) ::close(stdout_);
    stdout_ = -1;
  }
  void terminate() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
};

// The aiosmtpd sink writing each message into a folder of its own.
class SmtpSink {
 public:
  SmtpSink(const std::filesystem::path& folder, const std::string& host, int port,
           const std::string& user = "", const std::string& password = "")
      : folder_(folder), port_(port) {
    std::filesystem::create_directories(folder_);
    std::vector<std::string> argv = {"/usr/bin/python3", script(), folder_.string(), host,
                                     std::to_string(port)};
    if (!user.empty()) {
      argv.push_back(user);
      argv.push_back(password);
    }
    ok_ = child_.start(argv, true);
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }

  // The messages received so far, in order of arrival.
  std::vector<std::string> messages() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder_))
      if (e.path().extension() == ".eml") names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> texts;
    for (const auto& n : names) {
      std::ifstream in(n, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      texts.push_back(s.str());
    }
    return texts;
  }

  static std::string script() {
    const char* source = std::getenv("VANTOREL_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/commands/network/smtp_sink.py";
  }

 private:
  std::filesystem::path folder_;
  int port_;
  bool ok_ = false;
  Child child_;
};

}  // namespace vantorel::testing
