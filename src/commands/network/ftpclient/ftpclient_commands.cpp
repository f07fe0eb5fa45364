/*
 * Registers the "ftpclient" family of script commands, which drive up to ten FTP connections kept
 * in numbered slots of an FtpClientState. Each handler reads its arguments from the Call, looks up
 * the slot's Connection, and either changes its settings, reads status or listing data back into a
 * result name, or hands a Session operation to Connection::start. In synchronous mode, and always
 * for batches, the handler then waits for the connection to go idle. Listing queries refresh
 * twice, write their result, and only then report a failed refresh. Batch commands split
 * comma-separated lists and run one item after another inside a single operation.
 */
#include "commands/network/ftpclient/ftpclient_commands.h"

#include <cctype>
#include <chrono>
#include <optional>

#include "bridge/call.h"
#include "bridge/convert.h"
#include "bridge/errors.h"
#include "bridge/nested_wait.h"
#include "commands/network/ftpclient/ftp_session.h"

namespace vantorel {
namespace {

using ftp::Connection;
using ftp::ListingEntry;
using ftp::Session;
using ConnectionPtr = std::shared_ptr<Connection>;

// Family name shared by every command added here and by ftpClientFamily, so the table groups them
// together.
constexpr const char* kFamily = "ftpclient";

// Synchronous operations wait here, the movie playing on meanwhile; the
// connection's own time-outs end every wait.
void waitIdle(const ConnectionPtr& c) {
  waitFor([c] { return !c->busy(); }, kWaitForever);
}

// Starts an operation; in synchronous mode (or always, for batches) waits
// for its end.
void run(const ConnectionPtr& c, ftp::Operation operation, bool alwaysWait = false) {
  // A failed start (start returns false) never waits, so a rejected operation returns at once even
  // in synchronous mode.
  const bool wait = alwaysWait || !c->settings().asynchronous;
  if (c->start(std::move(operation)) && wait) waitIdle(c);
}

// Lowercases byte by byte; casting to unsigned char keeps std::tolower defined for bytes above
// 127.
std::string lower(std::string text) {
  for (char& ch : text) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// Strips leading and trailing whitespace; an all-space string gives "" because both loops stop
// when b meets e.
std::string trimmed(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

// folder + "/" + the name part of `file`.
std::string movedName(const std::string& file, const std::string& folder) {
  // The folder is trimmed and given one trailing slash, e.g. " dest " becomes "dest/"; an empty
  // folder becomes "/".
  std::string target = trimmed(folder);
  if (target.empty() || target.back() != '/') target += '/';
  const size_t slash = file.rfind('/');
  // Only the part after the last slash is kept: "a/b.txt" into " dest " gives "dest/b.txt"; a name
  // without a slash is used whole.
  return target + (slash == std::string::npos ? file : file.substr(slash + 1));
}

// Two refreshes, as the listing commands have always made them; the error
// of a failed refresh is reported after the result is written.
std::string refreshTwice(const ConnectionPtr& c) {
  // Only synchronous mode can report the error, because in asynchronous mode the refreshes may
  // still be running when this returns.
  const bool wait = !c->settings().asynchronous;
  for (int i = 0; i < 2; ++i)
    if (c->start([](Session& s) { s.refresh(); }) && wait) waitIdle(c);
  // An empty string means no failure to report; callers throw only when the text is non-empty.
  if (wait && !c->success())
    return "The FTP listing could not be refreshed: " + ftp::errorName(c->error());
  return {};
}

// Fields are joined with "," unescaped, so a comma inside any field runs into the next one in the
// output.
std::string entryText(const ListingEntry& e) {
  return e.name + "," + e.dateTime + "," + e.size + "," + e.attributes + "," + e.owner + "," +
         e.group;
}

std::string joined(const std::vector<ListingEntry>& entries, bool detailed) {
  // "." stands for an empty listing so the result is never blank.
  if (entries.empty()) return ".";
  std::vector<std::string> items;
  for (const ListingEntry& e : entries) items.push_back(detailed ? entryText(e) : e.name);
  return separatedList(items, detailed ? ";" : ",");
}

// Returns the first entry whose name matches exactly (letter case counts); the pointer is into
// `entries` and is valid only while that vector lives.
const ListingEntry* findEntry(const std::vector<ListingEntry>& entries, const std::string& name) {
  for (const ListingEntry& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

// Accepts only the exact words "true" and "false"; any other text returns false and leaves `value`
// as it was.
bool option(const std::string& text, bool& value) {
  if (text == "true")
    value = true;
  else if (text == "false")
    value = false;
  else
    return false;
  return true;
}

// Both ends are allowed, so 0 and 65535 pass while -1 or 65536 throw CommandError.
int checkedPort(int64_t port) {
  if (port < 0 || port > 65535)
    throw CommandError("The port " + std::to_string(port) + " is not between 0 and 65535");
  return int(port);
}

}  // namespace

// Splits on every comma and keeps empty items between commas, but never a trailing one: "a,,b"
// gives "a", "", "b"; "a," gives "a"; "" gives no items.
std::vector<std::string> ftpItems(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    if (comma == std::string::npos) {
      // Adds the last piece only when text follows the final comma, which drops the empty item
      // after a trailing comma.
      if (start < list.size()) items.push_back(list.substr(start));
      return items;
    }
    items.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
}

// Slot numbers run from 1 to kSlots and map to index number - 1; anything outside throws before
// the array is touched. Returns a reference, so callers can replace or reset the slot itself.
std::shared_ptr<Connection>& FtpClientState::slot(int64_t number) {
  if (number < 1 || number > kSlots)
    throw CommandError("There is no FTP connection slot " + std::to_string(number) +
                       " (the slots are 1 to 10)");
  return slots_[size_t(number - 1)];
}

// Returns a copy of the shared pointer, so the connection stays alive for the handler even if the
// slot is emptied meanwhile; an empty slot throws.
std::shared_ptr<Connection> FtpClientState::need(int64_t number) {
  std::shared_ptr<Connection> c = slot(number);
  if (!c)
    throw CommandError("The FTP connection slot " + std::to_string(number) +
                       " holds no connection (vantorel.ftp_connect makes one)");
  return c;
}

// logged_ is locked, so a connection that has already been destroyed is skipped. The old
// connection is detached first, so at most one connection writes to messenger_.
void FtpClientState::attachLog(const std::shared_ptr<Connection>& connection) {
  if (auto old = logged_.lock()) old->setLog(nullptr);
  logged_ = connection;
  if (connection) connection->setLog(messenger_);
}

// Closes and drops every occupied slot; empty slots are skipped.
void FtpClientState::stop() {
  for (auto& c : slots_)
    if (c) {
      c->close();
      c.reset();
    }
}

// Handlers capture the raw pointer `s`, so `state` has to outlive the command table that holds
// them.
void addFtpClientCommands(CommandTable& table, FtpClientState& state) {
  using P = ParamSpec;
  using M = ParamMode;
  // Every command is tagged with kFamily; name, parameters, summary and handler are moved into the
  // table entry.
  auto add = [&table](std::string name, std::vector<ParamSpec> params, std::string summary,
                      std::function<void(Call&)> handler) {
    table.add(
        {std::move(name), kFamily, std::move(params), std::move(summary), std::move(handler)});
  };
  FtpClientState* s = &state;

  // ---- set-up and connection ----------------------------------------------
  add("vantorel.ftp_connect", {P{"slot"}, P{"server"}},
      "Puts a new FTP connection to the server into the slot (1 to 10), synchronous and "
      "without cache; a connection already there is closed. Nothing is opened yet.",
      [s](Call& call) {
        const int64_t n = call.integer(1);
        const std::string server = call.value(2);
        // Taken by reference so that the new connection below replaces the slot's content in
        // place.
        auto& slot = s->slot(n);
        // The previous connection is closed before the shared pointer is overwritten.
        if (slot) slot->close();
        slot = std::make_shared<Connection>();
        slot->settings().asynchronous = false;
        slot->settings().server = trimmed(server);
        slot->settings().cache = false;
      });
  add("vantorel.ftp_login", {P{"slot"}, P{"user"}, P{"password", M::Value, true}},
      "Logs in with the user name and password (through the proxy when one is set); returns "
      "at once, the outcome through the status queries.",
      [s](Call& call) {
        const int64_t n = call.integer(1);
        const std::string user = call.value(2);
        const std::string password = call.value(3);
        // Settings are stored before login() so the login uses them; the outcome is read later
        // through ftp_success and ftp_error.
        const ConnectionPtr c = s->need(n);
        c->settings().username = user;
        c->settings().password = password;
        c->login();
      });
  add("vantorel.ftp_close", {P{"slot"}},
      "Closes the control connection (no QUIT) and empties the slot.", [s](Call& call) {
        const int64_t n = call.integer(1);
        // need throws on an empty slot, so closing a slot twice is an error rather than a no-op.
        s->need(n)->close();
        s->slot(n).reset();
      });
  add("vantorel.ftp_abort", {P{"slot"}},
      "Aborts the current operation: a login is dropped, a transfer or listing interrupted "
      "(ABOR), the rest of a batch skipped.",
      [s](Call& call) { s->need(call.integer(1))->abort(); });
  add("vantorel.ftp_setproxy",
      {P{"slot"}, P{"type"}, P{"server"}, P{"port"}, P{"user"}, P{"password", M::Value, true}},
      "Sets the proxy: None, Host, HostUser, Open, Site or UserSite (an unknown word keeps the "
      "type), its server, port, user and password. A blank server means no proxy.",
      [s](Call& call) {
        const int64_t n = call.integer(1);
        const std::string keyword = call.value(2);
        // The type is set before the port is converted, as before.
        ConnectionPtr c = n >= 1 && n <= FtpClientState::kSlots ? s->slot(n) : nullptr;
        ftp::ProxyType type;
        if (c && ftp::proxyTypeFromKeyword(keyword, type)) c->settings().proxyType = type;
        const std::string server = call.value(3);
        // A bad port throws after the proxy type may already have been changed, leaving that
        // change in place.
        const int port = checkedPort(call.integer(4));
        const std::string user = call.value(5);
        const std::string password = call.value(6);
        // need throws here for an empty slot, so server, port, user and password are set only on
        // an existing connection.
        c = s->need(n);
        ftp::Settings& t = c->settings();
        t.proxyServer = server;
        t.proxyPort = port;
        t.proxyUsername = user;
        t.proxyPassword = password;
      });
  add("vantorel.ftp_initialdir", {P{"slot"}, P{"directory"}},
      "The folder to change to after login.", [s](Call& call) {
        const int64_t n = call.integer(1);
        const std::string directory = call.value(2);
        s->need(n)->settings().initialDirectory = directory;
      });
  add("vantorel.ftp_passive", {P{"slot"}, P{"true or false"}},
      "Passive (PASV) or active (PORT) data connections; other words change nothing.",
      [s](Call& call) {
        const int64_t n = call.integer(1);
        const std::string text = call.value(2);
        const ConnectionPtr c = s->need(n);
        // Any word other than "true" or "false" leaves the passive setting unchanged.
        option(text, c->settings().passive);
      });
  add("vantorel.ftp_transfermode", {P{"slot"}, P{"binary or ascii"}},
      "Transfer type for downloads and uploads: \"binary\" (TYPE I) or \"ascii\" (TYPE A).",
      [s](Call& call) {
        const int64_t n = call.integer(1);
        const std::string text = call.value(2);
        const ConnectionPtr c = s->need(n);
        // Two separate tests, so any other word changes nothing.
        if (text == "binary") c->settings().binary = true;
        if (text == "ascii") c->settings().binary = false;
      });
  add("vantorel.ftp_timeout", {P{"slot"}, P{"seconds"}},
      "How long to wait for the server (seconds).", [s](Call& call) {
        const int64_t n = call.integer(1);
        const int seconds = call.integer32(2);
        s->need(n)->settings().timeoutSeconds = seconds;
      });
  add("vantorel.ftp_async", {P{"slot"}, P{"true or false"}},
      "Asynchronous mode: operation commands return at once. Ignored while busy.", [s](Call& call) {
        const int64_t n = call.integer(1);
        const std::string text = call.value(2);
        const ConnectionPtr c = s->need(n);
        // While an operation runs the mode is kept, so a running operation never has its wait mode
        // switched under it.
        if (!c->busy()) option(text, c->settings().asynchronous);
      });
  add("vantorel.ftp_noop", {P{"slot"}, P{"true or false"}},
      "Keep-alive: NOOP after 30 idle seconds (\"true\") or none (\"false\").", [s](Call& call) {
        const int64_t n = call.integer(1);
        const std::string text = call.value(2);
        const ConnectionPtr c = s->need(n);
        // "true" means a 30-second interval and "false" sets 0 (no keep-alive); other words leave
        // the interval as it was.
        if (text == "true") c->settings().noopIntervalSeconds = 30;
        if (text == "false") c->settings().noopIntervalSeconds = 0;
      });
  add("vantorel.ftp_account", {P{"slot"}, P{"account"}},
      "The account sent with ACCT when the server asks for one.", [s](Call& call) {
        const int64_t n = call.integer(1);
        const std::string account = call.value(2);
        s->need(n)->settings().account = account;
      });
  add("vantorel.ftp_port", {P{"slot"}, P{"port"}}, "The server's port for the next login.",
      [s](Call& call) {
        const int64_t n = call.integer(1);
        const int port = checkedPort(call.integer(2));
        s->need(n)->settings().port = port;
      });
  add("vantorel.ftp_setservertype", {P{"slot"}, P{"type"}},
      "How listings are read: AutoDetect, UNIX, MSFTP, ftpstBSD, ... (exact words; an unknown "
      "word keeps the type).",
      [s](Call& call) {
        const int64_t n = call.integer(1);
        const std::string keyword = call.value(2);
        const ConnectionPtr c = s->need(n);
        ftp::ServerType type;
        if (ftp::serverTypeFromKeyword(keyword, type)) c->settings().serverType = type;
      });
  add("vantorel.ftp_setlogger", {P{"slot"}},
      "Attaches the protocol log to the slot's connection (and detaches it from any other).",
      [s](Call& call) {
        // Reads the slot through call.number and a static_cast, unlike the other commands, which
        // use call.integer.
        const auto n = static_cast<int64_t>(call.number(1));
        s->attachLog(s->need(n));
      });
  add("vantorel.ftp_getloggerdata", {P{"result", M::Name}},
      "The protocol log, one \"[date time] message\" line per message.", [s](Call& call) {
        const std::string result = call.name(1);
        call.write(result, s->logText());
      });

  // ---- status queries -----------------------------------------------------
  auto status = [&](std::string name, std::string summary,
                    std::function<std::optional<std::string>(const Connection&)> read) {
    // Each status command takes a slot and a result name; `read` is copied into the handler, and
    // the connection is read only after need confirms the slot holds one.
    add(std::move(name), {P{"slot"}, P{"result", M::Name}}, std::move(summary),
        [s, read](Call& call) {
          const int64_t n = call.integer(1);
          const std::string result = call.name(2);
          const ConnectionPtr c = s->need(n);
          // An error code without a name writes nothing.
          const std::optional<std::string> text = read(*c);
          if (text) call.write(result, *text);
        });
  };
  status("vantorel.ftp_success", "\"true\" when the last operation ended without error.",
         [](const Connection& c) { return boolText(c.success()); });
  status("vantorel.ftp_lastreply", "The last reply line from the server, with its code.",
         [](const Connection& c) { return c.lastReply(); });
  status("vantorel.ftp_transfertime", "How long the last transfer took, in milliseconds.",
         [](const Connection& c) { return std::to_string(c.transferMilliseconds()); });
  status("vantorel.ftp_bytestransfered", "Bytes moved by the last transfer.",
         [](const Connection& c) { return std::to_string(c.bytesTransferred()); });
  status("vantorel.ftp_supportsresume", "\"true\" when the server accepted REST at login.",
         [](const Connection& c) { return boolText(c.supportsResume()); });
  status("vantorel.ftp_error", "The name of the connection's error code (\"ftpNone\", ...).",
         [](const Connection& c) -> std::optional<std::string> {
           std::string name = ftp::errorName(c.error());
           if (name.empty()) return std::nullopt;
           return name;
         });
  status("vantorel.ftp_isbusy", "\"true\" while an operation runs.",
         [](const Connection& c) { return boolText(c.busy()); });
  status("vantorel.ftp_isconnected", "\"true\" while the control connection is open.",
         [](const Connection& c) { return boolText(c.connected()); });
  status("vantorel.ftp_getdir", "The current remote folder.",
         [](const Connection& c) { return c.currentDirectory(); });
  status("vantorel.ftp_resumeposition",
         "Where the current transfer resumed (\"0\" from the start or when none runs).",
         [](const Connection& c) { return std::to_string(c.resumePosition()); });

  // ---- directory and file operations --------------------------------------
  auto single = [&](std::string name, std::string parameter, std::string summary,
                    void (*operation)(Session&, const std::string&)) {
    // The operation pointer and the argument are captured by value into the Session lambda, so the
    // operation keeps its own copies after the handler returns in asynchronous mode.
    add(std::move(name), {P{"slot"}, P{std::move(parameter)}}, std::move(summary),
        [s, operation](Call& call) {
          const int64_t n = call.integer(1);
          const std::string argument = call.value(2);
          run(s->need(n),
              [operation, argument](Session& session) { operation(session, argument); });
        });
  };
  single("vantorel.ftp_chdir", "directory", "Changes the remote folder (CWD, then PWD).",
         [](Session& session, const std::string& d) { session.changeDirectory(d); });
  single("vantorel.ftp_makedir", "directory", "Creates a remote folder (MKD).",
         [](Session& session, const std::string& d) {
           // MKD runs even with an empty name; a failure is recorded as kPermissionDenied.
           session.simple("MKD " + d, ftp::kPermissionDenied);
         });
  single("vantorel.ftp_deletedir", "directory", "Removes a remote folder (RMD).",
         [](Session& session, const std::string& d) {
           // An empty name sends nothing, so no RMD goes out with a blank argument; a failure is
           // recorded as kFileNotFound.
           if (!d.empty()) session.simple("RMD " + d, ftp::kFileNotFound);
         });
  single("vantorel.ftp_deletefile", "file", "Deletes a remote file (DELE).",
         [](Session& session, const std::string& f) {
           if (!f.empty()) session.simple("DELE " + f, ftp::kFileNotFound);
         });
  single("vantorel.ftp_sendcommand", "command line",
         "Sends the line as it stands; the answer goes to the last reply.",
         [](Session& session, const std::string& line) { session.raw(line); });
  add("vantorel.ftp_renamefile", {P{"slot"}, P{"old name"}, P{"new name"}},
      "Renames a remote file (RNFR, RNTO).", [s](Call& call) {
        const int64_t n = call.integer(1);
        const std::string from = call.value(2);
        const std::string to = call.value(3);
        // Both names are copied into the operation, which issues RNFR and then RNTO through
        // Session::rename.
        run(s->need(n), [from, to](Session& session) { session.rename(from, to); });
      });
  add("vantorel.ftp_movefile", {P{"slot"}, P{"file"}, P{"folder"}},
      "Moves a remote file into the folder (a rename).", [s](Call& call) {
        const int64_t n = call.integer(1);
        const std::string file = call.value(2);
        const std::string folder = call.value(3);
        // The target name is built inside the operation from the copied file and folder, e.g.
        // "x/a.txt" into "in" is renamed to "in/a.txt".
        run(s->need(n),
            [file, folder](Session& session) { session.rename(file, movedName(file, folder)); });
      });
  add("vantorel.ftp_getfile", {P{"slot"}, P{"remote file"}, P{"local file"}},
      "Downloads a file (RETR); the local file appears whole when the transfer has succeeded.",
      [s](Call& call) {
        const int64_t n = call.integer(1);
        const std::string remote = call.value(2);
        // The local side goes through call.path and the remote side through call.value.
        const std::string local = call.path(3);
        run(s->need(n), [remote, local](Session& session) { session.get(remote, local); });
      });
  add("vantorel.ftp_sendfile", {P{"slot"}, P{"local file"}, P{"remote file"}},
      "Uploads a file (STOR).", [s](Call& call) {
        const int64_t n = call.integer(1);
        const std::string local = call.path(2);
        const std::string remote = call.value(3);
        run(s->need(n), [local, remote](Session& session) { session.put(local, remote); });
      });
  add("vantorel.ftp_refresh", {P{"slot"}},
      "Reads the current folder's listing again (LIST), twice in a row.", [s](Call& call) {
        const ConnectionPtr c = s->need(call.integer(1));
        const bool wait = !c->settings().asynchronous;
        // Same two refreshes as refreshTwice, but a failure is not reported here; it shows only
        // through the status queries.
        for (int i = 0; i < 2; ++i)
          if (c->start([](Session& session) { session.refresh(); }) && wait) waitIdle(c);
      });
  add("vantorel.ftp_transferfile",
      {P{"source slot"}, P{"source file"}, P{"target file"}, P{"target slot"}},
      "Copies a file from one server to another (PASV on the target, PORT on the source); both "
      "connections must be connected and idle.",
      [s](Call& call) {
        const int64_t n = call.integer(1);
        const std::string from = call.value(2);
        const std::string to = call.value(3);
        const int64_t m = call.integer(4);
        const ConnectionPtr source = s->need(n);
        const ConnectionPtr target = s->need(m);
        // Only the source is waited on, and only in its synchronous mode; the target's own
        // settings play no part in the wait.
        if (source->startCopy(target, {from}, {to}) && !source->settings().asynchronous)
          waitIdle(source);
      });

  // ---- batch operations ---------------------------------------------------
  // Items one after the other, each waiting for its answer; an abort skips
  // the rest. The batch fails when an item does; the error is the last one.
  auto batch = [](std::vector<std::string> items,
                  std::function<void(Session&, const std::string&, size_t)> each) {
    // The item list and callback are moved into the operation, so the batch owns them for as long
    // as it runs.
    return [items = std::move(items), each = std::move(each)](Session& session) {
      // Holds the most recent item error, so a success after a failure does not clear it.
      int last = ftp::kNone;
      for (size_t i = 0; i < items.size(); ++i) {
        // Checked before each item, so an abort ends the batch before the next item starts.
        session.checkCancelled();
        // Cleared per item so that each item's failure is seen on its own rather than one left
        // over from the item before.
        session.error = ftp::kNone;
        each(session, items[i], i);
        if (session.error != ftp::kNone) last = session.error;
      }
      // Example: items a, b, c where only b fails with kFileNotFound give kFileNotFound at the
      // end; if all succeed the error is kNone.
      session.error = last;
    };
  };
  // Builds a batch command over one comma-separated list; each item is passed to `operation` on
  // its own.
  auto oneList = [&](std::string name, std::string parameter, std::string summary,
                     void (*operation)(Session&, const std::string&)) {
    add(std::move(name), {P{"slot"}, P{std::move(parameter)}}, std::move(summary),
        [s, batch, operation](Call& call) {
          const int64_t n = call.integer(1);
          const std::string list = call.value(2);
          run(s->need(n),
              batch(ftpItems(list), [operation](Session& session, const std::string& item,
                                                size_t) { operation(session, item); }),
              true);
        });
  };
  oneList("vantorel.ftp_mdeletefile", "file list", "Deletes each file of the list.",
          [](Session& session, const std::string& f) {
            if (!f.empty()) session.simple("DELE " + f, ftp::kFileNotFound);
          });
  oneList("vantorel.ftp_mcreatedir", "folder list", "Creates each folder of the list.",
          [](Session& session, const std::string& d) {
            session.simple("MKD " + d, ftp::kPermissionDenied);
          });
  oneList("vantorel.ftp_mdeletedir", "folder list", "Removes each folder of the list.",
          [](Session& session, const std::string& d) {
            if (!d.empty()) session.simple("RMD " + d, ftp::kFileNotFound);
          });
  // Builds a batch command over two comma-separated lists paired by position; paths1 and paths2
  // choose which list holds local paths that go through slashPath.
  auto twoLists = [&](std::string name, std::vector<ParamSpec> params, std::string summary,
                      void (*operation)(Session&, const std::string&, const std::string&),
                      bool paths1, bool paths2) {
    add(std::move(name), std::move(params), std::move(summary),
        [s, batch, operation, paths1, paths2](Call& call) {
          const int64_t n = call.integer(1);
          const std::string first = call.value(2);
          const std::string second = call.value(3);
          const ConnectionPtr c = s->need(n);
          std::vector<std::string> a = ftpItems(first), b = ftpItems(second);
          // Lists of different lengths return silently, with no error and no operation started.
          if (a.size() != b.size()) return;
          for (auto& item : a)
            if (paths1) item = slashPath(item);
          for (auto& item : b)
            if (paths2) item = slashPath(item);
          // `b` is copied into the callback, and the batch's index i picks the partner of each
          // item of `a`, e.g. a = "x,y", b = "p,q" gives (x,p) and (y,q).
          run(c,
              batch(a, [operation, b](Session& session, const std::string& item,
                                      size_t i) { operation(session, item, b[i]); }),
              true);
        });
  };
  twoLists(
      "vantorel.ftp_mrenamefile", {P{"slot"}, P{"old name list"}, P{"new name list"}},
      "Renames each old name to the new name at the same place; lists of different "
      "lengths do nothing.",
      [](Session& session, const std::string& from, const std::string& to) {
        session.rename(from, to);
      },
      false, false);
  twoLists(
      "vantorel.ftp_mgetfile", {P{"slot"}, P{"remote file list"}, P{"local file list"}},
      "Downloads each remote file to the local file at the same place.",
      [](Session& session, const std::string& remote, const std::string& local) {
        session.get(remote, local);
      },
      false, true);
  twoLists(
      "vantorel.ftp_msendfile", {P{"slot"}, P{"local file list"}, P{"remote file list"}},
      "Uploads each local file to the remote file at the same place.",
      [](Session& session, const std::string& local, const std::string& remote) {
        session.put(local, remote);
      },
      true, false);
  add("vantorel.ftp_mmovefile", {P{"slot"}, P{"file list"}, P{"folder"}},
      "Moves each file of the list into the folder.", [s, batch](Call& call) {
        const int64_t n = call.integer(1);
        const std::string list = call.value(2);
        const std::string folder = call.value(3);
        // Each file of the list is renamed into the same folder, with movedName building each
        // target name.
        run(s->need(n),
            batch(ftpItems(list),
                  [folder](Session& session, const std::string& file, size_t) {
                    session.rename(file, movedName(file, folder));
                  }),
            true);
      });
  add("vantorel.ftp_mtransferfile",
      {P{"source slot"}, P{"source list"}, P{"target list"}, P{"target slot"}},
      "Copies each source file to the target file at the same place, server to server.",
      [s](Call& call) {
        const int64_t n = call.integer(1);
        const std::string from = call.value(2);
        const std::string to = call.value(3);
        const int64_t m = call.integer(4);
        const ConnectionPtr source = s->need(n);
        const ConnectionPtr target = s->need(m);
        // Unlike ftp_mtransferfile's single form, mismatched lists return silently before
        // startCopy is called.
        std::vector<std::string> a = ftpItems(from), b = ftpItems(to);
        if (a.size() != b.size()) return;
        // Waits on the source whenever the copy starts, whatever its asynchronous setting.
        if (source->startCopy(target, std::move(a), std::move(b))) waitIdle(source);
      });

  // ---- listing queries ----------------------------------------------------
  auto list = [&](std::string name, std::string summary, bool folders, bool detailed) {
    // Builds a listing command: `folders` chooses folders or files and `detailed` chooses full
    // entries or bare names.
    add(std::move(name), {P{"slot"}, P{"result", M::Name}}, std::move(summary),
        [s, folders, detailed](Call& call) {
          const int64_t n = call.integer(1);
          const std::string result = call.name(2);
          const ConnectionPtr c = s->need(n);
          // The refresh failure is kept aside here so that the listing is still written before the
          // error is raised.
          const std::string failure = refreshTwice(c);
          // The listing is copied, so later changes on the connection do not affect what is
          // written.
          const ftp::Listing listing = c->listing();
          call.write(result, joined(folders ? listing.folders : listing.files, detailed));
          // Throwing after the write leaves the result name holding the old listing when the
          // refresh failed.
          if (!failure.empty()) throw CommandError(failure);
        });
  };
  list("vantorel.ftp_getfilelist",
       "The file names of the current folder, joined by \",\" "
       "(\".\" for none).",
       false, false);
  list("vantorel.ftp_getdirlist",
       "The folder names of the current folder, joined by \",\" "
       "(\".\" for none).",
       true, false);
  list("vantorel.ftp_getfilelist_det",
       "One \"name,date/time,size,attributes,owner,group\" entry per file, joined by \";\" "
       "(\".\" for none).",
       false, true);
  list("vantorel.ftp_getdirlist_det", "The same for the folders.", true, true);
  // Builds a query for one field of a named entry; `member` points at the ListingEntry string to
  // return.
  auto field = [&](std::string name, std::string parameter, std::string summary, bool folders,
                   std::string ListingEntry::*member) {
    add(std::move(name), {P{"slot"}, P{std::move(parameter)}, P{"result", M::Name}},
        std::move(summary), [s, folders, member](Call& call) {
          const int64_t n = call.integer(1);
          const std::string wanted = call.value(2);
          const std::string result = call.name(3);
          const ConnectionPtr c = s->need(n);
          const std::string failure = refreshTwice(c);
          const ftp::Listing listing = c->listing();
          // The name must match exactly (letter case counts); without a match nothing is written,
          // and the result keeps its old value.
          if (const ListingEntry* e = findEntry(folders ? listing.folders : listing.files, wanted))
            call.write(result, (*e).*member);
          if (!failure.empty()) throw CommandError(failure);
        });
  };
  field("vantorel.ftp_getfilesize", "file",
        "The size of the file of that exact name (nothing "
        "written when there is none).",
        false, &ListingEntry::size);
  field("vantorel.ftp_getfiledatetime", "file", "The date and time of the file.", false,
        &ListingEntry::dateTime);
  field("vantorel.ftp_getfileattribs", "file", "The attributes of the file.", false,
        &ListingEntry::attributes);
  field("vantorel.ftp_getdirdatetime", "folder", "The date and time of the folder.", true,
        &ListingEntry::dateTime);
  field("vantorel.ftp_getdirattribs", "folder", "The attributes of the folder.", true,
        &ListingEntry::attributes);
  // Builds a yes/no query; unlike field, the name is compared without regard to letter case.
  auto exists = [&](std::string name, std::string parameter, std::string summary, bool folders) {
    add(std::move(name), {P{"slot"}, P{std::move(parameter)}, P{"result", M::Name}},
        std::move(summary), [s, folders](Call& call) {
          const int64_t n = call.integer(1);
          const std::string wanted = call.value(2);
          const std::string result = call.name(3);
          const ConnectionPtr c = s->need(n);
          const std::string failure = refreshTwice(c);
          const ftp::Listing listing = c->listing();
          bool found = false;
          // Once an entry matches, `found` stays true and later entries are not compared because
          // of the short-circuit.
          for (const ListingEntry& e : folders ? listing.folders : listing.files)
            found = found || lower(e.name) == lower(wanted);
          call.writeBool(result, found);
          if (!failure.empty()) throw CommandError(failure);
        });
  };
  exists("vantorel.ftp_fileexists", "file",
         "\"true\" when the current folder holds the file (letter case ignored).", false);
  exists("vantorel.ftp_direxists", "folder",
         "\"true\" when the current folder holds the folder (letter case ignored).", true);
}

const Family& ftpClientFamily() {
  // Built once, on the first call, as a function-local static; each FamilyContext gets a fresh
  // FtpClientState whose commands are added by addFtpClientCommands.
  static const Family family = makeFamily<FtpClientState>(
      kFamily, [](FamilyContext&) { return std::make_unique<FtpClientState>(); },
      addFtpClientCommands);
  return family;
}

}  // namespace vantorel
