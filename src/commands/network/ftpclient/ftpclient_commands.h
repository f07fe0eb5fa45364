#pragma once
// The FTP client: up to ten connections in numbered slots, each with its own
// settings, login, listing, single and batch operations, server-to-server
// copies, raw commands and status queries, and one protocol log that follows
// the connection it is attached to.

#include <array>
#include <memory>

#include "bridge/command_table.h"
#include "bridge/family.h"
#include "commands/network/ftpclient/ftp_connection.h"

namespace vantorel {

class FtpClientState : public FamilyState {
 public:
  static constexpr int kSlots = 10;

  FtpClientState() : messenger_(std::make_shared<ftp::ProtocolLog>()) {}
  ~FtpClientState() override { stop(); }

  // The connection in slot 1..10; null for an empty slot. Throws
  // CommandError for a number outside the slots.
  std::shared_ptr<ftp::Connection>& slot(int64_t number);
  // The connection, or CommandError for an empty slot.
  std::shared_ptr<ftp::Connection> need(int64_t number);

  // "MFtpMessenger1": the protocol log, attached to one connection at a time.
  void attachLog(const std::shared_ptr<ftp::Connection>& connection);
  std::string logText() const { return messenger_->text(); }

  void stop() override;

 private:
  std::array<std::shared_ptr<ftp::Connection>, kSlots> slots_;
  std::shared_ptr<ftp::ProtocolLog> messenger_;
  std::weak_ptr<ftp::Connection> logged_;
};

void addFtpClientCommands(CommandTable& table, FtpClientState& state);
const Family& ftpClientFamily();

// A list parameter: items separated by ","; empty items between commas
// kept, a trailing empty item dropped.
std::vector<std::string> ftpItems(const std::string& list);

}  // namespace vantorel
