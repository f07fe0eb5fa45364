/*
 * Provides the movie's HTTP commands, which download through four engines: a single background
 * grabber, any number of resuming downloads, a client that blocks the command while the movie
 * plays on, and numbered download slots. Each engine runs http::fetch on a Worker thread with its
 * own Receiver. The receiver's begin and data callbacks return false to refuse a response, and
 * keep the reason for why(). Progress reaches movie variables through MovieEvents::writeSlot, or
 * through the shared SlotTexts for slots. HttpState::stop stops every worker, so the state they
 * capture by reference must outlive them.
 */
#include "commands/network/http/http_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "bridge/call.h"
#include "bridge/convert.h"
#include "bridge/errors.h"
#include "bridge/fields.h"
#include "bridge/log.h"
#include "bridge/movie_events.h"
#include "bridge/nested_wait.h"
#include "commands/network/http/http_texts.h"
#include "platform/files/atomic_file.h"
#include "platform/process/process_control.h"

namespace vantorel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFamily = "http";
// Each engine sends its own User-Agent; download slots instead build theirs from the window
// caption in vantorel.http_open.
constexpr const char* kGrabberAgent = "TJvHttpGrabber Component";
constexpr const char* kResumeAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Win32)";
constexpr const char* kClientAgent = "Mozilla/3.0 (compatible; )";
// Progress of the resuming download and the blocking client reaches the
// movie at most this often (and once more at the end), so a fast transfer
// cannot flood the movie's events.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Uses steady_clock, so changes to the wall clock cannot distort the time left or the speed;
// duration_cast rounds down, so 1.9 ms counts as 1.
int64_t millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The asynchronous engines have no error event: what went wrong is noted in
// the command log only.
void note(const std::string& url, const std::string& why) {
  if (log::commandsEnabled()) log::command("http: " + oneLine(url) + ": " + oneLine(why));
}

// Refused takes the receiver's own reason, because fetch only learns that a callback returned
// false; Failed carries fetch's error text.
std::string outcomeText(const http::Outcome& o, const std::string& refusal) {
  switch (o.kind) {
    case http::Outcome::Done:
      return "done";
    case http::Outcome::Stopped:
      return "stopped";
    case http::Outcome::Refused:
      return refusal;
    case http::Outcome::Failed:
      return o.error;
  }
  // Reached only for a kind outside the enumerators.
  return o.error;
}

// ---- grabber ------------------------------------------------------------

class GrabberReceiver : public http::Receiver {
 public:
  GrabberReceiver(HttpState& state, std::string path) : state_(state), path_(std::move(path)) {}

  bool begin(const http::Response& r) override {
    // Only statuses from 400 up are refused here, with the status line as the reason; other
    // statuses go on to the length check.
    if (r.status >= 400) return refuse(r.statusLine);
    // Without a length there is no percentage: nothing is downloaded.
    if (r.contentLength < 0) return refuse("the response gives no Content-Length");
    total_ = r.contentLength;
    try {
      // The file is created only after the headers pass, so a refused response opens no file.
      file_ = std::make_unique<files::AtomicFile>(path_);
    } catch (const std::exception& e) {
      return refuse(e.what());
    }
    return true;
  }
  bool data(std::string_view bytes) override {
    try {
      file_->write(bytes);
    } catch (const std::exception& e) {
      return refuse(e.what());
    }
    position_ += int64_t(bytes.size());
    // An event goes out only when the percentage text changes, so many small chunks that leave the
    // text unchanged send nothing.
    const std::string percent = http::percentText(position_, total_);
    if (percent != last_ && state_.events) state_.events->writeSlot(state_.progress, percent);
    last_ = percent;
    return true;
  }
  // The body is whole: the file appears under its name.
  void finish() {
    // Guards a Done outcome reached with no file opened, so the commit still leaves a file under
    // the name.
    if (!file_) file_ = std::make_unique<files::AtomicFile>(path_);  // an empty body
    file_->commit();
  }
  const std::string& why() const { return why_; }

 private:
  // Returning false tells fetch to stop; outcomeText later reports the stored reason for a Refused
  // outcome.
  bool refuse(std::string why) {
    why_ = std::move(why);
    return false;
  }
  HttpState& state_;
  std::string path_;
  std::unique_ptr<files::AtomicFile> file_;
  int64_t total_ = 0, position_ = 0;
  std::string last_, why_;
};

// The worker captures the request and path by copy, and the state by reference; HttpState::stop
// stops the grabber before the state goes.
void grab(HttpState& state, const std::string& url, const std::string& path) {
  http::Request request;
  request.url = url;
  request.agent = kGrabberAgent;
  request.http10 = true;
  request.noCache = true;
  state.grabber.start([&state, request, path](std::stop_token stop) {
    GrabberReceiver receiver(state, path);
    const http::Outcome outcome = http::fetch(request, receiver, stop);
    // The file is committed only on Done; a commit that throws is noted like any other failure.
    if (outcome.kind == http::Outcome::Done) {
      try {
        receiver.finish();
        return;
      } catch (const std::exception& e) {
        note(request.url, e.what());
        return;
      }
    }
    note(request.url, outcomeText(outcome, receiver.why()));
  });
}

// ---- resuming download --------------------------------------------------

class ResumeReceiver : public http::Receiver {
 public:
  // Appends to or rewrites a plain FILE*, and reports received, total, remaining time and speed
  // through four movie variables.
  ResumeReceiver(HttpState& state, std::string path, int64_t offset, char separator)
      : state_(state), path_(std::move(path)), offset_(offset), separator_(separator) {}
  ~ResumeReceiver() override {
    if (file_) std::fclose(file_);
  }

  bool begin(const http::Response& r) override {
    if (r.status >= 400) return refuse(r.statusLine);
    // Appended only to the very byte asked for; any other answer carries the
    // whole resource, which replaces the file.
    const bool resumed = offset_ > 0 && r.status == 206 && r.rangeStart == offset_;
    if (!resumed && r.status == 206) return refuse("the server sent another range");
    base_ = resumed ? offset_ : 0;
    // An unknown length (negative) becomes 0, so the reported total is then just the base.
    total_ = std::max<int64_t>(r.contentLength, 0);
    file_ = std::fopen(path_.c_str(), resumed ? "ab" : "wb");
    if (!file_) return refuse("Cannot create file " + path_);
    return true;
  }
  bool data(std::string_view bytes) override {
    // The clock starts at the first byte, so connection time does not lower the speed.
    if (received_ == 0) start_ = Clock::now();
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
      return refuse("Cannot write file " + path_);
    received_ += int64_t(bytes.size());
    // The first chunk is always reported, then at most one report every 100 ms. With chunks at 0,
    // 40, 90 and 130 ms, reports go out at 0 and 130.
    if (received_ == int64_t(bytes.size()) || Clock::now() - lastReport_ >= kProgressInterval) {
      const int64_t ms = millisecondsSince(start_);
      report(http::remainingText(total_, received_, ms),
             http::speedText(received_, ms, separator_));
    }
    return true;
  }
  // The last report, once data no longer arrives.
  bool finish() {
    // fclose's result shows whether buffered bytes reached the file; the report with empty texts
    // that follows marks the end.
    const bool written = std::fclose(file_) == 0;
    file_ = nullptr;
    report("", "");
    return written;
  }
  // True between a successful begin and finish, which is when a file is open.
  bool begun() const { return file_ != nullptr; }
  const std::string& why() const { return why_; }

 private:
  // Received and total include the base, so a resumed file counts from its start. With base 5000,
  // 200 received and a length of 1000, the variables get "5200" and "6000".
  void report(std::string remaining, std::string speed) {
    // The time is taken even without events, so the 100 ms spacing holds either way.
    lastReport_ = Clock::now();
    if (!state_.events) return;
    MovieEvents& e = *state_.events;
    e.writeSlot(state_.receivedVariable, std::to_string(base_ + received_));
    e.writeSlot(state_.totalVariable, std::to_string(base_ + total_));
    e.writeSlot(state_.remainingVariable, std::move(remaining));
    e.writeSlot(state_.speedVariable, std::move(speed));
  }
  bool refuse(std::string why) {
    why_ = std::move(why);
    return false;
  }
  HttpState& state_;
  std::string path_;
  int64_t offset_;
  char separator_;
  FILE* file_ = nullptr;
  int64_t base_ = 0, total_ = 0, received_ = 0;
  Clock::time_point start_, lastReport_;
  std::string why_;
};

void resume(HttpState& state, http::Request request, const std::string& path) {
  // The size of an existing, non-empty regular file becomes the range start; a missing or empty
  // file leaves the request without a range.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    request.from = info.st_size;
  // Finished workers are dropped before a new one is added, so the list holds only transfers that
  // may still run; several can run at once.
  std::erase_if(state.resuming, [](const std::unique_ptr<Worker>& w) { return !w->running(); });
  auto& worker = *state.resuming.emplace_back(std::make_unique<Worker>());
  // The decimal separator is read on the calling thread and handed to the worker for the speed
  // text.
  const char separator = localeSeparators().decimal;
  worker.start([&state, request, path, separator](std::stop_token stop) {
    // A transfer cut short keeps what it wrote, for the next call to go on from.
    ResumeReceiver receiver(state, path, request.from, separator);
    const http::Outcome outcome = http::fetch(request, receiver, stop);
    // The file is closed only if begin opened it; a transfer that never began counts as written.
    const bool written = !receiver.begun() || receiver.finish();
    if (outcome.kind != http::Outcome::Done)
      note(request.url, outcomeText(outcome, receiver.why()));
    else if (!written)
      note(request.url, "Cannot write file " + path);
  });
}

// ---- download slots -----------------------------------------------------

class SlotReceiver : public http::Receiver {
 public:
  // A non-null body selects memory mode; otherwise the body goes to an AtomicFile. Progress goes
  // into the shared SlotTexts under the slot index.
  SlotReceiver(std::shared_ptr<SlotTexts> texts, int slot, std::string path,
               std::shared_ptr<std::string> body)
      : texts_(std::move(texts)), slot_(slot), path_(std::move(path)), body_(std::move(body)) {}

  bool begin(const http::Response& r) override {
    if (r.status >= 400) return refuse(r.statusLine);
    total_ = std::max<int64_t>(r.contentLength, 0);
    // In memory mode no file is ever created, and the stored file name goes unused.
    if (body_) return true;
    try {
      file_ = std::make_unique<files::AtomicFile>(path_);
    } catch (const std::exception& e) {
      return refuse(e.what());
    }
    return true;
  }
  bool data(std::string_view bytes) override {
    if (body_) {
      body_->append(bytes);
    } else {
      try {
        file_->write(bytes);
      } catch (const std::exception& e) {
        return refuse(e.what());
      }
    }
    received_ += int64_t(bytes.size());
    // Every chunk updates the slot's text, which vantorel.http_progress reads.
    texts_->set(slot_, http::slotText(received_, total_));
    return true;
  }
  void finish() {
    if (body_) return;
    if (!file_) file_ = std::make_unique<files::AtomicFile>(path_);
    file_->commit();
  }
  const std::string& why() const { return why_; }

 private:
  bool refuse(std::string why) {
    why_ = std::move(why);
    return false;
  }
  std::shared_ptr<SlotTexts> texts_;
  int slot_;
  std::string path_;
  std::shared_ptr<std::string> body_;
  std::unique_ptr<files::AtomicFile> file_;
  int64_t total_ = 0, received_ = 0;
  std::string why_;
};

// Accepts 0 to kDownloadSlots - 1; anything else, such as -1, throws the CommandError.
int slotIndex(int64_t index) {
  if (index < 0 || index >= kDownloadSlots)
    throw CommandError("There is no download slot " + std::to_string(index) + " (slots 0 to 10)");
  return int(index);
}

// A slot must first be filled by vantorel.http_open; an index inside the range can still be empty.
SlotDownload& openSlot(HttpState& state, int index) {
  if (!state.downloadSlots[size_t(index)])
    throw CommandError("The download slot " + std::to_string(index) + " is not open");
  return *state.downloadSlots[size_t(index)];
}

void slotGet(Call& call, HttpState& state, bool toMemory) {
  const int64_t index = call.integer(1);
  const std::string url = call.value(2);
  const std::string user = call.value(3);
  const std::string password = call.value(4);
  // In memory mode the fifth parameter is kept as a plain value, not resolved as a path.
  const std::string path = toMemory ? call.value(5) : call.path(5);
  const int i = slotIndex(index);
  SlotDownload& slot = openSlot(state, i);
  // All parameters are read and checked first, so bad input still throws; a running slot then
  // ignores the call and keeps its stored URL and credentials.
  if (slot.worker.running()) return;
  slot.url = url;
  slot.user = user;
  slot.password = password;
  slot.fileName = path;
  http::Request request;
  request.url = url;
  request.agent = slot.agent;
  request.http10 = true;
  request.noCache = true;
  request.user = user;
  request.password = password;
  request.systemProxy = true;
  // Each start gets a new string, so an earlier transfer keeps writing into its own.
  slot.body = toMemory ? std::make_shared<std::string>() : nullptr;
  slot.worker.start(
      [texts = state.slotTexts, i, request, path, body = slot.body](std::stop_token stop) {
        SlotReceiver receiver(texts, i, path, body);
        const http::Outcome outcome = http::fetch(request, receiver, stop);
        try {
          // On Done, finish commits the file, or does nothing in memory mode; an exception from
          // the commit is noted instead of the outcome.
          if (outcome.kind == http::Outcome::Done) return receiver.finish();
        } catch (const std::exception& e) {
          return note(request.url, e.what());
        }
        note(request.url, outcomeText(outcome, receiver.why()));
      });
}

}  // namespace

// ---- blocking client ----------------------------------------------------

struct BlockingDownload {
  // Shared by the waiting command and the worker; the atomic done flag is what the command's wait
  // polls.
  Worker worker;
  std::atomic<bool> done{false};
  // Created on the command thread before the worker starts; HttpState::stop may abandon and reset
  // it while the command still waits.
  std::unique_ptr<files::AtomicFile> file;
  // Read by the command once the worker has ended.
  http::Outcome outcome;
  bool succeeded = false;
  std::string why;
};

namespace {

class BlockingReceiver : public http::Receiver {
 public:
  BlockingReceiver(HttpState& state, BlockingDownload& download)
      : state_(state), download_(download) {}

  bool begin(const http::Response& r) override {
    // began_ lets finish skip every report when no response arrived.
    began_ = true;
    // An error page is read (and counted) but never written.
    ok_ = r.status >= 200 && r.status < 300;
    return true;
  }
  bool data(std::string_view bytes) override {
    if (ok_) {
      try {
        download_.file->write(bytes);
      } catch (const std::exception& e) {
        download_.why = e.what();
        return false;
      }
    }
    // Error-page bytes are counted too, so the progress variable shows bytes read, not bytes
    // written.
    count_ += int64_t(bytes.size());
    // lastReport_ starts at construction, so the first count goes out only after 100 ms.
    if (Clock::now() - lastReport_ >= kProgressInterval) report();
    return true;
  }
  // The end of the read, however it ended: the last count, then "OK".
  void finish() {
    if (!began_ || !state_.events) return;
    // reported_ starts at -1, so even an empty body gets one "0" before "OK".
    if (reported_ != count_) report();
    state_.events->writeSlot(state_.progress, "OK");
  }

 private:
  void report() {
    lastReport_ = Clock::now();
    reported_ = count_;
    if (state_.events) state_.events->writeSlot(state_.progress, std::to_string(count_));
  }
  HttpState& state_;
  BlockingDownload& download_;
  bool began_ = false, ok_ = false;
  int64_t count_ = 0, reported_ = -1;
  Clock::time_point lastReport_ = Clock::now();
};

http::Request clientRequest(HttpState& state, std::string url, std::string user,
                            std::string password) {
  http::Request request;
  request.url = std::move(url);
  request.agent = kClientAgent;
  request.headers = {"Accept: text/html, */*"};
  request.user = std::move(user);
  request.password = std::move(password);
  const ProxySettings& p = state.proxy;
  if (!p.server.empty()) {
    // Port 0 means the server name alone; server "host" with port 8080 becomes "host:8080".
    request.proxy = p.port > 0 ? p.server + ":" + std::to_string(p.port) : p.server;
    request.proxyUser = p.user;
    request.proxyPassword = p.password;
    request.proxyBasicAtOnce = p.basicAuthentication;
  }
  // The client keeps the cookies servers set, from its first request on.
  if (!state.cookies) state.cookies = std::make_shared<http::CookieJar>();
  request.cookies = state.cookies;
  return request;
}

// Downloads while the movie plays on; returns when the file is written.
void blockingGet(HttpState& state, const http::Request& request, const std::string& path) {
  auto download = std::make_shared<BlockingDownload>();
  try {
    // A file that cannot be created throws before the state records anything.
    download->file = std::make_unique<files::AtomicFile>(path);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  state.blocking.push_back(download);
  // Runs on every exit, thrown or not: it stops the worker and removes the download from
  // state.blocking.
  struct Forget {
    HttpState& state;
    std::shared_ptr<BlockingDownload> download;
    ~Forget() {
      download->worker.stop();
      std::erase(state.blocking, download);
    }
  } forget{state, download};
  BlockingDownload* d = download.get();
  // The worker uses the raw pointer d; the guard above stops the worker before this function's
  // reference goes.
  d->worker.start([&state, d, request](std::stop_token stop) {
    BlockingReceiver receiver(state, *d);
    d->outcome = http::fetch(request, receiver, stop);
    receiver.finish();
    d->done = true;
  });
  // A nested wait: the movie goes on playing until the worker sets done.
  waitFor([d] { return d->done.load(); }, kWaitForever);
  d->worker.stop();  // when the app is quitting, the transfer ends here
  // The last progress and "OK" reach the movie before the command returns.
  if (state.events) state.events->deliverPending();
  const http::Outcome& o = d->outcome;
  switch (o.kind) {
    case http::Outcome::Stopped:
      throw CommandError("The download of " + request.url + " was stopped");
    case http::Outcome::Refused:
      throw CommandError(d->why);
    case http::Outcome::Failed:
      throw CommandError(o.error);
    case http::Outcome::Done:
      break;
  }
  // A Done outcome can still carry a non-2xx status; that body was counted but never written, and
  // the status line becomes the error.
  if (o.response.status < 200 || o.response.status >= 300)
    throw CommandError(o.response.statusLine);
  // HttpState::stop resets the file while the command waits, so a missing file means the transfer
  // was stopped.
  if (!d->file) throw CommandError("The download of " + request.url + " was stopped");
  try {
    d->file->commit();
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
}

}  // namespace

// The blocking downloads' files are abandoned and released, so their partial bodies are never
// committed. Workers kept in replaced, whose slots were refilled, are stopped as well.
void HttpState::stop() {
  grabber.stop();
  for (auto& w : resuming) w->stop();
  for (auto& d : blocking) {
    d->worker.stop();
    if (d->file) d->file->abandon();
    d->file.reset();
  }
  for (auto& s : downloadSlots)
    if (s) s->worker.stop();
  for (auto& s : replaced) s->worker.stop();
}

void addHttpCommands(CommandTable& table, HttpState& state) {
  using P = ParamSpec;
  using M = ParamMode;
  table.add({"vantorel.httpget",
             kFamily,
             {P{"url"}, P{"file"}, P{"progressVariable", M::Name}},
             "Downloads the URL into the file in the background (HTTP/1.0; the response must "
             "give its length); the progress variable gets the percentage \"0\" to \"100\". "
             "Ignored while an earlier download of this kind runs.",
             [&state](Call& call) {
               const std::string url = call.value(1);
               const std::string path = call.path(2);
               const std::string variable = call.name(3);
               // URL, file and progress variable are recorded even when the call is then ignored
               // because a grab is running.
               state.grabberUrl = url;
               state.grabberFile = path;
               state.progress.set(variable);
               if (state.grabber.running()) return;
               grab(state, url, path);
             }});
  table.add({"vantorel.httpget_adv",
             kFamily,
             {P{"url"}, P{"user"}, P{"password", M::Value, true}, P{"file"},
              P{"receivedVariable", M::Name}, P{"remainingVariable", M::Name},
              P{"speedVariable", M::Name}, P{"totalVariable", M::Name}},
             "Downloads the URL into the file in the background, going on from the end of a "
             "file already there when the server allows; the four variables get the bytes "
             "received, the time left, the speed (\"<n> kb/sec\") and the total.",
             [&state](Call& call) {
               http::Request request;
               request.url = call.value(1);
               request.user = call.value(2);
               request.password = call.value(3);
               const std::string path = call.path(4);
               const std::string received = call.name(5);
               const std::string remaining = call.name(6);
               const std::string speed = call.name(7);
               const std::string total = call.name(8);
               // The names live in the shared state, and each report reads them, so every running
               // resuming download reports to the latest names.
               state.receivedVariable.set(received);
               state.remainingVariable.set(remaining);
               state.speedVariable.set(speed);
               state.totalVariable.set(total);
               request.agent = kResumeAgent;
               request.headers = {"Content-Type: application/x-www-form-urlencoded"};
               request.noCache = true;
               request.systemProxy = true;
               resume(state, std::move(request), path);
             }});
  table.add({"vantorel.httpget_adv2",
             kFamily,
             {P{"url"}, P{"user"}, P{"password", M::Value, true}, P{"file"},
              P{"progressVariable", M::Name}},
             "Downloads the URL into the file and returns when it is written; the movie plays "
             "on meanwhile. The progress variable gets the byte count, then \"OK\".",
             [&state](Call& call) {
               const std::string url = call.value(1);
               const std::string user = call.value(2);
               const std::string password = call.value(3);
               const std::string path = call.path(4);
               const std::string variable = call.name(5);
               // The grabber uses this same progress variable.
               state.progress.set(variable);
               blockingGet(state, clientRequest(state, url, user, password), path);
             }});
  table.add(
      {"vantorel.http2_setproxy",
       kFamily,
       {P{"basicAuthentication"}, P{"server"}, P{"port"}, P{"user"}, P{"password", M::Value, true}},
       "Sets the proxy of \"vantorel.httpget_adv2\" and \"vantorel.http2_proxyget\": "
       "\"1\" sends the credentials at once, \"0\" only when asked; an empty server means "
       "no proxy.",
       [&state](Call& call) {
         const std::string basic = call.value(1);
         // Any value other than "1" or "0" leaves the setting unchanged.
         if (basic == "1") state.proxy.basicAuthentication = true;
         if (basic == "0") state.proxy.basicAuthentication = false;
         state.proxy.server = call.value(2);
         const int64_t port = call.integer(3);
         if (port < 0 || port > 65535)
           throw CommandError("The port " + std::to_string(port) + " is not between 0 and 65535");
         state.proxy.port = int(port);
         state.proxy.user = call.value(4);
         state.proxy.password = call.value(5);
       }});
  table.add({"vantorel.http2_proxyget",
             kFamily,
             {P{"host"}, P{"url"}, P{"file"}, P{"progressVariable", M::Name}},
             "As \"vantorel.httpget_adv2\"; a URL that names no host is fetched from the host.",
             [&state](Call& call) {
               const std::string host = call.value(1);
               const std::string url = call.value(2);
               const std::string path = call.path(3);
               const std::string variable = call.name(4);
               state.progress.set(variable);
               // http::addressOn joins the host and the URL; this variant sends no credentials.
               blockingGet(state, clientRequest(state, http::addressOn(host, url), "", ""), path);
             }});
  table.add({"vantorel.geturl",
             kFamily,
             {P{"address"}},
             "Opens the address with the desktop's handler, normally the web browser.",
             [](Call& call) {
               const std::string address = call.value(1);
               if (address.empty()) return;
               try {
                 // Runs xdg-open with the address as its only argument; no shell is involved.
                 process::spawn(process::SpawnRequest{"xdg-open", {"xdg-open", address}, "", 0});
               } catch (const std::system_error&) {
                 // The outcome is not examined: there is no one to tell.
               }
             }});
  table.add({"vantorel.http_open",
             kFamily,
             {P{"slot"}, P{"resultVariable", M::Name}},
             "Puts a new download object into the slot (0 to 10); the result is \"true\".",
             [&state](Call& call) {
               const int64_t index = call.integer(1);
               const std::string result = call.name(2);
               const int i = slotIndex(index);
               auto slot = std::make_shared<SlotDownload>();
               // Without a caption reader, the agent is " HTTPget" with an empty caption in front.
               slot->agent = (state.caption ? state.caption() : std::string()) + " HTTPget";
               // Replaced objects whose transfer has ended are released before the list may grow.
               std::erase_if(state.replaced, [](const auto& s) { return !s->worker.running(); });
               // A transfer of the object replaced runs to its end.
               if (auto& old = state.downloadSlots[size_t(i)]; old && old->worker.running())
                 state.replaced.push_back(old);
               state.downloadSlots[size_t(i)] = std::move(slot);
               call.writeBool(result, state.downloadSlots[size_t(i)] != nullptr);
             }});
  table.add({"vantorel.http_getfile",
             kFamily,
             {P{"slot"}, P{"url"}, P{"user"}, P{"password", M::Value, true}, P{"file"}},
             "Starts the slot's download of the URL into the file (HTTP/1.0) in the "
             "background; nothing new starts while the slot downloads.",
             [&state](Call& call) { slotGet(call, state, false); }});
  table.add({"vantorel.http_getstr",
             kFamily,
             {P{"slot"}, P{"url"}, P{"user"}, P{"password", M::Value, true}, P{"file"}},
             "As \"vantorel.http_getfile\", but the body is kept in memory and the file name "
             "is only stored.",
             [&state](Call& call) { slotGet(call, state, true); }});
  table.add({"vantorel.http_abort",
             kFamily,
             {P{"slot"}},
             "Stops the slot's download; a file being downloaded is not written.",
             [&state](Call& call) {
               const int i = slotIndex(call.integer(1));
               // The slot stays open, so it can start another download afterwards.
               openSlot(state, i).worker.stop();
             }});
  table.add({"vantorel.http_progress",
             kFamily,
             {P{"slot"}, P{"resultVariable", M::Name}},
             "After 100 ms, the slot's progress \"<received>,<total>\" (total 0 when the "
             "response gave no length; \"\" before any).",
             [&state](Call& call) {
               const int64_t index = call.integer(1);
               const std::string result = call.name(2);
               const int i = slotIndex(index);
               // A nested wait, so the movie plays on during the 100 ms.
               waitFor(std::chrono::milliseconds(100));
               call.write(result, state.slotTexts->get(i));
             }});
  table.add({"vantorel.http_close",
             kFamily,
             {P{"slot"}},
             "Stops the slot's download and empties the slot.",
             [&state](Call& call) {
               const int i = slotIndex(call.integer(1));
               openSlot(state, i).worker.stop();
               // The worker is stopped before the slot is emptied; a later get needs a new
               // vantorel.http_open.
               state.downloadSlots[size_t(i)].reset();
             }});
}

const Family& httpFamily() {
  // Built once, on the first call. Events are passed only when the context has them, and the
  // caption reader only when a WindowTitle is registered.
  static const Family family = makeFamily<HttpState>(
      "http",
      [](FamilyContext& ctx) {
        const WindowTitle* title = ctx.find<WindowTitle>();
        return std::make_unique<HttpState>(ctx.hasEvents() ? &ctx.events() : nullptr,
                                           title ? title->read : nullptr);
      },
      addHttpCommands);
  return family;
}

}  // namespace vantorel
