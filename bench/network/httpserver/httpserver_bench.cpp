// Requests per second of the embedded HTTP server under wrk, beside nginx
// serving a file of the same bytes, on loopback in one run.
//
// Our server answers "?get&page" with the movie variable "page", which
// holds a whole HTTP/1.0 reply (the server writes replies raw, and wrk
// counts only replies it can parse), so every request takes the full path:
// the request is read on its connection thread, the variable is read on
// the UI thread, the reply is written and the connection closed. nginx is
// asked with "Connection: close" so that both sides open a connection per
// request. The server's open descriptors, threads and resident memory are
// printed before and after its run.
//
// Usage: httpserver_bench [SECONDS [CONNECTIONS [--ours-only]]]
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "bridge/dispatcher.h"
#include "bridge/movie_events.h"
#include "commands/network/httpserver/httpserver_commands.h"
#include "support/fake_player.h"

namespace {

namespace fs = std::filesystem;
using vantorel::testing::FakePlayer;

const std::string kBody = "Hello, world!";

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

struct Usage {
  long fds = 0, threads = 0, rssKb = 0;
};

Usage usage() {
  Usage u;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++u.fds;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) u.rssKb = std::atol(line.c_str() + 6);
    if (line.rfind("Threads:", 0) == 0) u.threads = std::atol(line.c_str() + 8);
  }
  return u;
}

struct WrkResult {
  double requestsPerSecond = 0;
  std::string summary;
};

WrkResult wrk(const std::string& url, int seconds, int connections, bool close) {
  const std::string command = "wrk -t2 -c" + std::to_string(connections) + " -d" +
                              std::to_string(seconds) + "s" +
                              (close ? " -H 'Connection: close'" : "") + " '" + url + "' 2>&1";
  WrkResult r;
  r.summary = run(command);
  std::smatch m;
  if (std::regex_search(r.summary, m, std::regex(R"(Requests/sec:\s*([0-9.]+))")))
    r.requestsPerSecond = std::stod(m[1]);
  return r;
}

int freePort() {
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

// nginx on a free loopback port, serving `root`; stopped with the object.
class Nginx {
 public:
  Nginx(const fs::path& dir, const fs::path& root) : dir_(dir) {
    port = freePort();
    const fs::path conf = dir / "nginx.conf";
    std::ofstream(conf) << "user root;\ndaemon off;\nworker_processes auto;\npid "
                        << (dir / "pid").string() << ";\nerror_log " << (dir / "error.log").string()
                        << ";\nevents { worker_connections 4096; }\nhttp {\n  access_log off;\n"
                        << "  client_body_temp_path " << dir.string() << ";\n"
                        << "  server {\n    listen 127.0.0.1:" << port << ";\n    root "
                        << root.string() << ";\n  }\n}\n";
    pid_ = fork();
    if (pid_ == 0) {
      execlp("nginx", "nginx", "-c", conf.c_str(), "-p", dir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      if (run("curl -s http://127.0.0.1:" + std::to_string(port) + "/hello.txt") == kBody) {
        ready = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      kill(pid_, SIGQUIT);
      run("sleep 0.3");
      kill(pid_, SIGKILL);
    }
  }
  int port = 0;
  bool ready = false;

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 50;
  const bool oursOnly = argc > 3 && std::string(argv[3]) == "--ours-only";
  if (run("wrk --version 2>&1").find("wrk") == std::string::npos) {
    std::fprintf(stderr, "wrk is missing (package wrk)\n");
    return 1;
  }

  FakePlayer player;
  player.variables["page"] =
      "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
  vantorel::MovieEvents events(player);
  vantorel::ListenAddress loopback{"127.0.0.1"};
  vantorel::FamilyContext context(&events);
  context.provide(loopback);
  vantorel::FamilySet families({&vantorel::httpServerFamily()}, context);
  vantorel::CommandTable table;
  families.addRows(table);
  vantorel::BridgeState bridge;
  vantorel::Dispatcher dispatcher(table, player, bridge);
  dispatcher.onFSCommand("vantorel.starthttp", "\"0\"");
  auto& server = families.state<vantorel::HttpServerState>("httpserver");
  if (!server.active()) {
    std::fprintf(stderr, "the HTTP server did not start\n");
    return 1;
  }
  const std::string ours = "http://" + server.localAddress() + "/?get&page";

  QTemporaryDir temp;
  const fs::path dir = temp.path().toStdString();
  fs::create_directories(dir / "www");
  fs::create_directories(dir / "nginx");
  std::ofstream(dir / "www" / "hello.txt") << kBody;

  // wrk runs on a thread of its own while this (UI) thread serves the movie.
  const Usage before = usage();
  WrkResult mine, theirs;
  Usage after, settled;
  bool answered = false;
  std::thread load([&] {
    answered = run("curl -s '" + ours + "'") == kBody;
    if (answered) mine = wrk(ours, seconds, connections, false);
    // The connections close as their clients do; give them a moment.
    for (int i = 0; i < 50 && server.connections() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QMetaObject::invokeMethod(&app, [&] { after = usage(); });
    // Threads left waiting for connections end after ten idle seconds.
    if (oursOnly) std::this_thread::sleep_for(std::chrono::seconds(11));
    QMetaObject::invokeMethod(&app, [&] {
      settled = usage();
      app.quit();
    });
  });
  app.exec();
  load.join();
  if (!answered) {
    std::fprintf(stderr, "the HTTP server does not answer as expected\n");
    return 1;
  }

  std::printf("vantorel http server: %.0f requests/s (%d s, %d connections)\n",
              mine.requestsPerSecond, seconds, connections);
  std::printf("  before: %ld descriptors, %ld threads, %ld kB resident\n", before.fds,
              before.threads, before.rssKb);
  std::printf("  after:  %ld descriptors, %ld threads, %ld kB resident, %d connections open\n",
              after.fds, after.threads, after.rssKb, server.connections());
  if (oursOnly)
    std::printf("  idle:   %ld descriptors, %ld threads, %ld kB resident\n", settled.fds,
                settled.threads, settled.rssKb);
  const std::string errors = mine.summary.find("Socket errors") != std::string::npos
                                 ? mine.summary.substr(mine.summary.find("Socket errors"))
                                 : std::string("no socket errors\n");
  std::printf("  %s", errors.c_str());
  if (getenv("BENCH_VERBOSE")) std::printf("%s", mine.summary.c_str());
  if (!oursOnly) {
    Nginx nginx(dir / "nginx", dir / "www");
    if (!nginx.ready) {
      std::fprintf(stderr, "nginx did not start (package nginx-light)\n");
      return 1;
    }
    theirs = wrk("http://127.0.0.1:" + std::to_string(nginx.port) + "/hello.txt", seconds,
                 connections, true);
    std::printf("nginx, a %zu-byte file:  %.0f requests/s\n", kBody.size(),
                theirs.requestsPerSecond);
    if (theirs.requestsPerSecond > 0)
      std::printf("ratio: %.2f of nginx\n", mine.requestsPerSecond / theirs.requestsPerSecond);
  }
  events.close();
  families.stop();
  return mine.requestsPerSecond > 0 ? 0 : 1;
}
