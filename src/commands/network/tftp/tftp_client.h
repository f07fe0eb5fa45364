#pragma once
// One client transfer to or from a TFTP server (RFC 1350 with the
// block-size option), run on a worker thread while the command waits.

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>

#include "platform/files/atomic_file.h"

namespace vantorel::tftp {

struct ClientJob {
  bool sending = false;
  std::string host;
  int port = 69;
  std::string remoteName;
  bool netascii = false;
  int blockSize = 1500;                      // asked of the server
  int timeoutMs = 4000;                      // silence after which the transfer fails
  int localFd = -1;                          // the file sent
  files::AtomicFile* file = nullptr;         // the file fetched, committed by the caller
  std::atomic<int64_t>* progress = nullptr;  // local bytes moved so far
  const std::atomic<bool>* cancel = nullptr;

  std::atomic<bool> done{false};
  std::string error;  // empty when the transfer succeeded; read once done
  int usedBlockSize = 0;
};

// Runs the transfer; on failure fills job.error. `stop` ends it like a cancel.
void runClient(ClientJob& job, std::stop_token stop);

}  // namespace vantorel::tftp
