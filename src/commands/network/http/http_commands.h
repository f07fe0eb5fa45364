#pragma once
// HTTP downloads by four engines, each with its own progress and completion:
// the grabber (percent into one variable), the resuming download (four
// variables: bytes, remaining time, speed, total), the blocking client
// (byte count then "OK"; waits with the movie playing on) and eleven
// download slots polled by index. Also opens addresses in the user's browser.

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/callbacks.h"
#include "bridge/command_table.h"
#include "bridge/family.h"
#include "bridge/worker.h"
#include "commands/network/http/http_fetch.h"

namespace vantorel {

class MovieEvents;

inline constexpr int kDownloadSlots = 11;

// The slots' progress texts, written by their transfers' threads.
class SlotTexts {
 public:
  void set(int slot, std::string text) {
    std::lock_guard lock(mutex_);
    texts_[size_t(slot)] = std::move(text);
  }
  std::string get(int slot) const {
    std::lock_guard lock(mutex_);
    return texts_[size_t(slot)];
  }

 private:
  mutable std::mutex mutex_;
  std::array<std::string, kDownloadSlots> texts_;
};

// One download slot's object.
struct SlotDownload {
  std::string agent;
  std::string url, user, password, fileName;
  // The body of the last download to memory (held, as nothing asks for it).
  std::shared_ptr<std::string> body;
  Worker worker;
};

// The blocking client's proxy settings, kept for the life of the app.
struct ProxySettings {
  bool basicAuthentication = false;
  std::string server;
  int port = 0;
  std::string user, password;
};

// One blocking download, waited for by its command.
struct BlockingDownload;

class HttpState : public FamilyState {
 public:
  HttpState(MovieEvents* events, std::function<std::string()> caption)
      : events(events), caption(std::move(caption)) {}
  ~HttpState() override { stop(); }
  void stop() override;

  MovieEvents* events;
  std::function<std::string()> caption;

  // The grabber's and the blocking client's progress variable.
  CallbackVariable progress;
  Worker grabber;
  std::string grabberUrl, grabberFile;

  // The resuming downloads' four variables, and those still running.
  CallbackVariable receivedVariable, remainingVariable, speedVariable, totalVariable;
  std::vector<std::unique_ptr<Worker>> resuming;

  ProxySettings proxy;
  std::shared_ptr<http::CookieJar> cookies;
  std::vector<std::shared_ptr<BlockingDownload>> blocking;

  std::array<std::shared_ptr<SlotDownload>, kDownloadSlots> downloadSlots;
  // Objects replaced by a later open, their transfers left to end.
  std::vector<std::shared_ptr<SlotDownload>> replaced;
  std::shared_ptr<SlotTexts> slotTexts = std::make_shared<SlotTexts>();
};

void addHttpCommands(CommandTable& table, HttpState& state);
const Family& httpFamily();

}  // namespace vantorel
