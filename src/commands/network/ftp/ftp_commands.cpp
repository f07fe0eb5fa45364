/*
 * Registers the "ftp" command family and runs its sessions. vantorel.ftpget hands a download to
 * the grabber Worker, which parses the address, streams bytes into an AtomicFile and reports
 * progress and a final text through the progress callback variable. The other commands build a
 * Request through target, and FtpState::perform runs it on a job thread while waitFor keeps the
 * movie going, with a message box on failure. Running jobs are kept in jobs_ under jobsMutex_, so
 * stop can cancel the grabber and every waiting session.
 */
#include "commands/network/ftp/ftp_commands.h"

#include <cctype>

#include "bridge/call.h"
#include "bridge/errors.h"
#include "bridge/message_box.h"
#include "bridge/movie_events.h"
#include "bridge/nested_wait.h"
#include "platform/files/atomic_file.h"

namespace vantorel {
namespace {

constexpr const char* kFamily = "ftp";
constexpr const char* kDone = "Done.";

void showFailure(const std::string& message) {
  showMessageBox({message, applicationTitle(), MessageIcon::None, MessageButtons::Ok});
}

// The lines of a listing joined by ","; empty lines kept, none after the last.
std::string joinedLines(const std::string& text) {
  // Example: "a\r\nb\n\nc\n" gives "a,b,,c"; the final newline ends the loop because start reaches
  // the size, so no empty field follows it.
  if (text.empty()) return {};
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (start > 0) out += ',';
    out += line;
    start = end + 1;
  }
  return out;
}

// The session of a blocking command: account, folder, passive mode.
struct Target {
  // False when the host is empty, does not parse or parses to an empty host; run then shows the
  // failure without contacting any server.
  bool valid = false;
  ftpsimple::Request request;
};

// The URL is built even for an invalid target, from a default Endpoint; valid guards its use. With
// file "" the URL names the folder itself, so the session changes there and runs its commands in
// it.
Target target(const FtpState& state, const std::string& host, const std::string& user,
              const std::string& password, const std::string& folder, const std::string& file) {
  Target t;
  ftpsimple::Endpoint endpoint;
  t.valid = !host.empty() && ftpsimple::parseEndpoint(host, endpoint) && !endpoint.host.empty();
  t.request.url = ftpsimple::ftpUrl(endpoint, ftpsimple::folderPath(folder) + file);
  t.request.user = user;
  t.request.password = password;
  t.request.passive = state.passive;
  return t;
}

// Runs the session; false (after the box) when it failed.
bool run(FtpState& state, Target& t, const char* failure) {
  // perform may throw a CommandError when too many waits are nested; that propagates past run
  // without a message box.
  if (t.valid) {
    const ftpsimple::Outcome outcome = state.perform(t.request);
    if (outcome.ok) return true;
  }
  showFailure(failure);
  return false;
}

}  // namespace

// The progress variable is replaced before the running check, so a call while a download runs
// redirects that download's reports to the new variable and starts nothing. The lambda captures
// its own copies of the strings for the worker thread.
void FtpState::grab(const std::string& url, const std::string& path, const std::string& user,
                    const std::string& password, const std::string& progressVariable) {
  progress_.set(progressVariable);
  if (grabber_.running()) return;
  grabber_.start([this, url, path, user, password](std::stop_token stop) {
    download(stop, url, path, user, password);
  });
}

// With no movie events nothing is written.
void FtpState::report(const std::string& text) {
  if (events_) events_->writeSlot(progress_, text);
}

void FtpState::download(std::stop_token stop, std::string url, std::string path, std::string user,
                        std::string password) {
  std::atomic<bool> cancel{false};
  std::stop_callback onStop(stop, [&cancel] { cancel = true; });
  // "ftp://" (any letter case), the host up to the first "/", the rest the
  // file's path on the server.
  std::string rest = url;
  if (rest.size() >= 6) {
    std::string scheme = rest.substr(0, 6);
    for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "ftp://") rest.erase(0, 6);
  }
  const size_t slash = rest.find('/');
  const std::string host = rest.substr(0, slash);
  const std::string remote = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  ftpsimple::Endpoint endpoint;
  if (host.empty() || !ftpsimple::parseEndpoint(host, endpoint) || endpoint.host.empty())
    return report("The FTP address " + url + " names no server");
  // A remote path ending in "/" names a folder, not a file.
  if (remote.empty() || remote.back() == '/')
    return report("The FTP address " + url + " names no file on the server");
  // Bytes go through file->write, and commit runs only after a successful transfer; every earlier
  // return skips it. A constructor exception is reported as its text.
  std::unique_ptr<files::AtomicFile> file;
  try {
    file = std::make_unique<files::AtomicFile>(path);
  } catch (const std::exception& e) {
    return report(e.what());
  }
  // Reset so the first progress value of this download starts from zero.
  counter_->received = 0;
  ftpsimple::Request request;
  request.url = ftpsimple::ftpUrl(endpoint, remote);
  request.user = user;
  request.password = password;
  // Downloads always use passive mode, whatever state.passive says.
  request.passive = true;
  std::string writeError;
  // A write exception becomes false, so onWrite stops the transfer, and its text is kept for the
  // report.
  request.receive = [&](std::string_view bytes) {
    try {
      file->write(bytes);
      return true;
    } catch (const std::exception& e) {
      writeError = e.what();
      return false;
    }
  };
  // Runs on the worker thread. queued.exchange(true) lets only one event be pending; that event
  // clears queued and writes the count as it is on delivery, so a hundred pieces arriving before
  // the movie runs the event yield a single write of the total. The captured shared_ptr keeps the
  // counter alive for the queued event.
  std::shared_ptr<Progress> counter = counter_;
  request.progress = [this, counter](int64_t received) {
    counter->received = received;
    if (!events_ || counter->queued.exchange(true)) return;
    events_->post([this, counter](Player& player) {
      counter->queued = false;
      progress_.write(player, std::to_string(counter->received.load()));
    });
  };
  const ftpsimple::Outcome outcome = ftpsimple::perform(request, cancel);
  if (cancel) return;  // the app is closing; the file is dropped
  if (!outcome.ok) {
    // The server's answer when it refused, else what failed on the way.
    if (!writeError.empty()) return report(writeError);
    const std::string reply = outcome.lastReply();
    // Example: a refused file reports the server's line, such as a 550 reply, while a timeout
    // reports libcurl's message.
    return report(outcome.serverRefused && !reply.empty() ? reply : outcome.error);
  }
  try {
    file->commit();
  } catch (const std::exception& e) {
    return report(e.what());
  }
  report(kDone);
}

// The nesting check throws before any thread starts. The job thread reads request by reference and
// is joined before perform returns.
ftpsimple::Outcome FtpState::perform(const ftpsimple::Request& request) {
  if (NestedWait::depth() >= kMaxNestedWaits) throw CommandError(kTooManyWaits);
  auto job = std::make_shared<Job>();
  {
    std::lock_guard lock(jobsMutex_);
    jobs_.push_back(job);
  }
  job->thread = std::jthread([job, &request] {
    job->outcome = ftpsimple::perform(request, job->cancel);
    job->done = true;
  });
  waitFor([&job] { return job->done.load(); }, kWaitForever);
  // If waitFor returns before the job is done, cancel is raised so the join ends soon after.
  if (!job->done) job->cancel = true;  // the app is quitting
  job->thread.join();
  {
    std::lock_guard lock(jobsMutex_);
    jobs_.remove(job);
  }
  return job->outcome;
}

// Stopping the grabber fires its stop token and so the download's cancel flag. Jobs are only
// flagged here, not joined.
void FtpState::stop() {
  grabber_.stop();
  std::lock_guard lock(jobsMutex_);
  // Their waiting commands see them end and join them.
  for (auto& job : jobs_) job->cancel = true;
}

// Every blocking command takes the four account parameters first, and with appends its own, so a
// command's own arguments start at index 5.
void addFtpCommands(CommandTable& table, FtpState& state) {
  using P = ParamSpec;
  using M = ParamMode;
  FtpState* s = &state;
  const std::vector<ParamSpec> account = {P{"host"}, P{"user"}, P{"password", M::Value, true},
                                          P{"folder"}};
  auto with = [&account](std::vector<ParamSpec> more) {
    std::vector<ParamSpec> all = account;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  auto add = [&table](std::string name, std::vector<ParamSpec> params, std::string summary,
                      std::function<void(Call&)> handler) {
    table.add(
        {std::move(name), kFamily, std::move(params), std::move(summary), std::move(handler)});
  };

  // Returns at once; the outcome arrives later in the progress variable.
  add("vantorel.ftpget",
      {P{"url"}, P{"local file"}, P{"user"}, P{"password", M::Value, true}, P{"progress", M::Name}},
      "Downloads ftp://host[:port]/path to the local file in the background; the progress "
      "variable receives the bytes so far, then \"Done.\" or the error text.",
      [s](Call& call) {
        const std::string url = call.value(1);
        const std::string path = call.path(2);
        const std::string user = call.value(3);
        const std::string password = call.value(4);
        const std::string progress = call.name(5);
        s->grab(url, path, user, password, progress);
      });
  // The mode applies to the blocking commands only; vantorel.ftpget always uses passive mode.
  add("vantorel.ftpsetpassive", {}, "The one-shot FTP commands use passive mode (PASV).",
      [s](Call&) { s->passive = true; });
  add("vantorel.ftpunsetpassive", {}, "The one-shot FTP commands use active mode (PORT).",
      [s](Call&) { s->passive = false; });

  // The blocking commands: host[:port], user, password, folder, then their own.
  struct Simple {
    const char* name;
    const char* summary;
    const char* command;  // the command sent with the name of parameter 5
    const char* failure;
  };
  // Both MKD entries send the same command and differ only in name and failure text.
  static const Simple kSimple[] = {
      {"vantorel.makeftpfolder", "Creates a folder on the server (MKD).", "MKD",
       "Makefolder failed, or folder Exists."},
      {"vantorel.ftpmakedir", "Creates a folder on the server (MKD).", "MKD", "Makedir failed."},
      {"vantorel.ftpremovedir", "Removes a folder on the server (RMD).", "RMD",
       "Removedir failed."},
      {"vantorel.ftpdeletefile", "Deletes a file on the server (DELE).", "DELE",
       "Delete File failed."},
  };
  for (const Simple& c : kSimple) {
    add(c.name, with({P{"name"}}),
        std::string(c.summary) + " A failure shows \"" + c.failure + "\"", [s, c](Call& call) {
          const std::string host = call.value(1);
          const std::string user = call.value(2);
          const std::string password = call.value(3);
          const std::string folder = call.value(4);
          const std::string name = call.value(5);
          Target t = target(*s, host, user, password, folder, "");
          t.request.noTransfer = true;
          // Example: folder "pub" and name "reports" connect to the URL ending "/pub/", change
          // there and send "MKD reports".
          t.request.commands = {std::string(c.command) + " " + name};
          run(*s, t, c.failure);
        });
  }
  add("vantorel.sendftpfile", with({P{"local file"}, P{"remote name"}}),
      "Uploads the local file into the folder under the remote name (STOR, replacing it). A "
      "failure shows \"Sendfile failed, or folder Exists.\"",
      [s](Call& call) {
        const std::string host = call.value(1);
        const std::string user = call.value(2);
        const std::string password = call.value(3);
        const std::string folder = call.value(4);
        const std::string local = call.path(5);
        const std::string remote = call.value(6);
        Target t = target(*s, host, user, password, folder, remote);
        t.request.uploadPath = local;
        // An empty remote name fails without connecting; the upload's target is the last segment
        // of the URL that target built.
        t.valid = t.valid && !remote.empty();
        run(*s, t, "Sendfile failed, or folder Exists.");
      });
  add("vantorel.ftprenamefile", with({P{"old name"}, P{"new name"}}),
      "Renames a file in the folder (RNFR, RNTO). A failure shows \"Rename failed.\"",
      [s](Call& call) {
        const std::string host = call.value(1);
        const std::string user = call.value(2);
        const std::string password = call.value(3);
        const std::string folder = call.value(4);
        const std::string from = call.value(5);
        const std::string to = call.value(6);
        Target t = target(*s, host, user, password, folder, "");
        t.request.noTransfer = true;
        // Sent in this order; a refusal of either fails the session and shows the box.
        t.request.commands = {"RNFR " + from, "RNTO " + to};
        run(*s, t, "Rename failed.");
      });
  add("vantorel.ftpfilesize", with({P{"file"}, P{"result", M::Name}}),
      "The size of the file in bytes (SIZE, in binary mode); \"-1\" when the server gives none. "
      "A failure shows \"Get Size failed.\" and writes \"-1\".",
      [s](Call& call) {
        const std::string host = call.value(1);
        const std::string user = call.value(2);
        const std::string password = call.value(3);
        const std::string folder = call.value(4);
        const std::string file = call.value(5);
        const std::string result = call.name(6);
        Target t = target(*s, host, user, password, folder, "");
        t.request.noTransfer = true;
        // Binary first: servers refuse SIZE in ASCII mode.
        t.request.commands = {"TYPE I", "*SIZE " + file};
        // The result is written in every case: "-1" stays when the target is invalid, the session
        // fails, or the optional SIZE is refused and replyTo finds no "213 " line.
        std::string size = "-1";
        if (t.valid) {
          const ftpsimple::Outcome outcome = s->perform(t.request);
          if (outcome.ok) {
            const std::string reply = outcome.replyTo("SIZE ");
            if (reply.starts_with("213 ")) {
              std::string digits;
              // Digits are read from index 4 onward: "213 1048576" gives "1048576".
              for (size_t i = 4;
                   i < reply.size() && std::isdigit(static_cast<unsigned char>(reply[i])); ++i)
                digits += reply[i];
              if (!digits.empty()) size = digits;
            }
          } else {
            showFailure("Get Size failed.");
          }
        } else {
          showFailure("Get Size failed.");
        }
        call.write(result, size);
      });
  add("vantorel.ftpgetfilelist", with({P{"specifier"}, P{"detailed"}, P{"result", M::Name}}),
      "Lists the folder: \"true\" the server's full lines (LIST), \"false\" the names (NLST); "
      "the lines joined by \",\". A failure shows \"Get Filelist failed.\"",
      [s](Call& call) {
        const std::string host = call.value(1);
        const std::string user = call.value(2);
        const std::string password = call.value(3);
        const std::string folder = call.value(4);
        const std::string specifier = call.value(5);
        const std::string detailed = call.value(6);
        const std::string result = call.name(7);
        Target t = target(*s, host, user, password, folder, "");
        std::string text;
        // With any other value of detailed, the session only logs in and changes folder, and
        // success writes an empty result.
        if (detailed == "true" || detailed == "false") {
          const std::string verb = detailed == "true" ? "LIST" : "NLST";
          // Example: specifier "*.txt" with detailed "true" sends "LIST *.txt".
          t.request.listCommand = specifier.empty() ? verb : verb + " " + specifier;
          t.request.receive = [&text](std::string_view bytes) {
            text.append(bytes);
            return true;
          };
        } else {
          t.request.noTransfer = true;
        }
        const bool ok = run(*s, t, "Get Filelist failed.");
        // A failure writes an empty result after the box.
        call.write(result, ok ? joinedLines(text) : std::string());
      });
}

// Built once. Without movie events the state gets a null pointer, and report and progress posting
// then do nothing.
const Family& ftpFamily() {
  static const Family family = makeFamily<FtpState>(
      kFamily,
      [](FamilyContext& ctx) {
        return std::make_unique<FtpState>(ctx.hasEvents() ? &ctx.events() : nullptr);
      },
      addFtpCommands);
  return family;
}

}  // namespace vantorel
