#pragma once
// One-shot FTP commands: each names the server and account itself,
// connects, acts and disconnects. "vantorel.ftpget" downloads in the
// background with progress in a movie variable; the others wait (the movie
// playing on) and report failure in a message box.

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/callbacks.h"
#include "bridge/command_table.h"
#include "bridge/family.h"
#include "bridge/worker.h"
#include "commands/network/ftp/curl_ftp.h"

namespace vantorel {

class MovieEvents;

class FtpState : public FamilyState {
 public:
  explicit FtpState(MovieEvents* events) : events_(events) {}
  ~FtpState() override { stop(); }

  // "IdFTP1.Passive": PASV data connections instead of PORT.
  bool passive = false;

  // "JvFtpGrabber1": starts the background download unless one runs.
  void grab(const std::string& url, const std::string& path, const std::string& user,
            const std::string& password, const std::string& progressVariable);
  bool grabbing() const { return grabber_.running(); }

  // Runs one session on a worker thread and waits for it, the movie playing
  // on meanwhile.
  ftpsimple::Outcome perform(const ftpsimple::Request& request);

  void stop() override;

 private:
  struct Job {
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    ftpsimple::Outcome outcome;
    std::jthread thread;
  };
  void download(std::stop_token stop, std::string url, std::string path, std::string user,
                std::string password);
  void report(const std::string& text);

  MovieEvents* events_;
  CallbackVariable progress_;
  Worker grabber_;
  // Progress waiting for the movie: one event at a time carries the count
  // as it is when delivered, so a fast transfer cannot flood the movie.
  struct Progress {
    std::atomic<int64_t> received{0};
    std::atomic<bool> queued{false};
  };
  std::shared_ptr<Progress> counter_ = std::make_shared<Progress>();
  std::mutex jobsMutex_;
  std::list<std::shared_ptr<Job>> jobs_;
};

void addFtpCommands(CommandTable& table, FtpState& state);
const Family& ftpFamily();

}  // namespace vantorel
