/*
 * Implements the threaded side of an FTP client Connection. login, start and startCopy each mark
 * the connection busy through begin and hand an Operation to enqueue, which keeps it as the single
 * pending operation along with a copy of the settings, and starts the worker thread on first use.
 * The worker's run loop takes that operation, runs it inside a Session while holding io_, turns a
 * thrown Failure into an error code, dropping the control channel when the failure says so, and
 * records the result through finish. Between operations idle watches for a server close and sends
 * NOOP when configured.
 */
#include "commands/network/ftpclient/ftp_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#include "commands/network/ftpclient/ftp_session.h"

namespace vantorel::ftp {
namespace {

constexpr const char* kErrorNames[] = {
    "ftpNone",
    "ftpNetworkDown",
    "ftpInvalidAddress",
    "ftpInternalError",
    "ftpGeneralWinsockError",
    "ftpConnAborted",
    "ftpConnReset",
    "ftpConnectTimeOut",
    "ftpOutofSockets",
    "ftpNetworkUnreachable",
    "ftpAddressNotAvailable",
    "ftpConnectionRefused",
    "ftpProtocolError",
    "ftpCanceled",
    "ftpUnknown",
    "ftpAddressResolutionError",
    "ftpPrematureDisconnect",
    "ftpHostUnreachable",
    "ftpNoServer",
    "ftpNoProxyServer",
    "ftpFileOpen",
    "ftpFileWrite",
    "ftpFileRead",
    "ftpFileNotFound",
    "ftpTimeOut",
    "ftpServerDown",
    "ftpAccessDenied",
    "ftpDataError",
    "ftpResumeFailed",
    "ftpPermissionDenied",
    "ftpBadURL",
    "ftpTransferType",
    "ftpTransferPort",
    "ftpTransferFatalPort",
    "ftpTransferGet",
    "ftpTransferPut",
    "ftpTransferFatalError",
    "ftpTransferResumeFailed",
};

}  // namespace

// code indexes the table directly, so the table's order must follow the numeric values of the
// error codes up to kTransferResumeFailed; codes outside that range give "".
std::string errorName(int code) {
  if (code < 0 || code > kTransferResumeFailed) return {};
  return kErrorNames[code];
}

// The match is exact and case-sensitive; type is left unchanged when the keyword is unknown.
bool proxyTypeFromKeyword(const std::string& keyword, ProxyType& type) {
  static const std::pair<const char*, ProxyType> kTypes[] = {
      {"None", ProxyType::None}, {"Host", ProxyType::Host}, {"HostUser", ProxyType::HostUser},
      {"Open", ProxyType::Open}, {"Site", ProxyType::Site}, {"UserSite", ProxyType::UserSite}};
  for (const auto& [word, value] : kTypes)
    if (keyword == word) {
      type = value;
      return true;
    }
  return false;
}

// Lines are joined by CRLF, each stamped. When the text grows past kMaxLogBytes, it is cut after
// the first CRLF at or beyond size - kMaxLogBytes/2, keeping whole lines that make up less than
// half the limit; with no such CRLF nothing is cut.
void ProtocolLog::append(const std::string& message) {
  std::lock_guard lock(mutex_);
  if (!text_.empty()) text_ += "\r\n";
  text_ += "[" + timestamp() + "] " + message;
  if (text_.size() > kMaxLogBytes) {
    // The oldest lines go first, so a long session cannot grow it without end.
    const size_t cut = text_.find("\r\n", text_.size() - kMaxLogBytes / 2);
    if (cut != std::string::npos) text_.erase(0, cut + 2);
  }
}

std::string ProtocolLog::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

// ---------------------------------------------------------------------------

Connection::~Connection() {
  close();
}

bool Connection::success() const {
  std::lock_guard lock(stateMutex_);
  return success_;
}
int Connection::error() const {
  std::lock_guard lock(stateMutex_);
  return error_;
}
std::string Connection::lastReply() const {
  std::lock_guard lock(stateMutex_);
  return lastReply_;
}
std::string Connection::currentDirectory() const {
  std::lock_guard lock(stateMutex_);
  return currentDirectory_;
}
bool Connection::supportsResume() const {
  std::lock_guard lock(stateMutex_);
  return supportsResume_;
}
int64_t Connection::bytesTransferred() const {
  std::lock_guard lock(stateMutex_);
  return bytes_;
}
int64_t Connection::transferMilliseconds() const {
  std::lock_guard lock(stateMutex_);
  return milliseconds_;
}
int64_t Connection::resumePosition() const {
  std::lock_guard lock(stateMutex_);
  return resumePosition_;
}
Listing Connection::listing() const {
  std::lock_guard lock(stateMutex_);
  return listing_;
}

void Connection::setLog(std::shared_ptr<ProtocolLog> log) {
  std::lock_guard lock(stateMutex_);
  log_ = std::move(log);
}

// The pointer is copied under the lock and used outside it, so appending does not hold
// stateMutex_, and a concurrent setLog cannot destroy the log mid-append.
void Connection::note(const std::string& message) {
  std::shared_ptr<ProtocolLog> log;
  {
    std::lock_guard lock(stateMutex_);
    log = log_;
  }
  if (log) log->append(message);
}

// Refuses while closing or while an operation is running, recording success_ false; otherwise
// marks the connection busy until finish and clears any earlier abort.
bool Connection::begin() {
  if (closing_ || busy_) {
    std::lock_guard lock(stateMutex_);
    success_ = false;
    return false;
  }
  busy_ = true;
  abort_ = false;
  return true;
}

// true means the login was queued, not that it succeeded; success() tells that once the connection
// is no longer busy. The old channel is dropped first, and again on failure, so a failed login
// leaves no half-open channel; the rethrow lets run record the error.
bool Connection::login() {
  if (!begin()) return false;
  enqueue([](Session& session) {
    Connection& c = session.connection();
    c.connected_ = false;
    c.control_.reset();
    try {
      session.login();
    } catch (const Failure&) {
      c.connected_ = false;
      c.control_.reset();
      throw;
    }
  });
  return true;
}

// Needs a control channel from an earlier successful login.
bool Connection::start(Operation operation) {
  if (!connected_) {
    std::lock_guard lock(stateMutex_);
    success_ = false;
    return false;
  }
  if (!begin()) return false;
  enqueue(std::move(operation));
  return true;
}

// Both connections must be distinct, connected and idle. The target is marked busy directly and
// its settings are copied now. The operation runs on this connection's worker, locks the target's
// io_ and gives the target's Session this connection's abort flag, so aborting the source stops
// both; Release clears the target's busy flag on every exit. targets[i] is read for each source,
// so it needs at least as many entries.
bool Connection::startCopy(const std::shared_ptr<Connection>& target,
                           std::vector<std::string> sources, std::vector<std::string> targets) {
  auto refuse = [this] {
    std::lock_guard lock(stateMutex_);
    success_ = false;
    error_ = kTransferFatalError;
    return false;
  };
  if (!target || target.get() == this || !connected_ || busy_ || closing_ || !target->connected_ ||
      target->busy_ || target->closing_)
    return refuse();
  if (!begin()) return refuse();
  target->busy_ = true;
  target->abort_ = false;
  const Settings targetSettings = target->settings_;
  enqueue([target, targetSettings, sources = std::move(sources),
           targets = std::move(targets)](Session& session) {
    Connection& t = *target;
    std::lock_guard io(t.io_);
    Session other(t, targetSettings, &session.connection().abort_);
    struct Release {
      Connection& t;
      ~Release() { t.busy_ = false; }
    } release{t};
    try {
      for (size_t i = 0; i < sources.size(); ++i) {
        session.checkCancelled();
        session.copyTo(other, sources[i], targets[i]);
      }
    } catch (const Failure& f) {
      // A failure from the source side, or one that keeps the channel, passes through unchanged.
      if (!f.drop || f.from != &t) throw;
      // The target's channel broke: it is closed, this one stays.
      t.control_.reset();
      t.connected_ = false;
      t.note("Connection closed");
      throw Failure{f.code};
    }
  });
  return true;
}

// Only raises the flag; a running operation sees it when it next checks for cancellation.
void Connection::abort() {
  abort_ = true;
}

// closing_ makes begin refuse new work and abort_ stops the running operation; the stop request
// and notify wake the worker's wait so join returns. The channel is dropped under io_ after the
// worker has ended.
void Connection::close() {
  closing_ = true;
  abort_ = true;
  queueSignal_.notify_all();
  if (worker_.joinable()) {
    worker_.request_stop();
    queueSignal_.notify_all();
    worker_.join();
  }
  std::lock_guard io(io_);
  control_.reset();
  connected_ = false;
  busy_ = false;
}

// A single slot: a new operation replaces any still pending. Settings are copied now, so later
// changes do not affect an operation already queued.
void Connection::enqueue(Operation operation) {
  {
    std::lock_guard lock(queueMutex_);
    pending_ = std::move(operation);
    pendingSettings_ = settings_;
  }
  if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
  queueSignal_.notify_all();
}

// The wait times out after 200 ms with nothing pending, so idle runs about five times a second
// while the connection sits unused.
void Connection::run(std::stop_token stop) {
  Settings active;
  for (;;) {
    Operation operation;
    {
      std::unique_lock lock(queueMutex_);
      queueSignal_.wait_for(lock, std::chrono::milliseconds(200),
                            [&] { return stop.stop_requested() || pending_ != nullptr; });
      if (stop.stop_requested()) return;
      operation = std::move(pending_);
      pending_ = nullptr;
      if (operation) active = pendingSettings_;
    }
    if (!operation) {
      idle(active);
      continue;
    }
    int error = kNone;
    {
      std::lock_guard io(io_);
      Session session(*this, active);
      try {
        operation(session);
        error = session.error;
      } catch (const Failure& f) {
        error = f.code;
        session.fail(f.code);
        if (f.drop) {
          control_.reset();
          // "Connection closed" is logged only when the channel had been open.
          if (connected_) note("Connection closed");
          connected_ = false;
        }
      }
    }
    finish(error);
  }
}

// try_to_lock makes it skip a round rather than wait when io_ is held, as when a copy from another
// connection is using this one. poll with timeout 0 only checks for waiting data; a 421 reply
// closes, and other replies are consumed. A noop interval of 0 turns NOOP off.
void Connection::idle(const Settings& active) {
  if (!connected_) return;
  std::unique_lock io(io_, std::try_to_lock);
  if (!io.owns_lock() || !control_ || !control_->fd.valid()) return;
  Session session(*this, active);
  try {
    // The server may close an idle connection (421, or just the socket).
    pollfd p{control_->fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      const Reply r = session.reply();
      if (r.code == 421) throw Failure{kServerDown, true};
    }
    const auto idleFor = Clock::now() - control_->lastUsed;
    if (active.noopIntervalSeconds > 0 &&
        idleFor >= std::chrono::seconds(active.noopIntervalSeconds))
      session.command("NOOP");
  } catch (const Failure&) {
    control_.reset();
    connected_ = false;
    note("Connection closed");
  }
}

// busy_ is cleared only after error_ and success_ are stored, so a caller that sees the connection
// idle reads this operation's result.
void Connection::finish(int error) {
  {
    std::lock_guard lock(stateMutex_);
    error_ = error;
    success_ = error == kNone;
  }
  busy_ = false;
}

}  // namespace vantorel::ftp
