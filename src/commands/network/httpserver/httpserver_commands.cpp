#include "commands/network/httpserver/httpserver_commands.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "bridge/call.h"
#include "bridge/convert.h"
#include "bridge/errors.h"
#include "bridge/fields.h"
#include "bridge/log.h"
#include "bridge/movie_events.h"
#include "bridge/worker.h"
#include "commands/network/httpserver/http_request.h"

namespace vantorel {
namespace httpserver {

using Clock = std::chrono::steady_clock;

// What every server of the run shares: the answer for "gotolabel_ret"
// requests, the resume flag (as a count of resumes, so a request released
// by one resume cannot miss it when another request starts waiting), the
// connections being served and the connection threads still running.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::string response;
  uint64_t resumes = 0;
  std::chrono::seconds limit{60};
  int busy = 0;
  int threads = 0;
};

// One listening socket and its connections, from "vantorel.starthttp" to
// "vantorel.stophttp".
struct Server {
  int listenFd = -1;
  std::atomic<bool> stopping{false};
  std::mutex mutex;  // guards all below: a socket is shut down only while open
  std::set<int> fds;
  // Accepted connections for the threads; a thread that served one waits
  // a while for the next, so a busy server does not start a thread for
  // every connection.
  std::deque<int> queue;
  int idle = 0;
  std::condition_variable work;
  Worker acceptor;
};

namespace {

constexpr const char* kFamily = "httpserver";
// Connections served at once; more wait in the listen queue.
constexpr int kMaxConnections = 1024;
// How long a connection thread with nothing to do waits for the next.
constexpr auto kIdleTime = std::chrono::seconds(10);
// How long a client may take to send its request.
constexpr auto kRequestTime = std::chrono::seconds(15);
// How long a reply may take to leave, and the close to be seen.
constexpr auto kReplyTime = std::chrono::seconds(15);
constexpr auto kCloseTime = std::chrono::seconds(1);
// Blocking waits are cut into slices so that a stop is seen soon.
constexpr int kSliceMs = 100;

std::string statusReply(int status, const char* reason, const std::string& text) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\nConnection: close\r\n\r\n" + text;
}

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return int(std::clamp<int64_t>(left.count(), 0, kSliceMs));
}

// Appends what arrives; false at the end of the stream, an error, the
// deadline or a stop.
bool receiveSome(int fd, std::string& buffer, Clock::time_point deadline, const Server& server) {
  char chunk[16384];
  while (!server.stopping) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, remainingMs(deadline));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n > 0) {
        buffer.append(chunk, size_t(n));
        return true;
      }
      if (n == 0 || (errno != EINTR && errno != EAGAIN)) return false;
    }
    if (Clock::now() >= deadline) return false;
  }
  return false;
}

bool sendAll(int fd, std::string_view bytes, const Server& server) {
  const auto deadline = Clock::now() + kReplyTime;
  while (!bytes.empty()) {
    if (server.stopping || Clock::now() >= deadline) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, remainingMs(deadline)) <= 0) continue;
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

// The client reads the reply to its end before the socket goes, so that
// unread request bytes cannot turn the close into a reset that cuts it.
void closeGracefully(int fd, const Server& server) {
  ::shutdown(fd, SHUT_WR);
  std::string rest;
  const auto deadline = Clock::now() + kCloseTime;
  while (rest.size() < kMaxBodyBytes && receiveSome(fd, rest, deadline, server)) {
  }
}

bool peerGone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// A request that cannot be served: the server's own error reply.
struct RequestFailure {
  std::string text;
};

void needArguments(const std::vector<std::string>& params, size_t n) {
  if (params.size() < n + 1)
    throw RequestFailure{"The request " + params[0] + " needs " + std::to_string(n) +
                         (n == 1 ? " argument" : " arguments") + ", not " +
                         std::to_string(params.size() - 1)};
}

class Connection {
 public:
  Connection(std::shared_ptr<Shared> shared, std::shared_ptr<Server> server, MovieEvents* events,
             int fd)
      : shared_(std::move(shared)), server_(std::move(server)), events_(events), fd_(fd) {}

  void run() {
    serve();
    {
      std::lock_guard lock(server_->mutex);
      server_->fds.erase(fd_);
      ::close(fd_);
    }
    std::lock_guard lock(shared_->mutex);
    --shared_->busy;
    shared_->changed.notify_all();
  }

 private:
  void serve() {
    Request request;
    std::string buffer;
    size_t headEnd = 0;
    const auto deadline = Clock::now() + kRequestTime;
    HeadStatus head;
    while ((head = parseHead(buffer, request, headEnd)) == HeadStatus::Incomplete)
      if (!receiveSome(fd_, buffer, deadline, *server_)) return;
    if (head != HeadStatus::Done)
      return reply(head == HeadStatus::TooLarge
                       ? statusReply(431, "Request Header Fields Too Large", "")
                       : statusReply(400, "Bad Request", "This is not an HTTP request"));
    if (request.chunked)
      return reply(statusReply(411, "Length Required", "A body needs a Content-Length"));
    if (request.contentLength > kMaxBodyBytes)
      return reply(statusReply(413, "Content Too Large", "The body is too large"));
    request.body = buffer.substr(headEnd);
    while (request.body.size() < request.contentLength)
      if (!receiveSome(fd_, request.body, deadline, *server_)) return;
    request.body.resize(request.contentLength);
    if (request.method != "GET" && request.method != "POST" && request.method != "HEAD")
      return reply(statusReply(501, "Not Implemented", "Only GET, POST and HEAD are served"));
    const std::vector<std::string> params = requestParameters(request);
    if (log::commandsEnabled()) {
      std::string line = "http: " + request.method;
      for (const std::string& p : params) line += " " + oneLine(p);
      log::command(line);
    }
    try {
      answer(params);
    } catch (const RequestFailure& failure) {
      if (log::commandsEnabled()) log::command("http: " + oneLine(failure.text));
      reply(statusReply(500, "Internal Server Error", failure.text));
    }
  }

  void reply(const std::string& bytes) {
    if (sendAll(fd_, bytes, *server_)) closeGracefully(fd_, *server_);
  }

  // Runs a player operation on the UI thread and waits for it; false when
  // the app is closing (then it did not run).
  bool onMovie(const std::function<void(Player&)>& task) { return events_ && events_->call(task); }
  // A player operation made after the reply left.
  void afterReply(std::function<void(Player&)> task) {
    if (events_) events_->post(std::move(task));
  }

  void answer(const std::vector<std::string>& params) {
    if (params.empty()) throw RequestFailure{"The request has no parameters"};
    const std::string& word = params[0];
    if (word == "get") {
      needArguments(params, 1);
      std::string value;
      onMovie([&](Player& player) {
        try {
          value = readVariable(player, params[1]);
        } catch (const std::exception&) {
          // The player's error for the variable: nothing is sent.
        }
      });
      reply(value);
    } else if (word == "set") {
      needArguments(params, 2);
      reply("OK");
      afterReply([name = params[1], value = params[2]](Player& player) {
        try {
          writeVariable(player, name, value);
        } catch (const std::exception&) {
        }
      });
    } else if (word == "gotoframe") {
      needArguments(params, 1);
      const int64_t frame = lenientInteger(params[1]);
      reply("Gone!");
      afterReply([frame](Player& player) {
        player.gotoFrame(int(std::clamp<int64_t>(frame, INT32_MIN, INT32_MAX)));
      });
    } else if (word == "gotolabel") {
      needArguments(params, 1);
      reply("Gone!");
      afterReply([label = params[1]](Player& player) { player.gotoLabel("/", label); });
    } else if (word == "gotolabel_ret") {
      needArguments(params, 2);
      waitForMovie(params[1], params[2]);
    } else {
      reply("");
    }
  }

  // The movie answers this request: it is sent to the label with the
  // parameter text, and the request waits until the movie resumes it, the
  // client goes away, the time limit passes or the server stops.
  void waitForMovie(const std::string& label, const std::string& text) {
    uint64_t resumes = 0;
    bool failed = false;
    const bool ran = onMovie([&](Player& player) {
      try {
        writeVariable(player, "httpparams", text);
        player.gotoLabel("/", label);
        {
          std::lock_guard lock(shared_->mutex);
          resumes = shared_->resumes;
        }
        player.play();
      } catch (const std::exception& e) {
        failed = true;
        if (log::commandsEnabled())
          log::command("http: gotolabel_ret " + oneLine(label) + " failed: " + oneLine(e.what()));
      }
    });
    if (!ran) return;
    std::unique_lock lock(shared_->mutex);
    if (!failed) {
      const auto deadline = Clock::now() + shared_->limit;
      while (shared_->resumes == resumes) {
        if (server_->stopping) return;
        if (Clock::now() >= deadline) {
          if (log::commandsEnabled())
            log::command("http: gotolabel_ret " + oneLine(label) + " was not resumed within " +
                         std::to_string(shared_->limit.count()) + " s; answered as it stands");
          break;
        }
        lock.unlock();
        if (peerGone(fd_)) {
          if (log::commandsEnabled())
            log::command("http: gotolabel_ret " + oneLine(label) +
                         ": the client left before the movie resumed it");
          return;
        }
        lock.lock();
        shared_->changed.wait_for(lock, std::chrono::milliseconds(kSliceMs));
      }
    }
    const std::string response = shared_->response;
    lock.unlock();
    reply(response);
  }

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Server> server_;
  MovieEvents* events_;
  int fd_;
};

// A connection thread: serves the connections the acceptor queues until
// it has had nothing to do for a while or the server stops.
void connectionThread(std::shared_ptr<Shared> shared, std::shared_ptr<Server> server,
                      MovieEvents* events) {
  while (true) {
    int fd = -1;
    {
      std::unique_lock lock(server->mutex);
      ++server->idle;
      server->work.wait_for(lock, kIdleTime,
                            [&] { return !server->queue.empty() || server->stopping; });
      --server->idle;
      if (server->stopping || server->queue.empty()) break;
      fd = server->queue.front();
      server->queue.pop_front();
    }
    Connection(shared, server, events, fd).run();
  }
  // The last touch of the family's state: the state may go once it is seen.
  std::lock_guard lock(shared->mutex);
  --shared->threads;
  shared->changed.notify_all();
}

void acceptLoop(std::stop_token stop, std::shared_ptr<Shared> shared,
                std::shared_ptr<Server> server, MovieEvents* events) {
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(shared->mutex);
      if (shared->busy >= kMaxConnections) {
        shared->changed.wait_for(lock, std::chrono::milliseconds(kSliceMs));
        continue;
      }
    }
    pollfd p{server->listenFd, POLLIN, 0};
    if (::poll(&p, 1, kSliceMs) <= 0) continue;
    const int fd = ::accept4(server->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or a connection reset while queued: try again.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    {
      std::lock_guard lock(shared->mutex);
      ++shared->busy;
    }
    bool spawn = false;
    {
      std::lock_guard lock(server->mutex);
      server->fds.insert(fd);
      server->queue.push_back(fd);
      // Every queued connection has a thread waiting for it, or gets one.
      spawn = server->queue.size() > size_t(server->idle);
      if (!spawn) server->work.notify_one();
    }
    if (!spawn) continue;
    {
      std::lock_guard lock(shared->mutex);
      ++shared->threads;
    }
    try {
      std::thread(connectionThread, shared, server, events).detach();
    } catch (const std::system_error&) {
      {
        std::lock_guard lock(server->mutex);
        // The connection waits for a thread that finishes its own.
        server->work.notify_one();
      }
      std::lock_guard lock(shared->mutex);
      --shared->threads;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

int portParameter(Call& call, int missing) {
  const std::string text = call.value(1);
  if (text.empty()) return missing;
  const Separators s = localeSeparators();
  const int64_t port = lenientInteger(text, s.decimal, s.thousands);
  if (port < 0 || port > 65535)
    throw CommandError("The port " + std::to_string(port) + " is not between 0 and 65535");
  return int(port);
}

}  // namespace
}  // namespace httpserver

using httpserver::Server;
using httpserver::Shared;

HttpServerState::HttpServerState(MovieEvents* events, std::string address)
    : events_(events), address_(std::move(address)), shared_(std::make_shared<Shared>()) {}

HttpServerState::~HttpServerState() {
  stop();
}

void HttpServerState::start(int port) {
  if (server_) return;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw CommandError(std::string("Cannot open a socket: ") + std::strerror(errno));
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!address_.empty() && ::inet_pton(AF_INET, address_.c_str(), &address.sin_addr) != 1) {
    ::close(fd);
    throw CommandError("The listening address " + address_ + " is not an IPv4 address");
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1024) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EADDRINUSE)
      throw CommandError("Could not bind socket. Address and port are already in use.");
    throw CommandError("Could not bind socket to port " + std::to_string(port) + ": " +
                       std::strerror(error));
  }
  auto server = std::make_shared<Server>();
  server->listenFd = fd;
  server->acceptor.start([shared = shared_, server, events = events_](std::stop_token stop) {
    httpserver::acceptLoop(stop, shared, server, events);
  });
  server_ = std::move(server);
}

void HttpServerState::stopServer() {
  if (!server_) return;
  std::shared_ptr<Server> server = std::move(server_);
  server_.reset();
  server->stopping = true;
  server->acceptor.stop();
  ::close(server->listenFd);
  int dropped = 0;
  {
    std::lock_guard lock(server->mutex);
    // Connections no thread has taken yet are closed here.
    for (int fd : server->queue) {
      server->fds.erase(fd);
      ::close(fd);
      ++dropped;
    }
    server->queue.clear();
    for (int fd : server->fds) ::shutdown(fd, SHUT_RDWR);
    server->work.notify_all();
  }
  std::lock_guard lock(shared_->mutex);
  shared_->busy -= dropped;
  shared_->changed.notify_all();
}

bool HttpServerState::active() const {
  return server_ != nullptr;
}

std::string HttpServerState::localAddress() const {
  if (!server_) return {};
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (::getsockname(server_->listenFd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return {};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

void HttpServerState::setResponse(std::string text) {
  std::lock_guard lock(shared_->mutex);
  shared_->response = std::move(text);
}

void HttpServerState::resume() {
  std::lock_guard lock(shared_->mutex);
  ++shared_->resumes;
  shared_->changed.notify_all();
}

void HttpServerState::setResumeLimit(std::chrono::seconds limit) {
  std::lock_guard lock(shared_->mutex);
  shared_->limit = limit;
}

std::chrono::seconds HttpServerState::resumeLimit() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->limit;
}

int HttpServerState::connections() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->busy;
}

void HttpServerState::stop() {
  stopServer();
  // Every thread ends within a slice once its server stops: none waits for
  // the movie after the events were closed.
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(lock, [this] { return shared_->threads == 0; });
}

void addHttpServerCommands(CommandTable& table, HttpServerState& state) {
  using P = ParamSpec;
  using httpserver::kFamily;
  table.add({"vantorel.starthttp",
             kFamily,
             {P{"port"}},
             "Starts the HTTP server on the port (empty: 80; all interfaces): requests "
             "\"?get&name\", \"?set&name&value\", \"?gotoframe&n\", \"?gotolabel&label\" and "
             "\"?gotolabel_ret&label&text\" act on the movie and get its answer as raw text. "
             "Does nothing while the server runs.",
             [&state](Call& call) { state.start(httpserver::portParameter(call, 80)); }});
  table.add({"vantorel.stophttp",
             kFamily,
             {},
             "Stops the HTTP server and closes its connections.",
             [&state](Call&) { state.stopServer(); }});
  table.add({"vantorel.sethttpresponse",
             kFamily,
             {P{"text"}},
             "Sets the text sent to \"gotolabel_ret\" requests when they are released.",
             [&state](Call& call) { state.setResponse(call.value(1)); }});
  table.add({"vantorel.httpresume",
             kFamily,
             {},
             "Releases every waiting \"gotolabel_ret\" request with the response text.",
             [&state](Call&) { state.resume(); }});
  table.add({"vantorel.sethttptimeout",
             kFamily,
             {P{"seconds"}},
             "How long a \"gotolabel_ret\" request waits for \"vantorel.httpresume\" before it "
             "is answered anyway (lenient number, at least 1; 60 at start).",
             [&state](Call& call) {
               const Separators s = localeSeparators();
               const int64_t seconds = lenientInteger(call.value(1), s.decimal, s.thousands);
               state.setResumeLimit(std::chrono::seconds(std::clamp<int64_t>(seconds, 1, 86400)));
             }});
}

const Family& httpServerFamily() {
  static const Family family = makeFamily<HttpServerState>(
      "httpserver",
      [](FamilyContext& ctx) {
        const ListenAddress* listen = ctx.find<ListenAddress>();
        return std::make_unique<HttpServerState>(ctx.hasEvents() ? &ctx.events() : nullptr,
                                                 listen ? listen->address : std::string());
      },
      addHttpServerCommands);
  return family;
}

}  // namespace vantorel
