#pragma once
// The TFTP file server. It serves one folder, fixed when it starts: every
// name a client sends is resolved inside it, and names that are absolute,
// that climb out with "..", or that lead out through a symbolic link are
// refused with an access-violation error. Files written arrive whole or
// not at all. Each transfer runs on a thread of its own; a client has one
// transfer at a time.

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/worker.h"
#include "commands/network/tftp/tftp_protocol.h"

namespace vantorel::tftp {

// Indy's UDP buffer: block sizes up to this less the 4-byte header.
inline constexpr int kDefaultBufferSize = 8192;

class FileServer {
 public:
  // `address`: the local IPv4 address to listen on; empty: every interface.
  explicit FileServer(std::string address) : address_(std::move(address)) {}
  ~FileServer() { stop(); }
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // Serves `folder` on the port; throws CommandError when the folder cannot
  // be opened or the port bound (then not serving).
  void start(int port, const std::string& folder);
  // Stops listening and ends every transfer (a file being written is
  // dropped); waits for their threads, which touch only files.
  void stop();
  bool active() const { return socket_.get() >= 0; }
  std::string localAddress() const;
  const std::string& folder() const { return folder_; }

  void setBufferSize(int bytes) { bufferSize_ = bytes; }
  int transfers() const;

 private:
  struct Transfer {
    Peer peer;
    std::atomic<bool> done{false};
    std::jthread thread;  // last: joined before the rest goes
  };
  void listen(std::stop_token stop);
  void reap(bool all);

  std::string address_;
  std::string folder_;
  UdpSocket socket_;
  int root_ = -1;  // the serving folder, open
  std::atomic<int> bufferSize_{kDefaultBufferSize};
  Worker listener_;
  mutable std::mutex mutex_;
  std::list<Transfer> transfers_;
};

// Where a client's name leads inside the serving folder `root` (an open
// folder): an open descriptor, or the TFTP error to answer with.
struct Opened {
  int fd = -1;
  uint16_t error = kNotDefined;
  std::string message;
};
// A file to read.
Opened openForReading(int root, const std::string& name);
// The folder a new file goes to (an O_PATH descriptor) and the file's name in it.
Opened folderForWriting(int root, const std::string& name, std::string& base);

}  // namespace vantorel::tftp
