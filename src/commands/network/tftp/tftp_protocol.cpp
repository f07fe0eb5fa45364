/*
 * Builds and parses TFTP packets as byte strings: every 16-bit field is written and read high byte
 * first, and the requests, errors and option acknowledgements carry NUL-terminated texts. Option
 * lookup ignores letter case, and blockSizeOption turns a blksize value into a bounded integer. On
 * the way out, netascii goes through toNetascii inside BlockReader, which cuts a file into
 * wire-sized blocks. On the way in it goes through NetasciiDecoder, which carries a trailing CR
 * from one block to the next. receive and sendTo wrap the UDP calls that the client and the file
 * server share.
 */
#include "commands/network/tftp/tftp_protocol.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace vantorel::tftp {
namespace {

// Network order: the value 0x0104 becomes the bytes 0x01 then 0x04.
void put16(std::string& out, uint16_t value) {
  out += char(value >> 8);
  out += char(value & 0xff);
}

void putText(std::string& out, std::string_view text) {
  out.append(text);
  out += '\0';
}

// The zero-terminated texts after the opcode; false when the last is not
// terminated.
bool texts(std::string_view body, std::vector<std::string>& out) {
  // Splits until the body is used up, so an empty body gives no texts and true, while "a\0b" fails
  // because b has no terminator.
  while (!body.empty()) {
    const size_t zero = body.find('\0');
    if (zero == std::string_view::npos) return false;
    out.emplace_back(body.substr(0, zero));
    body.remove_prefix(zero + 1);
  }
  return true;
}

bool sameText(std::string_view a, std::string_view b) {
  // Compares byte by byte through tolower of unsigned char, so "BLKSIZE" matches "blksize". The
  // size test comes first because std::equal reads b for every byte of a.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// The opcode, then file, mode and each option's name and value, all NUL-terminated, in the order
// given.
std::string requestPacket(Opcode opcode, std::string_view file, std::string_view mode,
                          const Options& options) {
  std::string out;
  put16(out, opcode);
  putText(out, file);
  putText(out, mode);
  for (const auto& [name, value] : options) {
    putText(out, name);
    putText(out, value);
  }
  return out;
}

std::string dataPacket(uint16_t block, std::string_view data) {
  std::string out;
  // Four header bytes: the opcode, then the block number.
  out.reserve(4 + data.size());
  put16(out, kData);
  put16(out, block);
  out.append(data);
  return out;
}

std::string ackPacket(uint16_t block) {
  std::string out;
  put16(out, kAck);
  put16(out, block);
  return out;
}

std::string errorPacket(uint16_t code, std::string_view message) {
  std::string out;
  put16(out, kError);
  put16(out, code);
  putText(out, message);
  return out;
}

std::string oackPacket(const Options& options) {
  std::string out;
  put16(out, kOack);
  for (const auto& [name, value] : options) {
    putText(out, name);
    putText(out, value);
  }
  return out;
}

// Short packets give 0, which matches no Opcode, so callers can compare without checking the size
// first.
uint16_t opcodeOf(std::string_view packet) {
  if (packet.size() < 2) return 0;
  return uint16_t((uint8_t(packet[0]) << 8) | uint8_t(packet[1]));
}

// Bytes 2 and 3, the same place for DATA and ACK block numbers and for the ERROR code; packets
// under 4 bytes give 0.
uint16_t numberOf(std::string_view packet) {
  if (packet.size() < 4) return 0;
  return uint16_t((uint8_t(packet[2]) << 8) | uint8_t(packet[3]));
}

std::string errorMessage(std::string_view packet) {
  if (packet.size() < 4) return {};
  packet.remove_prefix(4);
  // Stops at the first NUL; a message without one runs to the packet's end.
  return std::string(packet.substr(0, packet.find('\0')));
}

std::optional<Request> parseRequest(std::string_view packet) {
  const uint16_t opcode = opcodeOf(packet);
  if (opcode != kRrq && opcode != kWrq) return std::nullopt;
  std::vector<std::string> parts;
  // Needs at least file and mode, and an even count so that each option name has a value. File,
  // mode, "blksize", "1428" makes 4 texts; a trailing name without a value refuses the whole
  // request.
  if (!texts(packet.substr(2), parts) || parts.size() < 2 || parts.size() % 2 != 0)
    return std::nullopt;
  Request r;
  r.opcode = Opcode(opcode);
  r.file = parts[0];
  r.mode = parts[1];
  // Options keep their order and spelling; repeated names are kept as well, and option() returns
  // the first.
  for (size_t i = 2; i + 1 < parts.size(); i += 2) r.options.emplace_back(parts[i], parts[i + 1]);
  return r;
}

Options parseOptions(std::string_view packet) {
  std::vector<std::string> parts;
  Options out;
  // Unlike parseRequest, a malformed OACK gives an empty list rather than a failure, and an odd
  // last name is dropped by the loop bound.
  if (packet.size() < 2 || !texts(packet.substr(2), parts)) return out;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) out.emplace_back(parts[i], parts[i + 1]);
  return out;
}

std::optional<std::string> option(const Options& options, std::string_view name) {
  for (const auto& [n, v] : options)
    if (sameText(n, name)) return v;
  return std::nullopt;
}

std::optional<int> blockSizeOption(const Options& options) {
  const auto text = option(options, "blksize");
  if (!text) return std::nullopt;
  int value = 0;
  // from_chars must consume the whole text: "1428" gives 1428; "12x", " 12" and "" give nothing;
  // "7" is under kMinBlockSize and gives nothing; "70000" is cut to kMaxBlockSize.
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size() || value < kMinBlockSize)
    return std::nullopt;
  return std::min(value, kMaxBlockSize);
}

std::string toNetascii(std::string_view local) {
  std::string out;
  out.reserve(local.size() + local.size() / 16);
  for (char c : local) {
    // LF becomes CR LF and a lone CR becomes CR NUL, so the decoder can tell them apart: "a\r\nb"
    // becomes "a\r\0\r\nb".
    if (c == '\n') {
      out += "\r\n";
    } else if (c == '\r') {
      out += '\r';
      out += '\0';
    } else {
      out += c;
    }
  }
  return out;
}

std::string NetasciiDecoder::decode(std::string_view wire) {
  std::string out;
  out.reserve(wire.size());
  for (char c : wire) {
    // A CR that ended the previous call is resolved by the first byte here, so "a\r" followed by
    // "\nb" gives "a" and then "\nb".
    if (pendingCr_) {
      pendingCr_ = false;
      if (c == '\n') {
        out += '\n';
        continue;
      }
      // CR NUL yields CR and drops the NUL. Any other byte keeps the CR and is then handled as
      // usual, so CR CR leaves a new pending CR.
      out += '\r';
      if (c == '\0') continue;
    }
    if (c == '\r')
      pendingCr_ = true;
    else
      out += c;
  }
  return out;
}

std::string NetasciiDecoder::finish() {
  // Called after the last block; clearing the flag makes a second call return nothing.
  if (!pendingCr_) return {};
  pendingCr_ = false;
  return "\r";
}

bool BlockReader::next(size_t size, std::string& block) {
  block.clear();
  // A scratch buffer sized for a whole block; each read asks only for what the block still lacks.
  std::string chunk(size, '\0');
  while (block.size() < size) {
    // Translated bytes left from an earlier read are used first, even across calls. With size 4
    // and netascii, reading "a\nb\n" gives six wire bytes: four fill this block and two start the
    // next.
    if (!carry_.empty()) {
      const size_t take = std::min(carry_.size(), size - block.size());
      block.append(carry_, 0, take);
      carry_.erase(0, take);
      continue;
    }
    const ssize_t n = ::read(fd_, chunk.data(), size - block.size());
    // Interrupted reads are retried; any other read error fails the call.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // End of file ends the block early, so a block shorter than size is the last one. Once the
    // file is exhausted, an empty block is returned with true.
    if (n == 0) break;
    // Counts local bytes, before netascii translation.
    consumed_ += uint64_t(n);
    const std::string_view got(chunk.data(), size_t(n));
    // carry_ is always empty when a read happens, so assigning to it rather than appending loses
    // nothing.
    if (netascii_)
      carry_ = toNetascii(got);
    else
      block.append(got);
  }
  return true;
}

void UdpSocket::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Peer::operator==(const Peer& other) const {
  // Equal only with the same family, port and address. Peers of any other family never compare
  // equal, not even to themselves.
  if (address.ss_family != other.address.ss_family) return false;
  if (address.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    const auto& b = reinterpret_cast<const sockaddr_in&>(other.address);
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
  }
  if (address.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
    const auto& b = reinterpret_cast<const sockaddr_in6&>(other.address);
    return a.sin6_port == b.sin6_port &&
           std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
  }
  return false;
}

std::string Peer::text() const {
  // Zero-filled, so an unknown family prints an empty host with port 0.
  char host[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (address.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    port = ntohs(a.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
    port = ntohs(a.sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

// MSG_NOSIGNAL keeps a send error from raising SIGPIPE; the result is true only when every byte
// went out.
bool sendTo(int fd, const Peer& peer, std::string_view packet) {
  const ssize_t n = ::sendto(fd, packet.data(), packet.size(), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&peer.address), peer.length);
  return n == ssize_t(packet.size());
}

Received receive(int fd, std::string& packet, Peer& from,
                 std::chrono::steady_clock::time_point deadline,
                 const std::function<bool()>& stop) {
  // The buffer is grown to the largest datagram before the wait and cut to the received size
  // after, so the caller's string is reused.
  packet.resize(kMaxPacket);
  while (true) {
    if (stop && stop()) return Received::Stopped;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Received::Timeout;
    pollfd p{fd, POLLIN, 0};
    // At most 100 ms per slice: a deadline 250 ms away gives slices of 100, 100 and 50 ms, then
    // Timeout. Between slices stop is checked again.
    const int ready = ::poll(&p, 1, int(std::min<int64_t>(left.count(), 100)));
    if (ready < 0 && errno != EINTR) return Received::Failed;
    if (ready <= 0) continue;
    if (p.revents & POLLNVAL) return Received::Failed;
    // Reset on every call because recvfrom overwrites it with the sender's address length.
    from.length = sizeof from.address;
    const ssize_t n = ::recvfrom(fd, packet.data(), packet.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from.address), &from.length);
    if (n < 0) {
      // An ICMP error for an earlier datagram: the peer is not there (yet).
      if (errno == EINTR || errno == EAGAIN || errno == ECONNREFUSED) continue;
      return Received::Failed;
    }
    packet.resize(size_t(n));
    return Received::Packet;
  }
}

}  // namespace vantorel::tftp
