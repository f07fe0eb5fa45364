#pragma once
// The Trivial File Transfer Protocol's packets (RFC 1350), the block-size
// option (RFC 2347, RFC 2348), the netascii translation, and the UDP socket
// helpers the client and the file server share.

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::tftp {

enum Opcode : uint16_t { kRrq = 1, kWrq = 2, kData = 3, kAck = 4, kError = 5, kOack = 6 };

enum ErrorCode : uint16_t {
  kNotDefined = 0,
  kFileNotFound = 1,
  kAccessViolation = 2,
  kDiskFull = 3,
  kIllegalOperation = 4,
  kUnknownTransferId = 5,
  kBadOption = 8,
};

inline constexpr int kDefaultBlockSize = 512;
inline constexpr int kMinBlockSize = 8;
inline constexpr int kMaxBlockSize = 65464;
// Every packet fits in one datagram of this size.
inline constexpr size_t kMaxPacket = 65535;

using Options = std::vector<std::pair<std::string, std::string>>;

struct Request {
  Opcode opcode = kRrq;
  std::string file;
  std::string mode;  // as sent
  Options options;   // names as sent
};

std::string requestPacket(Opcode opcode, std::string_view file, std::string_view mode,
                          const Options& options);
std::string dataPacket(uint16_t block, std::string_view data);
std::string ackPacket(uint16_t block);
std::string errorPacket(uint16_t code, std::string_view message);
std::string oackPacket(const Options& options);

// Nothing when the packet is not a well-formed request.
std::optional<Request> parseRequest(std::string_view packet);
// The opcode, or 0 for a packet shorter than one.
uint16_t opcodeOf(std::string_view packet);
// The block number of DATA and ACK, the code of ERROR.
uint16_t numberOf(std::string_view packet);
// An ERROR packet's message.
std::string errorMessage(std::string_view packet);
// An OACK packet's options.
Options parseOptions(std::string_view packet);
// The value of a named option (names compare without letter case).
std::optional<std::string> option(const Options& options, std::string_view name);
// A block-size option's value within the RFC's range, or nothing.
std::optional<int> blockSizeOption(const Options& options);

// Local text to the wire: LF is CR LF, a lone CR is CR NUL.
std::string toNetascii(std::string_view local);

// The wire to local text, across block boundaries: CR LF is LF, CR NUL is CR.
class NetasciiDecoder {
 public:
  std::string decode(std::string_view wire);
  // The end of the transfer: a CR left over stays a CR.
  std::string finish();

 private:
  bool pendingCr_ = false;
};

// Reads a local file as blocks of the wire, translated when netascii.
class BlockReader {
 public:
  BlockReader(int fd, bool netascii) : fd_(fd), netascii_(netascii) {}
  // The next block of `size` bytes (fewer only at the end); false when the
  // file cannot be read.
  bool next(size_t size, std::string& block);
  // Local bytes read so far.
  uint64_t consumed() const { return consumed_; }

 private:
  int fd_;
  bool netascii_;
  std::string carry_;
  uint64_t consumed_ = 0;
};

// One UDP socket, closed with the object.
class UdpSocket {
 public:
  UdpSocket() = default;
  explicit UdpSocket(int fd) : fd_(fd) {}
  ~UdpSocket() { reset(); }
  UdpSocket(UdpSocket&& other) noexcept : fd_(other.release()) {}
  UdpSocket& operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

struct Peer {
  sockaddr_storage address{};
  socklen_t length = 0;
  bool operator==(const Peer& other) const;
  std::string text() const;  // "address:port"
};

bool sendTo(int fd, const Peer& peer, std::string_view packet);

enum class Received { Packet, Timeout, Stopped, Failed };

// Waits for one datagram until the deadline, in short slices so that
// `stop` is seen soon.
Received receive(int fd, std::string& packet, Peer& from,
                 std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stop);

}  // namespace vantorel::tftp
