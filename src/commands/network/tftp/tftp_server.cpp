/*
 * Serves a folder over TFTP. FileServer opens the folder once and binds one IPv4 socket, and its
 * listener thread reads requests there, refusing malformed ones and repeats from a peer already
 * being served. Each accepted request gets an entry in transfers_ and its own jthread running
 * serveTransfer on a fresh socket. That thread checks the name and opens the file or its folder
 * beneath the root. It then either sends DATA blocks and waits for each ACK, or acknowledges DATA
 * into an AtomicFile that is committed at the last short block. Finished entries are reaped
 * whenever a packet arrives; stop() stops and joins them all before closing the socket and root.
 */
#include "commands/network/tftp/tftp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "bridge/errors.h"
#include "bridge/fields.h"
#include "bridge/log.h"
#include "platform/files/atomic_file.h"

namespace vantorel::tftp {
namespace {

using Clock = std::chrono::steady_clock;

// Transfers served at once; more requests are answered with an error.
constexpr size_t kMaxTransfers = 64;
// A packet is sent again after this much silence, this many times at most.
constexpr auto kRetry = std::chrono::milliseconds(1000);
constexpr int kTries = 5;

// Written only when command logging is on; the prefix tells server lines from the client's.
void note(const std::string& line) {
  if (log::commandsEnabled()) log::command("tftp server: " + line);
}

// openat2 with RESOLVE_BENEATH: the kernel refuses any path (through ".."
// or a symbolic link) that would leave `root`. On kernels without it the
// opened file's own path is checked instead.
int openBeneath(int root, const std::string& path, int flags, mode_t mode = 0) {
  // Zero-initialised so that no unset field reaches the kernel.
  open_how how{};
  how.flags = uint64_t(flags);
  how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
  // Any result but ENOSYS is final, refusals included, with errno as openat2 left it; only a
  // kernel without the call falls through to the check below.
  if (fd >= 0 || errno != ENOSYS) return int(fd);
  const int opened = ::openat(root, path.c_str(), flags, mode);
  if (opened < 0) return -1;
  // The path the kernel reports for a descriptor, or the empty text when readlink fails.
  auto where = [](int f) {
    char buffer[4096];
    const ssize_t n =
        ::readlink(("/proc/self/fd/" + std::to_string(f)).c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
  };
  const std::string top = where(root), here = where(opened);
  // The opened file must be the root itself or lie under the root plus a slash. With root
  // /srv/files, /srv/files/a passes and /srv/filesX/a does not; a root of / accepts any path. An
  // unreadable root path refuses everything.
  if (!top.empty() && (here == top || here.rfind(top == "/" ? top : top + "/", 0) == 0))
    return opened;
  ::close(opened);
  // EXDEV is also what RESOLVE_BENEATH gives, so openError treats both routes alike.
  errno = EXDEV;
  return -1;
}

Opened refused(uint16_t code, std::string message) {
  Opened o;
  o.error = code;
  o.message = std::move(message);
  return o;
}

// The name as a path relative to the served folder, or the refusal.
std::optional<Opened> checkName(std::string& name) {
  // Backslashes count as separators, so "..\x" is checked like "../x".
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.empty()) return refused(kFileNotFound, "File not found");
  // Refuses names that start with a slash, and drive-style names such as "C:x".
  if (name[0] == '/' ||
      (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':'))
    return refused(kAccessViolation, "Access violation: absolute names are not served");
  size_t at = 0;
  // Visits every slash-separated segment, the last included because at may equal the size.
  // "a/../b" stops at the segment "..", while "a..b" and "..." pass because they are not exactly
  // two dots.
  while (at <= name.size()) {
    const size_t slash = std::min(name.find('/', at), name.size());
    if (name.compare(at, slash - at, "..") == 0 && slash - at == 2)
      return refused(kAccessViolation, "Access violation: names may not leave the served folder");
    at = slash + 1;
  }
  // Nothing means the name may be opened; name has been rewritten in place.
  return std::nullopt;
}

Opened openError(int error, uint16_t missing, const std::string& missingText) {
  // EXDEV and ELOOP arise from a path that leaves the root or goes through a refused link.
  if (error == EXDEV || error == ELOOP)
    return refused(kAccessViolation, "Access violation: names may not leave the served folder");
  if (error == EACCES || error == EPERM) return refused(kAccessViolation, "Access violation");
  return refused(missing, missingText);
}

}  // namespace

Opened openForReading(int root, const std::string& name) {
  std::string path = name;
  if (auto refusal = checkName(path)) return *refusal;
  // O_NONBLOCK keeps the open of a FIFO from hanging; the type check below then refuses it.
  const int fd = openBeneath(root, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return openError(errno, kFileNotFound, "File not found");
  struct stat st {};
  // Only regular files are served; a folder or FIFO is refused as not a file. For a regular file
  // the O_NONBLOCK from the open is then cleared, so later reads wait as usual.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return refused(kAccessViolation, "Access violation: not a file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  Opened o;
  o.fd = fd;
  return o;
}

Opened folderForWriting(int root, const std::string& name, std::string& base) {
  std::string path = name;
  if (auto refusal = checkName(path)) return *refusal;
  // Splits at the last slash: "dir/sub/f.txt" gives folder "dir/sub" and base "f.txt"; "f.txt"
  // alone uses ".", the root itself.
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string cannot = "Cannot create file " + name;
  // A name ending in a slash, such as "dir/", or in "." has no entry to create and is refused.
  if (base.empty() || base == ".") return refused(kDiskFull, cannot);
  // Only the folder is opened beneath the root; the file is later created relative to this
  // descriptor.
  const int dir = openBeneath(root, folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return openError(errno, kDiskFull, cannot);
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW inspects the entry itself, so a link is seen as a link. A missing entry
  // skips these checks and is created.
  if (::fstatat(dir, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) {
      // A link is replaced, never written through; one that leads out is
      // refused all the same, as reading it would be.
      const int through = openBeneath(root, path, O_PATH | O_CLOEXEC);
      // Saved before close can change errno.
      const int error = errno;
      // A link that resolves inside the root, or that fails for another reason such as pointing
      // nowhere, is accepted and replaced.
      if (through >= 0) {
        ::close(through);
      } else if (error == EXDEV || error == ELOOP) {
        ::close(dir);
        return openError(error, kDiskFull, cannot);
      }
    } else if (!S_ISREG(st.st_mode)) {
      ::close(dir);
      return refused(kDiskFull, cannot);
    }
  }
  Opened o;
  // The folder descriptor is returned in place of a file; the caller owns it, and base names the
  // entry inside it.
  o.fd = dir;
  return o;
}

namespace {

enum class Outcome { Ok, PeerError, Silent, Stopped, Failed };

// Sends `packet` and waits for the peer's answer that `wanted` accepts,
// sending it again on silence. Packets from other ports are told they are
// strangers; other packets of the peer (duplicates) are passed over.
Outcome exchange(int fd, const Peer& peer, std::string_view packet, std::string& reply,
                 const std::function<bool(std::string_view)>& wanted,
                 const std::function<bool()>& stopped) {
  // Up to kTries sends, each followed by kRetry of waiting, so about five seconds of silence give
  // Silent.
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (!sendTo(fd, peer, packet)) return Outcome::Failed;
    // The deadline is set per send, not per received packet, so strangers and duplicates cannot
    // stretch the wait.
    const auto deadline = Clock::now() + kRetry;
    while (true) {
      Peer from;
      const Received r = receive(fd, reply, from, deadline, stopped);
      if (r == Received::Timeout) break;
      if (r == Received::Stopped) return Outcome::Stopped;
      if (r == Received::Failed) return Outcome::Failed;
      // A packet from another address or port is answered with kUnknownTransferId and the wait
      // goes on.
      if (!(from == peer)) {
        sendTo(fd, from, errorPacket(kUnknownTransferId, "Unknown transfer ID"));
        continue;
      }
      // Any ERROR from the peer ends the exchange at once, whatever wanted would say.
      if (opcodeOf(reply) == kError) return Outcome::PeerError;
      if (wanted(reply)) return Outcome::Ok;
    }
  }
  return Outcome::Silent;
}

std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct Setup {
  int root;
  Peer peer;
  Request request;
  int maxBlock;
  std::string address;
};

void serveTransfer(std::stop_token stop, const Setup& s) {
  const std::function<bool()> stopped = [&stop] { return stop.stop_requested(); };
  // A new socket per transfer, so its port identifies this transfer and its packets never mix with
  // requests on the listening socket.
  UdpSocket socket(::socket(s.peer.address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return;
  // Bound to the listen address with port 0 so the system picks the port; peers arrive through the
  // IPv4 listening socket.
  if (s.peer.address.ss_family == AF_INET) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!s.address.empty()) ::inet_pton(AF_INET, s.address.c_str(), &local.sin_addr);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
  }
  const int fd = socket.get();
  const Peer& peer = s.peer;
  const std::string& name = s.request.file;
  // Modes compare without letter case, and "binary" is served as octet.
  const std::string mode = lower(s.request.mode);
  if (mode != "octet" && mode != "binary" && mode != "netascii") {
    note("refused " + oneLine(name) + " from " + peer.text() + ": mode " + oneLine(s.request.mode));
    sendTo(fd, peer, errorPacket(kIllegalOperation, "Illegal TFTP operation: unknown mode"));
    return;
  }
  const bool netascii = mode == "netascii";
  int blockSize = kDefaultBlockSize;
  Options accepted;
  // An option reply is made only when the client asked for blksize. A request for 1468 with
  // maxBlock 1428 is granted 1428; without the option, blocks stay at kDefaultBlockSize.
  if (auto asked = blockSizeOption(s.request.options)) {
    blockSize = std::min(*asked, s.maxBlock);
    accepted.emplace_back("blksize", std::to_string(blockSize));
  }
  const bool reading = s.request.opcode == kRrq;
  std::string base;
  // For writing, only the folder is opened, and base receives the entry name.
  Opened opened = reading ? openForReading(s.root, name) : folderForWriting(s.root, name, base);
  if (opened.fd < 0) {
    note("refused " + oneLine(name) + " from " + peer.text() + ": " + opened.message);
    sendTo(fd, peer, errorPacket(opened.error, opened.message));
    return;
  }
  // UdpSocket serves here only as an owner that closes the descriptor.
  UdpSocket held(opened.fd);  // closes the file or folder at the end
  note(std::string(reading ? "sending " : "receiving ") + oneLine(name) + " " + mode + " " +
       std::to_string(blockSize) + " to " + peer.text());
  std::string reply;
  auto isAck = [](uint16_t block) {
    return [block](std::string_view p) { return opcodeOf(p) == kAck && numberOf(p) == block; };
  };
  if (reading) {
    // With an OACK, the client's ACK 0 confirms the option before block 1 is sent; without
    // options, DATA block 1 is the reply to the request.
    if (!accepted.empty() &&
        exchange(fd, peer, oackPacket(accepted), reply, isAck(0), stopped) != Outcome::Ok)
      return;
    BlockReader reader(opened.fd, netascii);
    std::string data;
    // Block numbers are 16-bit and wrap from 65535 to 0 on a long transfer.
    for (uint16_t block = 1;; ++block) {
      if (!reader.next(size_t(blockSize), data)) {
        sendTo(fd, peer, errorPacket(kNotDefined, "Cannot read the file"));
        return;
      }
      if (exchange(fd, peer, dataPacket(block, data), reply, isAck(block), stopped) != Outcome::Ok)
        return;
      // A short block, possibly empty, is the last: with blockSize 512, a 1024-byte file ends with
      // an empty block 3.
      if (data.size() < size_t(blockSize)) break;
    }
    note("sent " + oneLine(name) + " to " + peer.text());
    return;
  }
  std::unique_ptr<files::AtomicFile> file;
  try {
    // The file is named through the folder descriptor's /proc path, so it is made in the folder
    // checked above.
    file = std::make_unique<files::AtomicFile>("/proc/self/fd/" + std::to_string(opened.fd) + "/" +
                                               base);
  } catch (const std::exception&) {
    sendTo(fd, peer, errorPacket(kDiskFull, "Cannot create file " + name));
    return;
  }
  NetasciiDecoder decoder;
  // The first packet answers the request: ACK 0, or the OACK when an option was granted. Each
  // later round sends the ACK of the previous block.
  std::string last = accepted.empty() ? ackPacket(0) : oackPacket(accepted);
  for (uint16_t block = 1;; ++block) {
    auto isData = [block](std::string_view p) {
      return opcodeOf(p) == kData && numberOf(p) == block;
    };
    if (exchange(fd, peer, last, reply, isData, stopped) != Outcome::Ok) return;
    // The data follow the 4-byte header.
    const std::string_view payload = std::string_view(reply).substr(4);
    // A payload over the granted size is refused; one of exactly blockSize means more blocks
    // follow.
    if (payload.size() > size_t(blockSize)) {
      sendTo(fd, peer, errorPacket(kIllegalOperation, "Illegal TFTP operation: block too large"));
      return;
    }
    const bool end = payload.size() < size_t(blockSize);
    try {
      // The decoder carries a CR across blocks; finish() flushes it only at the end, before the
      // commit.
      file->write(netascii ? decoder.decode(payload) : std::string(payload));
      if (end) {
        if (netascii) file->write(decoder.finish());
        file->commit();
      }
    } catch (const std::exception&) {
      // Any exception from writing or committing is answered as disk full, and the transfer ends
      // without a commit.
      sendTo(fd, peer, errorPacket(kDiskFull, "Disk full or allocation exceeded"));
      return;
    }
    last = ackPacket(block);
    if (end) break;
  }
  // The final ACK is sent directly rather than through exchange, since no answer follows it.
  sendTo(fd, peer, last);
  note("received " + oneLine(name) + " from " + peer.text());
  // Should the last acknowledgement be lost, the client sends its last
  // block again: it is answered for a while, so the client learns the end.
  const auto until = Clock::now() + kRetry;
  Peer from;
  // Lingers for kRetry: each repeated DATA from the same peer gets the final ACK again, and a
  // timeout or stop ends the wait.
  while (receive(fd, reply, from, until, stopped) == Received::Packet)
    if (from == peer && opcodeOf(reply) == kData) sendTo(fd, peer, last);
}

}  // namespace

void FileServer::start(int port, const std::string& folder) {
  // Calling start while active does nothing, even with another port or folder.
  if (active()) return;
  // The root is opened once as an O_PATH descriptor, and every transfer resolves names beneath it.
  const int root = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0)
    throw CommandError("Cannot serve the folder " + folder + ": " + std::strerror(errno));
  UdpSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  std::string failure;
  // Checked in order, stopping at the first failure: the socket, then the listen address (IPv4
  // only), then the bind.
  if (socket.get() < 0) {
    failure = std::string("Cannot open a socket: ") + std::strerror(errno);
  } else if (!address_.empty() && ::inet_pton(AF_INET, address_.c_str(), &address.sin_addr) != 1) {
    failure = "The listening address " + address_ + " is not an IPv4 address";
  } else if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    failure = errno == EADDRINUSE ? "Could not bind socket. Address and port are already in use."
                                  : "Could not bind socket to port " + std::to_string(port) + ": " +
                                        std::strerror(errno);
  }
  // On failure the root is closed here; the socket closes with its UdpSocket.
  if (!failure.empty()) {
    ::close(root);
    throw CommandError(failure);
  }
  // Every field is set before the listener starts, since listen reads socket_, root_ and address_.
  root_ = root;
  folder_ = folder;
  socket_ = std::move(socket);
  listener_.start([this](std::stop_token stop) { listen(stop); });
}

void FileServer::stop() {
  // The listener stops first so no transfer is added. Then every transfer is stopped and joined,
  // and only after that are the socket and the root closed, since running transfers still use the
  // root.
  listener_.stop();
  reap(true);
  socket_.reset();
  if (root_ >= 0) ::close(root_);
  root_ = -1;
}

std::string FileServer::localAddress() const {
  // When started on port 0 the system chose the port; getsockname reports the one actually bound.
  if (!active()) return {};
  Peer self;
  self.length = sizeof self.address;
  if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&self.address), &self.length) != 0)
    return {};
  return self.text();
}

int FileServer::transfers() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  // Entries that are done but not yet reaped are not counted.
  for (const Transfer& t : transfers_) n += t.done ? 0 : 1;
  return n;
}

void FileServer::reap(bool all) {
  // Entries are moved out under the lock. Splicing a std::list keeps the remaining entries, and
  // the references their threads hold, valid.
  std::list<Transfer> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      if (all || it->done) {
        auto next = std::next(it);
        ended.splice(ended.end(), transfers_, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  // Asked to stop and joined outside the lock; a file being written is
  // dropped by its transfer.
  for (Transfer& t : ended) t.thread.request_stop();
  // Destroying each jthread joins it; since all were asked to stop first, they wind down together
  // rather than one after another.
  ended.clear();
}

void FileServer::listen(std::stop_token stop) {
  const std::function<bool()> stopped = [&stop] { return stop.stop_requested(); };
  std::string packet;
  // Waits in 100 ms turns so a stop request is seen soon; a timeout just loops.
  while (!stop.stop_requested()) {
    Peer from;
    if (receive(socket_.get(), packet, from, Clock::now() + std::chrono::milliseconds(100),
                stopped) != Received::Packet)
      continue;
    // Finished transfers are collected only when a packet arrives, and all of them at stop.
    reap(false);
    std::optional<Request> request = parseRequest(packet);
    if (!request) {
      const uint16_t op = opcodeOf(packet);
      // Only a broken request is answered; other stray packets to this port are ignored.
      if (op == kRrq || op == kWrq)
        sendTo(socket_.get(), from, errorPacket(kIllegalOperation, "Illegal TFTP operation"));
      continue;
    }
    // The lock covers the busy test, the limit check and the new entry, so reap cannot change the
    // list meanwhile.
    std::lock_guard lock(mutex_);
    bool busy = false;
    for (const Transfer& t : transfers_) busy = busy || (!t.done && t.peer == from);
    // A request sent again while its transfer runs is the same request.
    if (busy) continue;
    // Counts every entry, including finished ones not yet reaped.
    if (transfers_.size() >= kMaxTransfers) {
      sendTo(socket_.get(), from, errorPacket(kNotDefined, "Too many transfers at once"));
      continue;
    }
    Transfer& t = transfers_.emplace_back();
    t.peer = from;
    // bufferSize_ is read per request, so tftp_buffer affects later transfers. maxBlock is the
    // buffer less the 4-byte header, but at least kMinBlockSize: a buffer of 1432 allows up to
    // 1428.
    Setup setup{root_, from, std::move(*request), std::max(kMinBlockSize, bufferSize_ - 4),
                address_};
    // t is captured by reference, which stays valid because list elements do not move; the setup
    // is moved into the thread, which then owns its request. done is set once serveTransfer
    // returns, for reap and transfers() to see.
    t.thread = std::jthread([&t, setup = std::move(setup)](std::stop_token token) {
      serveTransfer(token, setup);
      t.done = true;
    });
  }
}

}  // namespace vantorel::tftp
