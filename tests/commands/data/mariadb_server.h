#pragma once
// A private MariaDB server for one test program: a data folder of its own
// in a temporary folder, a free loopback port, started once and stopped at
// the end (shared by every test of the program, since making the data
// folder takes seconds).

#include <mysql.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace vantorel::testing {

class MariaDbServer {
 public:
  // Starts the server; on failure `error()` says why and nothing runs.
  MariaDbServer() {
    namespace fs = std::filesystem;
    folder_ = fs::temp_directory_path() / ("vantorel-mariadb-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const std::string data = (folder_ / "data").string();
    const std::string install = "mariadb-install-db --no-defaults --datadir=" + data +
                                " --user=root --auth-root-authentication-method=normal >" +
                                (folder_ / "install.log").string() + " 2>&1";
    if (std::system(install.c_str()) != 0) {
      error_ = "mariadb-install-db failed (is mariadb-server installed?); see " +
               (folder_ / "install.log").string();
      return;
    }
    port_ = freePort();
    const std::string socket = (folder_ / "sock").string();
    const std::string pid = (folder_ / "pid").string();
    const std::string port = "--port=" + std::to_string(port_);
    const std::string dataArg = "--datadir=" + data;
    const std::string socketArg = "--socket=" + socket;
    const std::string pidArg = "--pid-file=" + pid;
    const std::string logArg = "--log-error=" + (folder_ / "server.log").string();
    server_ = ::fork();
    if (server_ == 0) {
      // /usr/sbin may be missing from PATH outside a login shell.
      const char* program = fs::exists("/usr/sbin/mariadbd") ? "/usr/sbin/mariadbd" : "mariadbd";
      ::execlp(program, "mariadbd", "--no-defaults", dataArg.c_str(), "--user=root",
               socketArg.c_str(), port.c_str(), "--bind-address=127.0.0.1", "--skip-name-resolve",
               pidArg.c_str(), logArg.c_str(), nullptr);
      ::_exit(127);
    }
    // Bounded wait until it answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(server_, &status, WNOHANG) == server_) {
        server_ = -1;
        error_ = "mariadbd ended at start; see " + (folder_ / "server.log").string();
        return;
      }
      if (MYSQL* c = admin()) {
        mysql_close(c);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    error_ = "mariadbd did not answer within 60 seconds";
  }
  ~MariaDbServer() {
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 150 && ::waitpid(server_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (::waitpid(server_, &status, WNOHANG) == 0) {
        ::kill(server_, SIGKILL);
        ::waitpid(server_, &status, 0);
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  MariaDbServer(const MariaDbServer&) = delete;
  MariaDbServer& operator=(const MariaDbServer&) = delete;

  const std::string& error() const { return error_; }
  int port() const { return port_; }

  // A root client over TCP, or null.
  MYSQL* admin() const {
    MYSQL* c = mysql_init(nullptr);
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(c, MYSQL_OPT_PROTOCOL, &protocol);
    if (!mysql_real_connect(c, "127.0.0.1", "root", "", nullptr, unsigned(port_), nullptr, 0)) {
      mysql_close(c);
      return nullptr;
    }
    return c;
  }
  // Runs statements as root; returns the first value of the last one's
  // first row, or "error: ..." .
  std::string sql(const std::string& statements) const {
    MYSQL* c = admin();
    if (!c) return "error: no connection";
    std::string answer;
    if (mysql_real_query(c, statements.data(), statements.size()) != 0) {
      answer = std::string("error: ") + mysql_error(c);
    } else if (MYSQL_RES* r = mysql_store_result(c)) {
      MYSQL_ROW row = mysql_fetch_row(r);
      if (row && row[0]) answer = row[0];
      mysql_free_result(r);
    }
    mysql_close(c);
    return answer;
  }

 private:
  static int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
  }

  std::filesystem::path folder_;
  std::string error_;
  int port_ = 0;
  pid_t server_ = -1;
};

}  // namespace vantorel::testing
