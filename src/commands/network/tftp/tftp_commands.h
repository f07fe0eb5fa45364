#pragma once
// TFTP: the client's transfers ("vantorel.sendfile", "vantorel.getfile",
// waited for while the movie plays on), their settings and counters, and
// the TFTP file server, which shares the buffer setting and the abort.

#include <atomic>
#include <memory>
#include <string>

#include "bridge/command_table.h"
#include "bridge/family.h"
#include "bridge/worker.h"
#include "commands/network/tftp/tftp_server.h"

namespace vantorel {

class TftpState : public FamilyState {
 public:
  // `address`: the local IPv4 address the file server listens on; empty:
  // every interface.
  explicit TftpState(std::string address) : server(std::move(address)) {}
  ~TftpState() override { stop(); }

  // The client's settings.
  bool netascii = false;
  int requestedBlockSize = 1500;
  int timeoutMs = 4000;
  int bufferSize = tftp::kDefaultBufferSize;
  // The latest transfer's announced size and bytes moved; kept after it.
  std::atomic<int64_t> size{0};
  std::atomic<int64_t> progress{0};

  bool busy = false;  // a client transfer is running (UI thread only)
  std::atomic<bool> cancel{false};
  Worker client;
  tftp::FileServer server;

  // Ends a running client transfer (it fails) and stops the file server.
  void abort() {
    cancel = true;
    server.stop();
  }
  void stop() override {
    cancel = true;
    client.stop();
    server.stop();
  }
};

void addTftpCommands(CommandTable& table, TftpState& state);
const Family& tftpFamily();

}  // namespace vantorel
