#pragma once
// One FTP client connection: a control connection with its own worker
// thread, which runs one operation at a time (login, directory and file
// operations, transfers, listings, server-to-server copies) and keeps the
// connection alive with NOOP while idle. The UI thread starts operations and
// reads the connection's state; it never blocks on the network itself.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "commands/network/ftpclient/ftp_listing.h"

namespace vantorel::ftp {

// The error codes a connection reports, and their names.
enum ErrorCode : int {
  kNone = 0,
  kNetworkDown = 1,
  kInvalidAddress = 2,
  kInternalError = 3,
  kGeneralWinsockError = 4,
  kConnAborted = 5,
  kConnReset = 6,
  kConnectTimeOut = 7,
  kOutofSockets = 8,
  kNetworkUnreachable = 9,
  kAddressNotAvailable = 10,
  kConnectionRefused = 11,
  kProtocolError = 12,
  kCanceled = 13,
  kUnknown = 14,
  kAddressResolutionError = 15,
  kPrematureDisconnect = 16,
  kHostUnreachable = 17,
  kNoServer = 18,
  kNoProxyServer = 19,
  kFileOpen = 20,
  kFileWrite = 21,
  kFileRead = 22,
  kFileNotFound = 23,
  kTimeOut = 24,
  kServerDown = 25,
  kAccessDenied = 26,
  kDataError = 27,
  kResumeFailed = 28,
  kPermissionDenied = 29,
  kBadURL = 30,
  kTransferType = 31,
  kTransferPort = 32,
  kTransferFatalPort = 33,
  kTransferGet = 34,
  kTransferPut = 35,
  kTransferFatalError = 36,
  kTransferResumeFailed = 37,
};
// "ftpNone" ... "ftpTransferResumeFailed"; empty outside 0..37.
std::string errorName(int code);

enum class ProxyType { None, Host, HostUser, Open, Site, UserSite };
bool proxyTypeFromKeyword(const std::string& keyword, ProxyType& type);

struct Settings {
  std::string server;
  int port = 21;
  std::string username = "anonymous";
  std::string password = "vantorel@localhost";
  std::string account;
  std::string initialDirectory;
  ProxyType proxyType = ProxyType::None;
  std::string proxyServer;
  int proxyPort = 21;
  std::string proxyUsername;
  std::string proxyPassword;
  bool passive = false;
  bool binary = true;
  int timeoutSeconds = 20;
  int retries = 3;
  int retryIntervalSeconds = 15;
  int noopIntervalSeconds = 30;
  ServerType serverType = ServerType::AutoDetect;
  bool asynchronous = true;
  bool cache = true;
  int cacheExpire = 7;
};

// The protocol log: one line per message of the connection it is attached
// to, each starting with "[" date-time "] ". Shared by the UI and workers.
class ProtocolLog {
 public:
  void append(const std::string& message);
  // Lines separated by CR LF.
  std::string text() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

class Connection;

// One step of a batch or a single operation, run on the worker.
class Session;
using Operation = std::function<void(Session&)>;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Settings are changed on the UI thread; each operation works with the
  // settings as they were when it started.
  Settings& settings() { return settings_; }

  // Starts the login (also when connected: the old control connection is
  // dropped). False when the connection is busy: refused, success cleared.
  bool login();
  // Starts an operation that needs a logged-in, idle connection. False when
  // refused (busy or not connected): nothing is sent, success cleared.
  bool start(Operation operation);
  // A server-to-server copy from this connection to `target`: both must be
  // connected and idle, else error 36 on this one.
  bool startCopy(const std::shared_ptr<Connection>& target, std::vector<std::string> sources,
                 std::vector<std::string> targets);
  // Drops the connection attempt, interrupts a transfer (Telnet IP, synch
  // and ABOR) or skips the rest of a batch.
  void abort();
  // Ends the worker and closes the control connection without QUIT.
  void close();

  void setLog(std::shared_ptr<ProtocolLog> log);

  // State, read from any thread.
  bool connected() const { return connected_; }
  bool busy() const { return busy_; }
  bool success() const;
  int error() const;
  std::string lastReply() const;
  std::string currentDirectory() const;
  bool supportsResume() const;
  int64_t bytesTransferred() const;
  int64_t transferMilliseconds() const;
  int64_t resumePosition() const;
  // The listing of the last refresh.
  Listing listing() const;

 private:
  friend class Session;
  struct Control;

  bool begin();
  void enqueue(Operation operation);
  void run(std::stop_token stop);
  void idle(const Settings& active);
  void finish(int error);
  void note(const std::string& message);

  Settings settings_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> busy_{false};
  std::atomic<bool> abort_{false};
  std::atomic<bool> closing_{false};

  mutable std::mutex stateMutex_;
  bool success_ = true;
  int error_ = kNone;
  std::string lastReply_;
  std::string currentDirectory_;
  bool supportsResume_ = false;
  int64_t bytes_ = 0;
  int64_t milliseconds_ = 0;
  int64_t resumePosition_ = 0;
  Listing listing_;
  ServerType detectedType_ = ServerType::AutoDetect;
  std::shared_ptr<ProtocolLog> log_;

  // The control connection, used by the worker running an operation (and by
  // a copy running on the other connection's worker); io_ guards it.
  std::mutex io_;
  std::unique_ptr<Control> control_;

  std::mutex queueMutex_;
  std::condition_variable queueSignal_;
  Operation pending_;
  Settings pendingSettings_;
  std::jthread worker_;
};

}  // namespace vantorel::ftp
