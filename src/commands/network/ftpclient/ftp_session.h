#pragma once
// The worker's side of a connection: the protocol steps every operation is
// made of. Only the connection and the commands that build operations use it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "commands/network/ftpclient/ftp_connection.h"
#include "platform/files/atomic_file.h"

namespace vantorel::ftp {

using Clock = std::chrono::steady_clock;

// How often a waiting worker looks whether it was asked to stop.
inline constexpr int kSliceMilliseconds = 50;
// Limits against a peer that sends without end.
inline constexpr size_t kMaxReplyLine = 64 * 1024;
inline constexpr size_t kMaxReplyLines = 1000;
inline constexpr size_t kMaxListingBytes = 64u * 1024 * 1024;
inline constexpr size_t kMaxLogBytes = 1024 * 1024;
inline constexpr size_t kBlock = 64 * 1024;

// Ends an operation with an error code; `drop` when the control connection
// cannot be used any more.
struct Failure {
  int code;
  bool drop = false;
  // The connection whose control channel broke (a copy uses two).
  const void* from = nullptr;
};

inline int errnoCode(int e) {
  switch (e) {
    case ECONNREFUSED:
      return kConnectionRefused;
    case ETIMEDOUT:
      return kConnectTimeOut;
    case ENETUNREACH:
      return kNetworkUnreachable;
    case EHOSTUNREACH:
      return kHostUnreachable;
    case EADDRNOTAVAIL:
      return kAddressNotAvailable;
    case ECONNRESET:
      return kConnReset;
    case ECONNABORTED:
      return kConnAborted;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
      return kOutofSockets;
    case ENETDOWN:
      return kNetworkDown;
    default:
      return kGeneralWinsockError;
  }
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

inline std::string timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// What the log shows of a line sent: passwords masked.
inline std::string shownLine(const std::string& line) {
  if (line.size() >= 4 && (line[0] == 'P' || line[0] == 'p') &&
      (line[1] == 'A' || line[1] == 'a') && (line[2] == 'S' || line[2] == 's') &&
      (line[3] == 'S' || line[3] == 's') && (line.size() == 4 || line[4] == ' '))
    return line.substr(0, 4) + " ****";
  return line;
}

inline std::string hostPort(const std::string& host, int port) {
  return host + ":" + std::to_string(port);
}

// ---------------------------------------------------------------------------

struct Connection::Control {
  Fd fd;
  std::string buffer;  // bytes read past the last reply line
  sockaddr_in local{};
  sockaddr_in peer{};
  Clock::time_point lastUsed = Clock::now();
};

struct Reply {
  int code = 0;
  std::string last;  // the final line, code included
  std::string text;  // every line, joined by "\n"
  char kind() const { return char('0' + code / 100); }
};

// The worker's view of one connection while it runs an operation.
class Session {
 public:
  Session(Connection& connection, const Settings& settings, std::atomic<bool>* otherAbort = nullptr)
      : s(settings), c_(connection), otherAbort_(otherAbort) {}

  // The settings as they were when the operation started.
  const Settings& s;

  Connection& connection() { return c_; }

  // While an interrupted transfer's replies are read, only closing counts.
  bool cancelled() const {
    return c_.closing_ || (!draining_ && (c_.abort_ || (otherAbort_ && *otherAbort_)));
  }
  void checkCancelled() const {
    if (cancelled()) throw Failure{kCanceled};
  }
  Connection::Control& control() {
    if (!c_.control_ || !c_.control_->fd.valid()) throw Failure{kPrematureDisconnect, true};
    return *c_.control_;
  }
  int timeoutMs() const { return (s.timeoutSeconds > 0 ? s.timeoutSeconds : 20) * 1000; }

  // Waits until `fd` is ready for `events`, in slices so that an abort or a
  // close is seen; throws the time-out error `timeoutCode` after `ms`.
  // `cancellable` false: only closing ends the wait early (a reply that is
  // due must be read, or it would answer the next command).
  void waitReady(int fd, short events, int ms, int timeoutCode, bool dropOnTimeout,
                 bool cancellable = true) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (cancellable)
        checkCancelled();
      else if (c_.closing_)
        throw Failure{kCanceled, true};
      pollfd p{fd, events, 0};
      const int ready = ::poll(&p, 1, kSliceMilliseconds);
      if (ready > 0) return;
      if (ready < 0 && errno != EINTR) throw Failure{errnoCode(errno), dropOnTimeout};
      if (Clock::now() >= deadline) throw Failure{timeoutCode, dropOnTimeout};
    }
  }

  Fd connectTo(const std::string& host, int port, int failureCode = -1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
      throw Failure{kAddressResolutionError};
    sockaddr_in to{};
    std::memcpy(&to, found->ai_addr, sizeof to);
    ::freeaddrinfo(found);
    return connectTo(to, failureCode);
  }

  Fd connectTo(const sockaddr_in& to, int failureCode = -1) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) throw Failure{errnoCode(errno)};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      if (errno != EINPROGRESS) throw Failure{failureCode >= 0 ? failureCode : errnoCode(errno)};
      waitReady(fd.get(), POLLOUT, timeoutMs(), failureCode >= 0 ? failureCode : kConnectTimeOut,
                false);
      int error = 0;
      socklen_t n = sizeof error;
      ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &n);
      if (error != 0) throw Failure{failureCode >= 0 ? failureCode : errnoCode(error)};
    }
    return fd;
  }

  void note(const std::string& message) { c_.note(message); }

  void send(const std::string& line) {
    try {
      sendLine(line);
    } catch (Failure& f) {
      if (f.drop && !f.from) f.from = &c_;
      throw;
    }
  }

  void sendLine(const std::string& line) {
    Connection::Control& k = control();
    note(shownLine(line));
    writeAll(k.fd.get(), line + "\r\n", true);
    k.lastUsed = Clock::now();
  }

  void writeAll(int fd, std::string_view bytes, bool controlChannel, int failure = kDataError) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(size_t(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        waitReady(fd, POLLOUT, timeoutMs(), kTimeOut, controlChannel);
        continue;
      }
      if (controlChannel) throw Failure{kPrematureDisconnect, true};
      throw Failure{failure};
    }
  }

  std::string readLine() {
    Connection::Control& k = control();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs());
    for (;;) {
      const size_t end = k.buffer.find('\n');
      if (end != std::string::npos) {
        std::string line = k.buffer.substr(0, end);
        k.buffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (k.buffer.size() > kMaxReplyLine) throw Failure{kProtocolError, true};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // Once logged in, an abort waits for the reply under way; while
      // logging in it drops the attempt.
      waitReady(k.fd.get(), POLLIN, int(std::max<int64_t>(left.count(), 0)), kTimeOut, true,
                !c_.connected_);
      char chunk[4096];
      const ssize_t n = ::recv(k.fd.get(), chunk, sizeof chunk, 0);
      if (n == 0) throw Failure{kPrematureDisconnect, true};
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        throw Failure{errnoCode(errno), true};
      }
      k.buffer.append(chunk, size_t(n));
    }
  }

  static bool replyCode(const std::string& line, int& code) {
    if (line.size() < 3) return false;
    for (int i = 0; i < 3; ++i)
      if (line[i] < '0' || line[i] > '9') return false;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return false;
    code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    return line[0] >= '1' && line[0] <= '5';
  }

  Reply reply() {
    try {
      return readReply();
    } catch (Failure& f) {
      if (f.drop && !f.from) f.from = &c_;
      throw;
    }
  }

  Reply readReply() {
    Reply r;
    std::string line = readLine();
    note(line);
    if (!replyCode(line, r.code)) throw Failure{kProtocolError, true};
    r.text = line;
    if (line.size() > 3 && line[3] == '-') {
      // A multi-line reply ends with a line of the same code and a blank.
      const std::string end = line.substr(0, 3) + " ";
      for (size_t n = 1;; ++n) {
        if (n > kMaxReplyLines) throw Failure{kProtocolError, true};
        line = readLine();
        note(line);
        r.text += "\n" + line;
        if (line.starts_with(end) || line == end.substr(0, 3)) break;
      }
    }
    r.last = line;
    {
      std::lock_guard lock(c_.stateMutex_);
      c_.lastReply_ = line;
    }
    control().lastUsed = Clock::now();
    return r;
  }

  Reply command(const std::string& line) {
    send(line);
    Reply r = reply();
    // A preliminary reply outside a transfer: the final one follows.
    while (r.kind() == '1') r = reply();
    return r;
  }

  // Sends a command that must succeed with a 2xx (or the given class).
  Reply expect(const std::string& line, int failure, char kind = '2') {
    Reply r = command(line);
    if (r.kind() != kind) throw Failure{negative(r, failure)};
    return r;
  }

  static int negative(const Reply& r, int fallback) {
    if (r.code == 530 || r.code == 532) return kAccessDenied;
    if (r.code == 421) return kServerDown;
    return fallback;
  }

  // ---- the operations -----------------------------------------------------

  void login() {
    const Settings& t = s;
    const bool proxy = t.proxyType != ProxyType::None && !trimmed(t.proxyServer).empty();
    const std::string server = trimmed(t.server);
    if (server.empty()) throw Failure{kNoServer};
    const std::string host = proxy ? trimmed(t.proxyServer) : server;
    const int port = proxy ? t.proxyPort : t.port;
    Reply greeting;
    for (int attempt = 0;; ++attempt) {
      note("Connecting to " + hostPort(host, port));
      Fd fd = connectTo(host, port);
      auto control = std::make_unique<Connection::Control>();
      control->fd = std::move(fd);
      socklen_t n = sizeof control->local;
      ::getsockname(control->fd.get(), reinterpret_cast<sockaddr*>(&control->local), &n);
      n = sizeof control->peer;
      ::getpeername(control->fd.get(), reinterpret_cast<sockaddr*>(&control->peer), &n);
      c_.control_ = std::move(control);
      greeting = reply();
      while (greeting.kind() == '1') greeting = reply();
      if (greeting.code != 421 || attempt >= t.retries) break;
      // "Too many users" and the like: try again a little later.
      c_.control_.reset();
      note("Waiting " + std::to_string(t.retryIntervalSeconds) + " s before trying again");
      const auto until = Clock::now() + std::chrono::seconds(t.retryIntervalSeconds);
      while (Clock::now() < until) {
        checkCancelled();
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMilliseconds));
      }
    }
    if (greeting.code == 421) throw Failure{kServerDown, true};
    if (greeting.kind() != '2') throw Failure{kProtocolError, true};

    const bool defaultPort = t.port == 21;
    std::string user = t.username;
    if (proxy) {
      switch (t.proxyType) {
        case ProxyType::Host:
          expectLogin("HOST " + server, '2');
          break;
        case ProxyType::Open:
          expectLogin("OPEN " + server, '2');
          break;
        case ProxyType::HostUser:
          user = server + (defaultPort ? "" : ":" + std::to_string(t.port)) + "!" + t.username;
          break;
        case ProxyType::UserSite:
          user = t.username + "@" + server + (defaultPort ? "" : ":" + std::to_string(t.port));
          break;
        case ProxyType::Site:
          accountDialogue(t.proxyUsername, t.proxyPassword);
          expectLogin("SITE " + server, '2');
          break;
        case ProxyType::None:
          break;
      }
    }
    accountDialogue(user, t.password);

    ServerType type = t.serverType;
    if (type == ServerType::AutoDetect) {
      const Reply syst = command("SYST");
      if (syst.kind() == '2') {
        if (syst.last.find("UNIX") != std::string::npos)
          type = ServerType::UNIX;
        else if (syst.last.find("Windows_NT") != std::string::npos)
          type = ServerType::MSFTP;
        else if (syst.last.find("NETWARE") != std::string::npos)
          type = ServerType::Netware;
      }
    }
    // Binary before the resume probe: some servers refuse REST in ASCII mode.
    command("TYPE I");
    const Reply rest = command("REST 100");
    const bool resume = rest.kind() == '3';
    if (resume) command("REST 0");
    {
      std::lock_guard lock(c_.stateMutex_);
      c_.supportsResume_ = resume;
      c_.detectedType_ = type;
    }
    c_.connected_ = true;
    note("Logged in");
    if (!t.initialDirectory.empty()) {
      const Reply cwd = command("CWD " + t.initialDirectory);
      if (cwd.kind() != '2') {
        fail(negative(cwd, kFileNotFound));
        return;
      }
    }
    printDirectory();
  }

  // USER, then PASS and ACCT when the server asks for them.
  void accountDialogue(const std::string& user, const std::string& password) {
    Reply r = command("USER " + user);
    if (r.code == 331) r = command("PASS " + password);
    if (r.code == 332) r = command("ACCT " + s.account);
    if (r.kind() != '2') throw Failure{r.code == 421 ? kServerDown : kAccessDenied, true};
  }

  void expectLogin(const std::string& line, char kind) {
    const Reply r = command(line);
    if (r.kind() != kind) throw Failure{kAccessDenied, true};
  }

  void printDirectory() {
    const Reply r = command("PWD");
    if (r.kind() != '2') return;
    const size_t open = r.last.find('"');
    if (open == std::string::npos) return;
    // Quotes inside the name are doubled.
    std::string directory;
    for (size_t i = open + 1; i < r.last.size(); ++i) {
      if (r.last[i] == '"') {
        if (i + 1 < r.last.size() && r.last[i + 1] == '"') {
          directory += '"';
          ++i;
          continue;
        }
        break;
      }
      directory += r.last[i];
    }
    std::lock_guard lock(c_.stateMutex_);
    c_.currentDirectory_ = directory;
  }

  void changeDirectory(const std::string& directory) {
    const Reply r = command("CWD " + directory);
    if (r.kind() != '2') return fail(negative(r, kFileNotFound));
    printDirectory();
  }

  void simple(const std::string& line, int failure) {
    const Reply r = command(line);
    if (r.kind() != '2') fail(negative(r, failure));
  }

  void rename(const std::string& from, const std::string& to) {
    if (from.empty() || from == to) return;
    const Reply r = command("RNFR " + from);
    if (r.kind() != '3') return fail(negative(r, kFileNotFound));
    const Reply r2 = command("RNTO " + to);
    if (r2.kind() != '2') fail(negative(r2, kPermissionDenied));
  }

  void raw(const std::string& line) {
    if (line.empty()) return;
    const Reply r = command(line);
    if (r.kind() == '4' || r.kind() == '5') fail(negative(r, kProtocolError));
  }

  // The data connection: PASV and a connection to the server's address, or
  // PORT and a listening socket the server connects to.
  struct Data {
    Fd fd;
    Fd listener;
  };

  static bool readHostPort(const std::string& text, sockaddr_in& address) {
    // The six numbers after "(" or after the code.
    size_t i = text.find('(');
    i = i == std::string::npos ? 4 : i + 1;
    int v[6];
    int count = 0;
    while (i < text.size() && count < 6) {
      if (text[i] < '0' || text[i] > '9') {
        ++i;
        continue;
      }
      int n = 0, digits = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
        n = n * 10 + (text[i++] - '0');
        ++digits;
      }
      if (n > 255) return false;
      v[count++] = n;
      if (i < text.size() && text[i] != ',' && count < 6) break;
    }
    if (count != 6) return false;
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr =
        htonl(uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | uint32_t(v[3]));
    address.sin_port = htons(uint16_t(v[4] << 8 | v[5]));
    return true;
  }

  static std::string portArgument(const sockaddr_in& a) {
    const uint32_t ip = ntohl(a.sin_addr.s_addr);
    const uint16_t port = ntohs(a.sin_port);
    return std::to_string(ip >> 24) + "," + std::to_string((ip >> 16) & 255) + "," +
           std::to_string((ip >> 8) & 255) + "," + std::to_string(ip & 255) + "," +
           std::to_string(port >> 8) + "," + std::to_string(port & 255);
  }

  sockaddr_in passiveAddress() {
    const Reply r = command("PASV");
    sockaddr_in address{};
    if (r.code != 227 || !readHostPort(r.last, address)) throw Failure{kTransferPort};
    // A server behind a NAT may name an address of its own; its control
    // address reaches it.
    if (address.sin_addr.s_addr == htonl(INADDR_ANY)) address.sin_addr = control().peer.sin_addr;
    return address;
  }

  Data openData() {
    Data d;
    if (s.passive) {
      d.fd = connectTo(passiveAddress(), kDataError);
      return d;
    }
    d.listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in here = control().local;
    here.sin_port = 0;
    socklen_t n = sizeof here;
    if (!d.listener.valid() ||
        ::bind(d.listener.get(), reinterpret_cast<sockaddr*>(&here), n) != 0 ||
        ::listen(d.listener.get(), 1) != 0 ||
        ::getsockname(d.listener.get(), reinterpret_cast<sockaddr*>(&here), &n) != 0)
      throw Failure{kTransferFatalPort};
    const Reply r = command("PORT " + portArgument(here));
    if (r.kind() != '2') throw Failure{kTransferPort};
    return d;
  }

  // After the transfer command's preliminary reply: the server's connection.
  void establish(Data& d) {
    if (d.fd.valid()) return;
    waitReady(d.listener.get(), POLLIN, timeoutMs(), kDataError, false);
    d.fd = Fd(::accept4(d.listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!d.fd.valid()) throw Failure{kDataError};
    d.listener.reset();
  }

  // Telnet interrupt and synch, then ABOR; the replies are read and dropped.
  void interrupt() {
    Connection::Control& k = control();
    note("ABOR");
    const char urgent[] = {'\xff', '\xf4', '\xff'};
    ::send(k.fd.get(), urgent, sizeof urgent, MSG_OOB | MSG_NOSIGNAL);
    const std::string rest =
        "\xf2"
        "ABOR\r\n";
    ::send(k.fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
  }

  // Ends a transfer the server has started, so that its replies do not
  // wait in the channel for the next command; `code` is the error when the
  // server does not answer the abort either.
  void abortTransfer(Data& d, int code = kCanceled) {
    d.fd.reset();
    d.listener.reset();
    // The abort must not cut short the reading of its own replies.
    draining_ = true;
    try {
      interrupt();
      reply();
      // The transfer's own end (426, or 226 when it had finished) and the
      // answer to ABOR may both come: read what follows within a moment.
      for (int more = 0; more < 3 && replyWithin(500); ++more) reply();
    } catch (const Failure&) {
      draining_ = false;
      throw Failure{code, true, &c_};
    }
    draining_ = false;
  }

  void awaitLongReply() {
    while (!replyWithin(kSliceMilliseconds)) checkCancelled();
  }

  bool replyWithin(int ms) {
    Connection::Control& k = control();
    if (k.buffer.find('\n') != std::string::npos) return true;
    pollfd p{k.fd.get(), POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

  // Starts a transfer command; false with the failure recorded when the
  // server refused it.
  void transferCommand(const std::string& line, Data& d, int refusal) {
    const Reply r = command1(line);
    if (r.kind() != '1') {
      if (r.code == 550 && refusal == kTransferGet) throw Failure{kFileNotFound};
      throw Failure{negative(r, refusal)};
    }
    try {
      establish(d);
    } catch (const Failure& f) {
      if (!f.drop) abortTransfer(d, f.code);
      throw;
    }
  }

  // Sends a line and reads one reply (a preliminary one stays the answer).
  Reply command1(const std::string& line) {
    send(line);
    return reply();
  }

  // Reads the data connection to its end into `sink`.
  template <typename Sink>
  int64_t receive(Data& d, Sink&& sink, int failure) {
    std::string chunk(kBlock, '\0');
    int64_t total = 0;
    for (;;) {
      try {
        waitReady(d.fd.get(), POLLIN, timeoutMs(), kTimeOut, false);
      } catch (const Failure& f) {
        if (!f.drop) abortTransfer(d, f.code);
        throw;
      }
      const ssize_t n = ::recv(d.fd.get(), chunk.data(), chunk.size(), 0);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        abortTransfer(d, failure);
        throw Failure{failure};
      }
      total += n;
      record(total);
      if (!sink(std::string_view(chunk.data(), size_t(n)))) {
        abortTransfer(d, kFileWrite);
        throw Failure{kFileWrite};
      }
    }
    d.fd.reset();
    return total;
  }

  void record(int64_t bytes) {
    std::lock_guard lock(c_.stateMutex_);
    c_.bytes_ = bytes;
  }

  void finalReply(int failure) {
    const Reply r = reply();
    if (r.kind() != '2') throw Failure{negative(r, failure)};
  }

  void setType(bool binary) {
    const Reply r = command(binary ? "TYPE I" : "TYPE A");
    if (r.kind() != '2') throw Failure{kTransferType};
  }

  void startTransfer() {
    std::lock_guard lock(c_.stateMutex_);
    c_.bytes_ = 0;
    c_.milliseconds_ = 0;
    c_.resumePosition_ = 0;
    started_ = Clock::now();
  }
  void endTransfer() {
    std::lock_guard lock(c_.stateMutex_);
    c_.milliseconds_ =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
  }

  void get(const std::string& remote, const std::string& local) {
    startTransfer();
    std::unique_ptr<files::AtomicFile> file;
    try {
      file = std::make_unique<files::AtomicFile>(local);
    } catch (const std::exception&) {
      return fail(kFileOpen);
    }
    try {
      setType(s.binary);
      Data d = openData();
      transferCommand("RETR " + remote, d, kTransferGet);
      bool pendingCr = false;
      std::string converted;
      receive(
          d,
          [&](std::string_view bytes) {
            try {
              if (s.binary) {
                file->write(bytes);
                return true;
              }
              // ASCII: the network's CR LF becomes LF here.
              converted.clear();
              for (char ch : bytes) {
                if (pendingCr) {
                  pendingCr = false;
                  if (ch != '\n') converted += '\r';
                }
                if (ch == '\r')
                  pendingCr = true;
                else
                  converted += ch;
              }
              file->write(converted);
              return true;
            } catch (const std::exception&) {
              return false;
            }
          },
          kTransferGet);
      finalReply(kTransferGet);
      if (pendingCr) file->write("\r");
      file->commit();
    } catch (const Failure& f) {
      endTransfer();
      if (f.drop) throw;
      return fail(f.code);
    } catch (const std::exception&) {
      endTransfer();
      return fail(kFileWrite);
    }
    endTransfer();
  }

  void put(const std::string& local, const std::string& remote) {
    startTransfer();
    std::ifstream in(local, std::ios::binary);
    if (!in) return fail(kFileOpen);
    try {
      setType(s.binary);
      Data d = openData();
      transferCommand("STOR " + remote, d, kTransferPut);
      std::string chunk(kBlock, '\0'), converted;
      int64_t total = 0;
      char last = 0;
      for (;;) {
        in.read(chunk.data(), std::streamsize(chunk.size()));
        const std::streamsize n = in.gcount();
        if (n <= 0) {
          if (in.bad()) {
            abortTransfer(d, kFileRead);
            throw Failure{kFileRead};
          }
          break;
        }
        std::string_view bytes(chunk.data(), size_t(n));
        if (!s.binary) {
          // ASCII: LF goes out as CR LF.
          converted.clear();
          for (char ch : bytes) {
            if (ch == '\n' && last != '\r') converted += '\r';
            converted += ch;
            last = ch;
          }
          bytes = converted;
        }
        try {
          checkCancelled();
          writeAll(d.fd.get(), bytes, false, kTransferPut);
        } catch (const Failure& f) {
          if (!f.drop) abortTransfer(d, f.code);
          throw;
        }
        total += n;
        record(total);
      }
      d.fd.reset();
      finalReply(kTransferPut);
    } catch (const Failure& f) {
      endTransfer();
      if (f.drop) throw;
      return fail(f.code);
    }
    endTransfer();
  }

  void refresh() {
    try {
      setType(false);
      Data d = openData();
      transferCommand("LIST", d, kDataError);
      std::string text;
      bool tooLong = false;
      receive(
          d,
          [&](std::string_view bytes) {
            if (text.size() + bytes.size() > kMaxListingBytes) {
              tooLong = true;
              return false;
            }
            text.append(bytes);
            return true;
          },
          kDataError);
      finalReply(kDataError);
      ServerType type;
      {
        std::lock_guard lock(c_.stateMutex_);
        type = s.serverType == ServerType::AutoDetect ? c_.detectedType_ : s.serverType;
      }
      Listing listing = parseListing(text, type, currentDate());
      const int unreadable = listing.unreadableLines;
      {
        std::lock_guard lock(c_.stateMutex_);
        c_.listing_ = std::move(listing);
      }
      if (unreadable) {
        note(std::to_string(unreadable) + " listing lines could not be read");
        fail(kDataError);
      }
    } catch (const Failure& f) {
      if (f.drop) throw;
      fail(f.code == kFileWrite ? kDataError : f.code);
    }
  }

  // Server-to-server: the target listens (PASV), the source sends to it
  // (PORT); both in binary.
  void copyTo(Session& target, const std::string& from, const std::string& to) {
    startTransfer();
    try {
      target.setType(true);
      setType(true);
      // A source file that is not there fails here, before the target's STOR
      // makes an empty file.
      const Reply size = command("SIZE " + from);
      if (size.code == 550) throw Failure{kFileNotFound};
      const sockaddr_in address = target.passiveAddress();
      const Reply port = command("PORT " + portArgument(address));
      if (port.kind() != '2') throw Failure{kTransferPort};
      // The target may answer STOR only once the source connects, so both
      // commands go out before either answer is read.
      target.send("STOR " + to);
      send("RETR " + from);
      const Reply sent = reply();
      if (sent.kind() != '1') {
        // The target's STOR waits for a connection that will not come.
        target.interruptQuietly();
        throw Failure{sent.code == 550 ? kFileNotFound : negative(sent, kTransferGet)};
      }
      const Reply stored = target.reply();
      if (stored.kind() != '1') {
        interruptQuietly();
        throw Failure{negative(stored, kTransferPut)};
      }
      // The servers copy for as long as the file takes: no time limit here,
      // but an abort (or a closed channel) ends the wait.
      awaitLongReply();
      const Reply done = reply();
      target.awaitLongReply();
      const Reply doneTarget = target.reply();
      if (done.kind() != '2') throw Failure{negative(done, kTransferGet)};
      if (doneTarget.kind() != '2') throw Failure{negative(doneTarget, kTransferPut)};
      endTransfer();
    } catch (const Failure& f) {
      endTransfer();
      if (f.code == kCanceled) {
        target.interruptQuietly();
        interruptQuietly();
        throw Failure{kCanceled};
      }
      if (f.drop) throw;
      fail(f.code);
    }
  }

  // ABOR on a channel whose state is unknown; the replies within a second
  // are read and dropped.
  void interruptQuietly() {
    draining_ = true;
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{draining_};
    try {
      interrupt();
      const auto until = Clock::now() + std::chrono::seconds(1);
      while (Clock::now() < until) {
        pollfd p{control().fd.get(), POLLIN, 0};
        if (::poll(&p, 1, kSliceMilliseconds) <= 0) continue;
        reply();
      }
    } catch (const Failure&) {
    }
  }

  // An error that ends the current item, not the whole operation.
  void fail(int code) {
    error = code;
    note("Error: " + errorName(code));
  }

  int error = kNone;

 private:
  static std::string trimmed(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
  }

  Connection& c_;
  std::atomic<bool>* otherAbort_;
  bool draining_ = false;
  Clock::time_point started_ = Clock::now();
};

}  // namespace vantorel::ftp
