#pragma once
// Real FTP servers for the tests, each started privately on a free loopback
// port in a folder of its own and stopped afterwards: pyftpdlib, vsftpd, and
// the small peers of ftp_peer.py (a DOS-listing server, a login proxy, a
// server that breaks off a transfer). A missing server fails the test with
// a clear message; nothing is skipped.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_state.h"
#include "bridge/dispatcher.h"
#include "bridge/family.h"
#include "bridge/log.h"
#include "bridge/movie_events.h"
#include "support/fake_player.h"
#include "support/loopback_ports.h"

namespace vantorel::testing {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A folder of the test's own, removed afterwards.
struct TempFolder {
  fs::path path;
  TempFolder() {
    char pattern[] = "/tmp/vantorel-ftp-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// One server process on a loopback port.
class Peer {
 public:
  Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() { stop(); }

  // Starts `argv` and waits until `port` accepts connections; the error
  // text when it does not ("" when it runs).
  std::string start(const std::vector<std::string>& argv, int port, const fs::path& output) {
    port_ = port;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      if (acceptsConnections(port)) return {};
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return argv[0] + " did not start: " + readFile(output);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return argv[0] + " does not answer on port " + std::to_string(port) + ": " + readFile(output);
  }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

inline const char* kPython = "/usr/bin/python3";

inline std::string peerScript() {
  const char* source = std::getenv("VANTOREL_SOURCE_DIR");
  return std::string(source ? source : ".") + "/tests/commands/network/ftp/ftp_peer.py";
}

// pyftpdlib serving `root` to one user with every permission.
inline std::string startPyftpd(Peer& peer, const fs::path& root, const fs::path& work,
                               const std::string& user = "user",
                               const std::string& password = "secret") {
  if (!fs::exists(kPython)) return "/usr/bin/python3 is missing (python3-pyftpdlib)";
  fs::create_directories(root);
  const int port = freeTcpPort();
  return peer.start({kPython, "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(port),
                     "-w", "-d", root.string(), "-u", user, "-P", password},
                    port, work / ("pyftpd-" + std::to_string(port) + ".out"));
}

// vsftpd serving `root` to anonymous users, uploads allowed into root/pub.
inline std::string startVsftpd(Peer& peer, const fs::path& root, const fs::path& work) {
  const char* binary = "/usr/sbin/vsftpd";
  if (!fs::exists(binary)) return "/usr/sbin/vsftpd is missing (vsftpd)";
  fs::create_directories(root / "pub");
  fs::create_directories(work / "vsftpd-empty");
  fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  const int port = freeTcpPort();
  const fs::path conf = work / "vsftpd.conf";
  writeFile(
      conf,
      "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port) +
          "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nanon_root=" + root.string() +
          "\nno_anon_password=YES\nwrite_enable=YES\nanon_upload_enable=YES\n"
          "anon_mkdir_write_enable=YES\nanon_other_write_enable=YES\nanon_umask=022\n"
          "secure_chroot_dir=" +
          (work / "vsftpd-empty").string() +
          "\nseccomp_sandbox=NO\nrun_as_launching_user=YES\npasv_enable=YES\n"
          "port_enable=YES\nconnect_from_port_20=NO\nxferlog_enable=NO\n"
          "syslog_enable=NO\nvsftpd_log_file=" +
          (work / "vsftpd.log").string() + "\n");
  return peer.start({binary, conf.string()}, port, work / "vsftpd.out");
}

inline std::string startScriptPeer(Peer& peer, const std::vector<std::string>& args, int port,
                                   const fs::path& work) {
  std::vector<std::string> argv = {kPython, peerScript()};
  argv.insert(argv.end(), args.begin(), args.end());
  return peer.start(argv, port, work / (args[0] + "-" + std::to_string(port) + ".out"));
}

// The fake movie, telling the test of every variable write.
class RecordingPlayer : public FakePlayer {
 public:
  std::function<void(const std::string&, const std::string&)> onWrite;
  void setVariable(const std::string& path, const std::string& value) override {
    FakePlayer::setVariable(path, value);
    if (onWrite) onWrite(path, value);
  }
};

// A family (or a few) behind a dispatcher, with the fake movie, the event
// path and the command log in a file.
class FamilyHarness {
 public:
  explicit FamilyHarness(std::vector<const Family*> list) {
    setenv("VANTOREL_UNATTENDED", "1", 1);
    logPath = folder.path / "commands.log";
    setenv("VANTOREL_LOG", "commands", 1);
    setenv("VANTOREL_LOG_FILE", logPath.c_str(), 1);
    log::reset();
    events = std::make_unique<MovieEvents>(player);
    context = std::make_unique<FamilyContext>(events.get());
    families = std::make_unique<FamilySet>(list, *context);
    families->addRows(table);
    dispatcher = std::make_unique<Dispatcher>(table, player, bridge);
    bridge.trapErrors = true;
  }
  ~FamilyHarness() {
    events->close();
    families->stop();
    unsetenv("VANTOREL_LOG");
    unsetenv("VANTOREL_LOG_FILE");
    log::reset();
  }

  void command(const std::string& name, const std::string& args) {
    dispatcher->onFSCommand(name, args);
  }
  // Sets the variables named v1, v2, ... and runs the command with them.
  void run(const std::string& name, const std::vector<std::string>& values) {
    std::string args;
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string var = "v" + std::to_string(i + 1);
      player.variables[var] = values[i];
      args += (i ? "," : "") + var;
    }
    command(name, args);
  }
  // Runs a command whose last parameter is a result variable and returns it
  // ("<unset>" when nothing was written).
  std::string query(const std::string& name, const std::vector<std::string>& values) {
    player.variables.erase("out");
    std::string args;
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string var = "q" + std::to_string(i + 1);
      player.variables[var] = values[i];
      args += var + ",";
    }
    command(name, args + "out");
    auto it = player.variables.find("out");
    return it == player.variables.end() ? "<unset>" : it->second;
  }
  std::string variable(const std::string& name) {
    auto it = player.variables.find(name);
    return it == player.variables.end() ? "<unset>" : it->second;
  }
  // Runs the event loop until `done` or the time is up.
  bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (done()) return true;
    }
    return done();
  }
  std::string logText() { return readFile(logPath); }

  TempFolder folder;
  fs::path logPath;
  RecordingPlayer player;
  std::unique_ptr<MovieEvents> events;
  std::unique_ptr<FamilyContext> context;
  std::unique_ptr<FamilySet> families;
  CommandTable table;
  BridgeState bridge;
  std::unique_ptr<Dispatcher> dispatcher;
};

}  // namespace vantorel::testing
