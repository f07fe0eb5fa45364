/*
 * Sends single UDP datagrams and runs a listening thread that turns each received datagram's
 * name/value pairs into movie variables. sendDatagram resolves the host, or takes the IPv4
 * broadcast address, and opens a fresh socket for each send; the local Socket guard closes it on
 * every exit. UdpState::listen binds first, and only then stores the descriptor and starts
 * receiveLoop on the worker with a copy of it. receiveLoop parses every datagram with
 * parsePayload, logs what was dropped, and hands the pairs to the movie's events, holding back
 * while too many are waiting. udpFamily builds the state from the context's events and listen
 * address, and addUdpCommands binds the four commands to that one state.
 */
#include "commands/network/udp/udp_commands.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bridge/call.h"
#include "bridge/errors.h"
#include "bridge/fields.h"
#include "bridge/log.h"
#include "bridge/movie_events.h"
#include "commands/network/udp/udp_payload.h"

namespace vantorel {
namespace {

constexpr const char* kFamily = "udp";
// The largest UDP payload: a datagram is always read whole.
constexpr size_t kMaxDatagram = 65535;
// Datagrams waiting for the movie beyond this make the listener pause, so a
// flood cannot grow memory without bound.
constexpr size_t kMaxPendingEvents = 4096;

// Accepts 0 through 65535 and narrows to int only after the check: 70000 throws, and 8080 is
// returned as it is.
int checkedPort(int64_t port) {
  if (port < 0 || port > 65535)
    throw CommandError("The port " + std::to_string(port) + " is not between 0 and 65535");
  return int(port);
}

// Owns a descriptor until release(); the destructor closes it, so a throw after socket() in
// sendDatagram or listen leaves nothing open.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

void sendDatagram(const std::string& host, int port, const std::string& data, bool broadcast) {
  sockaddr_storage to{};
  socklen_t toLength = 0;
  if (broadcast) {
    auto* in = reinterpret_cast<sockaddr_in*>(&to);
    in->sin_family = AF_INET;
    in->sin_port = htons(uint16_t(port));
    in->sin_addr.s_addr = htonl(INADDR_BROADCAST);
    toLength = sizeof(sockaddr_in);
  } else {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // No service is passed, so the result holds an address without a port; the port is written
    // into the copy below.
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found)
      throw CommandError("Cannot find the host " + host + ": " + ::gai_strerror(rc));
    // Only the first result is used. It is copied into storage before freeaddrinfo releases the
    // list.
    std::memcpy(&to, found->ai_addr, found->ai_addrlen);
    toLength = found->ai_addrlen;
    ::freeaddrinfo(found);
    // Any family other than AF_INET is treated as IPv6 when the port is set.
    if (to.ss_family == AF_INET)
      reinterpret_cast<sockaddr_in*>(&to)->sin_port = htons(uint16_t(port));
    else
      reinterpret_cast<sockaddr_in6*>(&to)->sin6_port = htons(uint16_t(port));
  }
  // The socket's family follows the resolved address, so an IPv6 result gets an IPv6 socket.
  Socket socket(::socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) throw CommandError(std::string("Cannot open a socket: ") + std::strerror(errno));
  // The kernel refuses a send to the broadcast address on a socket without SO_BROADCAST.
  if (broadcast) {
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  const ssize_t sent =
      ::sendto(socket.get(), data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), toLength);
  // A partial send counts as a failure, the same as an error.
  if (sent < 0 || size_t(sent) != data.size())
    throw CommandError("Cannot send to " + (broadcast ? std::string("the local network") : host) +
                       " port " + std::to_string(port) + ": " + std::strerror(errno));
}

UdpState::~UdpState() { stopListening(); }

void UdpState::listen(int port) {
  // Any earlier listener is closed first, so calling listen again replaces it, and a listen that
  // then fails leaves nothing listening.
  stopListening();
  Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) throw CommandError(std::string("Cannot open a socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // An empty address keeps INADDR_ANY, which binds every interface.
  if (!address_.empty() && ::inet_pton(AF_INET, address_.c_str(), &address.sin_addr) != 1)
    throw CommandError("The listening address " + address_ + " is not an IPv4 address");
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EADDRINUSE)
      throw CommandError("Could not bind socket. Address and port are already in use.");
    throw CommandError("Could not bind socket to port " + std::to_string(port) + ": " +
                       std::strerror(errno));
  }
  // The descriptor moves to the state only after bind succeeded. On any earlier throw the guard
  // closes it and socket_ stays -1.
  socket_ = socket.release();
  port_ = port;
  const int fd = socket_;
  // The loop gets its own copy of the descriptor, not socket_, which stopListening resets to -1.
  listener_.start([this, fd](std::stop_token stop) { receiveLoop(stop, fd); });
}

std::string UdpState::localAddress() const {
  if (socket_ < 0) return {};
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &n) != 0) return {};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

// The worker is stopped before the descriptor is closed. socket_ is then set to -1, so listening()
// and localAddress() report that nothing is listening.
void UdpState::stopListening() {
  listener_.stop();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

void UdpState::receiveLoop(std::stop_token stop, int socket) {
  // One byte more than the largest payload, so each recv takes a whole datagram.
  std::vector<char> buffer(kMaxDatagram + 1);
  while (!stop.stop_requested()) {
    pollfd p{socket, POLLIN, 0};
    // The 100 ms timeout bounds how long a stop request goes unseen. Timeouts and poll errors both
    // loop again.
    const int ready = ::poll(&p, 1, 100);
    if (ready <= 0) continue;
    const ssize_t n = ::recv(socket, buffer.data(), buffer.size(), 0);
    if (n < 0) continue;
    udp::Payload payload = udp::parsePayload(std::string_view(buffer.data(), size_t(n)));
    // The log line is built only when command logging is on.
    if (payload.stoppedAt && log::commandsEnabled()) {
      // lineText ends every line with CR LF, so these are stripped first. For example, "a@eq@1&"
      // leaves the dropped text "\r\n", and nothing is logged.
      std::string rest = payload.dropped;
      while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.pop_back();
      if (!rest.empty())
        log::command("udp: segment " + std::to_string(payload.stoppedAt) +
                     " has no @eq@; the rest of the datagram is dropped: " + oneLine(rest));
    }
    // Without an events sink, datagrams are still read but then discarded. A datagram with no
    // pairs sets nothing.
    if (!events_ || payload.pairs.empty()) continue;
    // While more than kMaxPendingEvents are waiting, the loop sleeps in 5 ms steps and reads no
    // more datagrams; a stop request ends the wait.
    while (events_->pending() > kMaxPendingEvents && !stop.stop_requested())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    events_->setPairs(std::move(payload.pairs));
  }
}

void addUdpCommands(CommandTable& table, UdpState& state) {
  using P = ParamSpec;
  table.add({"vantorel.socketsend",
             kFamily,
             {P{"host"}, P{"port"}, P{"data"}},
             "Sends the data as one UDP datagram to the host and port.",
             [](Call& call) {
               // Argument indexes start at 1, in the order of the declared parameters.
               const std::string host = call.value(1);
               const int port = checkedPort(call.integer(2));
               const std::string data = call.value(3);
               sendDatagram(host, port, data, false);
             }});
  table.add({"vantorel.socketsend_broadcast",
             kFamily,
             {P{"port"}, P{"data"}},
             "Sends the data as one UDP broadcast datagram (255.255.255.255) to the port.",
             [](Call& call) {
               const int port = checkedPort(call.integer(1));
               const std::string data = call.value(2);
               // The empty host is never used, because broadcast skips resolution.
               sendDatagram("", port, data, true);
             }});
  table.add({"vantorel.socketlistenon",
             kFamily,
             {P{"port"}},
             "Listens for UDP datagrams on the port (all interfaces); each datagram's "
             "\"name@eq@value\" pairs, joined by \"&\", set movie variables.",
             [&state](Call& call) { state.listen(checkedPort(call.integer(1))); }});
  table.add({"vantorel.socketlistenoff",
             kFamily,
             {},
             "Stops listening for UDP datagrams.",
             [&state](Call&) { state.stopListening(); }});
}

// Built once, on the first call, and shared after that.
const Family& udpFamily() {
  static const Family family = makeFamily<UdpState>(
      "udp",
      [](FamilyContext& ctx) {
        // ListenAddress is optional; without it the state listens on every interface.
        const ListenAddress* listen = ctx.find<ListenAddress>();
        return std::make_unique<UdpState>(ctx.hasEvents() ? &ctx.events() : nullptr,
                                          listen ? listen->address : std::string());
      },
      addUdpCommands);
  return family;
}

}  // namespace vantorel
