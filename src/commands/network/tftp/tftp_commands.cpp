/*
 * Registers the TFTP commands on one shared TftpState. The setting commands write its fields.
 * sendfile and getfile copy those fields into a ClientJob, hand it to the state's client worker
 * and wait until the job reports done, while busy refuses a second transfer. The worker updates
 * the state's progress atomic, which tftp_getprogress reads while the wait lets other events run.
 * The file server commands drive state.server, and tftp_buffer passes its clamped size to the
 * server directly.
 */
#include "commands/network/tftp/tftp_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "bridge/call.h"
#include "bridge/convert.h"
#include "bridge/errors.h"
#include "bridge/fields.h"
#include "bridge/log.h"
#include "bridge/nested_wait.h"
#include "commands/network/tftp/tftp_client.h"

namespace vantorel {
namespace {

constexpr const char* kFamily = "tftp";

// Hands lenientInteger the current locale's decimal and thousands separators; every numeric
// parameter of this family is parsed through it.
int64_t lenient(const std::string& text) {
  const Separators s = localeSeparators();
  return lenientInteger(text, s.decimal, s.thousands);
}

// The digits of the text form the port; the empty text is the default.
int portOf(const std::string& text, int missing, int lowest) {
  // The empty test comes before parsing, so only an empty parameter takes the default. The client
  // passes lowest 1 and the file server passes 0.
  if (text.empty()) return missing;
  const int64_t port = lenient(text);
  // The range is checked on the 64-bit value before narrowing to int, so "70000" is refused rather
  // than truncated, while "8069" gives 8069.
  if (port < lowest || port > 65535)
    throw CommandError("The port " + std::to_string(port) + " is not between " +
                       std::to_string(lowest) + " and 65535");
  return int(port);
}

// "vantorel.sendfile" and "vantorel.getfile": the transfer runs on the
// family's worker while the command waits with the window's events
// flowing, so the movie plays on, polls the progress, or aborts.
void transfer(Call& call, TftpState& state, bool sending) {
  const std::string host = call.value(1);
  const std::string portText = call.value(2);
  // The local file is parameter 3 of a send and parameter 4 of a fetch.
  const std::string third = sending ? call.path(3) : call.value(3);
  const std::string fourth = sending ? call.value(4) : call.path(4);
  // References into third and fourth, so the rest of the function can name the files by role
  // whichever command ran.
  const std::string& localPath = sending ? third : fourth;
  const std::string& remoteName = sending ? fourth : third;
  // The port is checked before the busy test and before any file is opened, so a bad port leaves a
  // running transfer and the disk untouched.
  const int port = portOf(portText, 69, 1);
  if (state.busy) throw CommandError("A TFTP transfer is running already");

  // The worker's lambda holds its own copy of this pointer, so the job outlives this frame even
  // when the wait ends by exception.
  auto job = std::make_shared<tftp::ClientJob>();
  std::unique_ptr<files::AtomicFile> file;
  int fd = -1;
  int64_t size = 0;
  if (sending) {
    fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Only a regular file is sent: a folder opens but fails S_ISREG, and any opened descriptor is
    // closed before the error.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      throw CommandError("Cannot open file " + localPath);
    }
    // This is the size tftp_getfilesize reports; a fetch leaves it at 0.
    size = st.st_size;
  } else {
    try {
      // The AtomicFile is made before the worker starts, so a local path that cannot be created
      // fails the command before any packet is sent.
      file = std::make_unique<files::AtomicFile>(localPath);
    } catch (const std::exception& e) {
      throw CommandError(e.what());
    }
  }
  // Declared after the open so that every later throw or return, including those after the wait,
  // closes the sent file. For a fetch fd stays -1 and nothing is closed.
  struct CloseFd {
    int fd;
    ~CloseFd() {
      if (fd >= 0) ::close(fd);
    }
  } closeFd{fd};

  job->sending = sending;
  job->host = host;
  job->port = port;
  job->remoteName = remoteName;
  job->netascii = state.netascii;
  job->blockSize = state.requestedBlockSize;
  job->timeoutMs = state.timeoutMs;
  job->localFd = fd;
  job->file = file.get();
  job->progress = &state.progress;
  job->cancel = &state.cancel;
  // The counters are reset before the worker starts, so polling commands run during the wait do
  // not see the previous transfer's numbers.
  state.size = size;
  state.progress = 0;
  // Cleared here because tftp_abort or an earlier interrupted wait may have left cancel set.
  state.cancel = false;
  if (log::commandsEnabled())
    log::command(std::string("tftp: ") + (sending ? "send " : "get ") + oneLine(localPath) +
                 (sending ? " to " : " from ") + oneLine(host) + ":" + std::to_string(port) + " " +
                 oneLine(remoteName));
  // Set just before the worker starts; every path out of the wait below clears it again.
  state.busy = true;
  state.client.start([job](std::stop_token stop) { tftp::runClient(*job, stop); });
  bool finished = false;
  try {
    // waitFor returns true once done is set and false when the app is closing. An exception from
    // the wait cancels and stops the worker and clears busy before it is rethrown.
    finished = waitFor([&job] { return job->done.load(); }, kWaitForever);
  } catch (...) {
    state.cancel = true;
    state.client.stop();
    state.busy = false;
    throw;
  }
  if (!finished) {
    // The app is closing: the transfer ends with it, the file dropped.
    state.cancel = true;
    state.client.stop();
  }
  state.busy = false;
  // The worker's own error is reported before the abort message, so a transfer that failed for a
  // reason keeps that reason.
  if (!job->error.empty()) throw CommandError(job->error);
  if (!finished) throw CommandError("The TFTP transfer was aborted");
  // Only a fetch has a file. It is committed only after the worker ended without an error, so the
  // local file appears whole or not at all.
  if (file) {
    try {
      file->commit();
    } catch (const std::exception& e) {
      throw CommandError(e.what());
    }
  }
}

}  // namespace

// Every lambda captures state by reference, so the state must outlive the table's use of these
// commands.
void addTftpCommands(CommandTable& table, TftpState& state) {
  using P = ParamSpec;
  table.add({"vantorel.sendfile",
             kFamily,
             {P{"host"}, P{"port"}, P{"local file"}, P{"remote file"}},
             "Sends the local file to a TFTP server (empty port: 69) under the remote name; "
             "waits for the end while the movie plays on.",
             [&state](Call& call) { transfer(call, state, true); }});
  table.add({"vantorel.getfile",
             kFamily,
             {P{"host"}, P{"port"}, P{"remote file"}, P{"local file"}},
             "Fetches the remote file from a TFTP server (empty port: 69) into the local file, "
             "which appears whole or not at all; waits for the end while the movie plays on.",
             [&state](Call& call) { transfer(call, state, false); }});
  table.add({"vantorel.tftp_getfilesize",
             kFamily,
             {P{"result", ParamMode::Name}},
             "The size announced by the latest transfer: the local file's for a send, 0 for a "
             "fetch.",
             [&state](Call& call) {
               const std::string result = call.name(1);
               call.write(result, std::to_string(state.size.load()));
             }});
  table.add({"vantorel.tftp_getprogress",
             kFamily,
             {P{"result", ParamMode::Name}},
             "Bytes moved so far by the latest transfer.",
             [&state](Call& call) {
               const std::string result = call.name(1);
               call.write(result, std::to_string(state.progress.load()));
             }});
  table.add({"vantorel.tftp_buffer",
             kFamily,
             {P{"bytes"}},
             "The buffer size of the client and the file server (lenient number): the file "
             "server grants block sizes up to it less 4.",
             [&state](Call& call) {
               // The 4 is the DATA header, so the smallest buffer still allows the smallest block.
               // For example, 1432 lets the server grant blocks up to 1428, and 5 becomes 12.
               const int64_t bytes =
                   std::clamp<int64_t>(lenient(call.value(1)), tftp::kMinBlockSize + 4, 65535);
               // Stored in the state and also passed to the server, which reads it when each new
               // request arrives.
               state.bufferSize = int(bytes);
               state.server.setBufferSize(int(bytes));
             }});
  table.add({"vantorel.tftp_timeout",
             kFamily,
             {P{"milliseconds"}},
             "How long the client waits for each reply (lenient number; 4000 at start).",
             [&state](Call& call) {
               // Clamped to 1 ms through one hour, so 0 or a negative value still leaves a
               // positive timeout.
               state.timeoutMs = int(std::clamp<int64_t>(lenient(call.value(1)), 1, 3600000));
             }});
  table.add({"vantorel.tftp_blocksize",
             kFamily,
             {P{"bytes"}},
             "The block size the client asks of the server (lenient number; 1500 at start).",
             [&state](Call& call) {
               // Only bounded here, to 0 through 1 << 20; the value is copied into each later
               // job's blockSize.
               state.requestedBlockSize =
                   int(std::clamp<int64_t>(lenient(call.value(1)), 0, 1 << 20));
             }});
  table.add({"vantorel.tftp_transfermode",
             kFamily,
             {P{"mode"}},
             "\"Octet\" or \"Ascii\" (netascii); other texts change nothing.",
             [&state](Call& call) {
               const std::string mode = call.value(1);
               // The match is exact and case-sensitive, so "octet" or "ASCII" leave the mode as it
               // was.
               if (mode == "Octet") state.netascii = false;
               if (mode == "Ascii") state.netascii = true;
             }});
  table.add({"vantorel.tftp_abort",
             kFamily,
             {},
             "Ends a running TFTP transfer (it fails) and stops the TFTP file server.",
             [&state](Call&) { state.abort(); }});
  table.add({"vantorel.startfileserver",
             kFamily,
             {P{"port"}},
             "Starts the TFTP file server on the port (empty: 69; all interfaces), serving the "
             "current folder: names that are absolute or lead out of it are refused. Does "
             "nothing while the server runs.",
             [&state](Call& call) {
               // Lowest 0 rather than 1: binding port 0 lets the system choose a free port.
               const int port = portOf(call.value(1), 69, 0);
               std::error_code ec;
               // Read once at start; the server opens this folder then, so later changes of the
               // current folder do not move what it serves.
               const std::string folder = std::filesystem::current_path(ec).string();
               if (ec) throw CommandError("Cannot read the current folder: " + ec.message());
               state.server.start(port, folder);
             }});
  table.add({"vantorel.stopfileserver",
             kFamily,
             {},
             "Stops the TFTP file server; transfers running end and files being written are "
             "dropped.",
             [&state](Call&) { state.server.stop(); }});
}

const Family& tftpFamily() {
  // A function-local static built on the first call. Each TftpState made by its factory takes the
  // listen address from the context, or the empty text (every interface) when none is set.
  static const Family family = makeFamily<TftpState>(
      "tftp",
      [](FamilyContext& ctx) {
        const ListenAddress* listen = ctx.find<ListenAddress>();
        return std::make_unique<TftpState>(listen ? listen->address : std::string());
      },
      addTftpCommands);
  return family;
}

}  // namespace vantorel
