/*
 * Runs one TFTP read or write as a client over UDP. runClient builds the request with a blksize
 * option, then fetch or send drives the lock-step exchange through a Conversation, which owns the
 * socket, resends each packet until its answer comes and remembers the port the server answers
 * from. The block size in use, progress and any error are written back into the ClientJob, and
 * done is set last.
 */
#include "commands/network/tftp/tftp_client.h"

#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "commands/network/tftp/tftp_protocol.h"

namespace vantorel::tftp {
namespace {

using Clock = std::chrono::steady_clock;

// Compares addresses only, not ports, because the first answer comes from a port other than the
// one the request went to; any family other than IPv4 is compared as IPv6.
bool sameHost(const Peer& a, const Peer& b) {
  if (a.address.ss_family != b.address.ss_family) return false;
  if (a.address.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in&>(a.address).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b.address).sin_addr.s_addr;
  return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a.address).sin6_addr,
                     &reinterpret_cast<const sockaddr_in6&>(b.address).sin6_addr,
                     sizeof(in6_addr)) == 0;
}

Peer resolve(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0 || !found)
    throw std::runtime_error("Cannot find the host " + host + ": " + ::gai_strerror(rc));
  Peer peer;
  // Only the first address getaddrinfo returns is used.
  std::memcpy(&peer.address, found->ai_addr, found->ai_addrlen);
  peer.length = found->ai_addrlen;
  ::freeaddrinfo(found);
  return peer;
}

class Conversation {
 public:
  Conversation(ClientJob& job, std::stop_token stop)
      : job_(job), stop_(stop), server_(resolve(job.host, job.port)) {
    socket_ = UdpSocket(::socket(server_.address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket_.get() < 0)
      throw std::runtime_error(std::string("Cannot open a socket: ") + std::strerror(errno));
    // A time-out below 1 ms is raised to 1; resends come every quarter of it but no more often
    // than every 250 ms, so 4000 ms gives 1000 and 600 ms gives 250.
    timeout_ = std::chrono::milliseconds(std::max(1, job.timeoutMs));
    resend_ = std::max<std::chrono::milliseconds>(std::chrono::milliseconds(250), timeout_ / 4);
  }

  // Sends the packet (again after a quarter of the time-out) and returns
  // the server's answer that `wanted` accepts; fails after the time-out.
  std::string await(const std::string& packet,
                    const std::function<bool(std::string_view)>& wanted) {
    const auto giveUp = Clock::now() + timeout_;
    auto resendAt = Clock::now() + resend_;
    send(packet);
    const std::function<bool()> stopped = [this] {
      return stop_.stop_requested() || (job_.cancel && job_.cancel->load());
    };
    std::string reply;
    while (true) {
      Peer from;
      // Waits at most until the next resend or the final deadline, whichever is earlier.
      const Received r = receive(socket_.get(), reply, from, std::min(giveUp, resendAt), stopped);
      if (r == Received::Stopped) throw std::runtime_error("The TFTP transfer was aborted");
      if (r == Received::Failed)
        throw std::runtime_error(std::string("Socket error: ") + std::strerror(errno));
      if (r == Received::Timeout) {
        if (Clock::now() >= giveUp)
          throw std::runtime_error("No reply from the TFTP server " + job_.host + " within " +
                                   std::to_string(timeout_.count()) + " ms");
        send(packet);
        resendAt = Clock::now() + resend_;
        continue;
      }
      // Before locking, any packet from the server's host is taken; after it, only the exact
      // address and port in tid_ count, and any other sender gets an Unknown transfer ID error
      // while the wait goes on.
      if (locked_ ? !(from == tid_) : !sameHost(from, server_)) {
        if (locked_)
          sendTo(socket_.get(), from, errorPacket(kUnknownTransferId, "Unknown transfer ID"));
        continue;
      }
      // An ERROR packet from the server ends the transfer with its code and text.
      if (opcodeOf(reply) == kError)
        throw std::runtime_error("TFTP server error " + std::to_string(numberOf(reply)) + ": " +
                                 errorMessage(reply));
      if (!locked_) {
        // The server answers from a port of its own for the transfer.
        tid_ = from;
        locked_ = true;
      }
      // Packets that wanted rejects, such as a repeated earlier block, are dropped without a
      // resend or a new deadline.
      if (wanted(reply)) return reply;
    }
  }

  void send(const std::string& packet) {
    // Goes to the request port until the server's transfer port is known.
    if (!sendTo(socket_.get(), locked_ ? tid_ : server_, packet))
      throw std::runtime_error("Cannot send to the TFTP server " + job_.host + ": " +
                               std::strerror(errno));
  }

  // The block size of an OACK: at most what was asked.
  int acceptedBlockSize(const std::string& oack, int asked) {
    const Options options = parseOptions(oack);
    // An OACK without blksize leaves the default block size.
    if (!option(options, "blksize")) return kDefaultBlockSize;
    const std::optional<int> size = blockSizeOption(options);
    if (!size || *size > asked) {
      sendTo(socket_.get(), tid_, errorPacket(kBadOption, "Block size not asked for"));
      throw std::runtime_error("The TFTP server answered with a block size not asked for");
    }
    return *size;
  }

 private:
  ClientJob& job_;
  std::stop_token stop_;
  Peer server_;
  Peer tid_;
  bool locked_ = false;
  UdpSocket socket_;
  std::chrono::milliseconds timeout_{4000};
  std::chrono::milliseconds resend_{1000};
};

auto isPacket(uint16_t opcode, uint16_t number) {
  return [opcode, number](std::string_view p) {
    return opcodeOf(p) == opcode && numberOf(p) == number;
  };
}

void fetch(ClientJob& job, Conversation& c, const std::string& request, int asked) {
  std::string reply = c.await(request, [](std::string_view p) {
    // The server may answer the request with an OACK, or straight with block 1 when it takes no
    // options.
    return opcodeOf(p) == kOack || (opcodeOf(p) == kData && numberOf(p) == 1);
  });
  int blockSize = kDefaultBlockSize;
  if (opcodeOf(reply) == kOack) {
    blockSize = c.acceptedBlockSize(reply, asked);
    // An OACK is confirmed with ACK 0, and only then does block 1 come.
    reply = c.await(ackPacket(0), isPacket(kData, 1));
  }
  job.usedBlockSize = blockSize;
  NetasciiDecoder decoder;
  for (uint16_t block = 1;; ++block) {
    // The first four bytes are the opcode and the block number.
    const std::string_view payload = std::string_view(reply).substr(4);
    if (payload.size() > size_t(blockSize))
      throw std::runtime_error("The TFTP server sent a block larger than agreed");
    const std::string local = job.netascii ? decoder.decode(payload) : std::string(payload);
    job.file->write(local);
    *job.progress += int64_t(local.size());
    // A block shorter than the agreed size, empty included, is the last: with 512-byte blocks a
    // 1024-byte file ends with an empty block 3. Its ACK is sent once and not awaited.
    if (payload.size() < size_t(blockSize)) {
      if (job.netascii) {
        const std::string rest = decoder.finish();
        job.file->write(rest);
        *job.progress += int64_t(rest.size());
      }
      c.send(ackPacket(block));
      return;
    }
    // Each ACK also asks for the next block; if it is lost, await resends it until that block
    // arrives.
    reply = c.await(ackPacket(block), isPacket(kData, uint16_t(block + 1)));
  }
}

void send(ClientJob& job, Conversation& c, const std::string& request, int asked) {
  const std::string reply = c.await(request, [](std::string_view p) {
    return opcodeOf(p) == kOack || (opcodeOf(p) == kAck && numberOf(p) == 0);
  });
  const int blockSize =
      opcodeOf(reply) == kOack ? c.acceptedBlockSize(reply, asked) : kDefaultBlockSize;
  job.usedBlockSize = blockSize;
  BlockReader reader(job.localFd, job.netascii);
  std::string data;
  for (uint16_t block = 1;; ++block) {
    // Fills data with up to blockSize bytes; false means the local read failed.
    if (!reader.next(size_t(blockSize), data))
      throw std::runtime_error(std::string("Cannot read the file: ") + std::strerror(errno));
    c.await(dataPacket(block, data), isPacket(kAck, block));
    *job.progress = int64_t(reader.consumed());
    if (data.size() < size_t(blockSize)) return;
  }
}

}  // namespace

void runClient(ClientJob& job, std::stop_token stop) {
  try {
    Conversation c(job, stop);
    // The asked size is clamped into the allowed range and always offered as blksize, so the
    // server may answer with an OACK.
    const int asked = std::clamp(job.blockSize, kMinBlockSize, kMaxBlockSize);
    const std::string request =
        requestPacket(job.sending ? kWrq : kRrq, job.remoteName,
                      job.netascii ? "netascii" : "octet", {{"blksize", std::to_string(asked)}});
    if (job.sending)
      send(job, c, request, asked);
    else
      fetch(job, c, request, asked);
  } catch (const std::exception& e) {
    // Any failure, a time-out or an abort included, ends here as the job's error text.
    job.error = e.what();
  }
  // done is set after error on every path, success or failure.
  job.done = true;
}

}  // namespace vantorel::tftp
