/*
 * Resolves a host to an IPv4 address, sends one hand-built ICMP echo request on a ping socket or
 * else a raw socket, and reads replies until one matches this request or the deadline passes. The
 * Socket holder closes the descriptor on every return path.
 */
#include "platform/system/icmp_echo.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace vantorel {

namespace {

// Shared by every call, so back-to-back or concurrent requests carry different sequence numbers;
// it wraps from 65535 to 0.
std::atomic<uint16_t> gSequence{0};

// Internet checksum: big-endian 16-bit words are summed, an odd last byte is padded with a zero
// low byte, carries are folded back in, then the result is inverted. E.g. a sum of 0x1FFFE folds
// to 0xFFFF and inverts to 0.
uint16_t checksum(const unsigned char* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += (data[i] << 8) | data[i + 1];
  if (size % 2) sum += data[size - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool icmpEcho(const std::string& host, int timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_RAW;
  hints.ai_protocol = IPPROTO_ICMP;
  addrinfo* found = nullptr;
  if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
    return false;
  sockaddr_in target{};
  std::memcpy(&target, found->ai_addr, sizeof target);
  freeaddrinfo(found);

  // A ping socket needs no privilege where net.ipv4.ping_group_range allows
  // it; the kernel then owns the identifier and passes us only our replies.
  bool raw = false;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  Socket sock(fd);
  if (fd < 0) return false;

  const uint16_t id = static_cast<uint16_t>(getpid());
  const uint16_t seq = ++gSequence;
  // Type, code, two checksum bytes (zero while summing), identifier, sequence, then one data byte;
  // multi-byte fields go in big-endian.
  unsigned char packet[9] = {ICMP_ECHO, 0, 0, 0, 0, 0, 0, 0, 'h'};
  packet[4] = id >> 8;
  packet[5] = id & 0xFF;
  packet[6] = seq >> 8;
  packet[7] = seq & 0xFF;
  const uint16_t sum = checksum(packet, sizeof packet);
  packet[2] = sum >> 8;
  packet[3] = sum & 0xFF;
  if (sendto(fd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&target),
             sizeof target) != static_cast<ssize_t>(sizeof packet))
    return false;

  using Clock = std::chrono::steady_clock;
  // A non-positive time-out still polls once with zero wait, so a reply already queued can count.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    // The time left is recomputed on each pass, so packets that do not match cannot stretch the
    // wait past the deadline.
    const int ready = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    unsigned char reply[1500];
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    const ssize_t n =
        recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0) return false;  // an error the network reported for this request
    size_t offset = 0;
    if (raw) {
      if (n < 20) continue;
      // A raw socket hands over the IP header too; its length is the low nibble of the first byte
      // times four, e.g. 0x45 gives 20 bytes.
      offset = static_cast<size_t>(reply[0] & 0x0F) * 4;
    }
    if (static_cast<size_t>(n) < offset + 8) continue;
    const unsigned char* icmp = reply + offset;
    // Only the answer to this very request counts: a raw socket also sees
    // our own request on loopback, other programs' pings and error reports.
    if (icmp[0] != ICMP_ECHOREPLY || from.sin_addr.s_addr != target.sin_addr.s_addr) continue;
    if (((icmp[6] << 8) | icmp[7]) != seq) continue;
    // A ping socket rewrites the identifier, so only the raw path compares it with the process id.
    if (raw && ((icmp[4] << 8) | icmp[5]) != id) continue;
    return true;
  }
}

}  // namespace vantorel
