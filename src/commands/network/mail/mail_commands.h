#pragma once
// Mail: through the user's own mail program (xdg-email), straight to each
// recipient domain's mail exchangers (MX lookup, retries), or through a
// given SMTP server. Sends run one after another on a thread of their own
// while the command waits with the movie playing on; a send asked for while
// another runs waits its turn.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "bridge/command_table.h"
#include "bridge/family.h"
#include "bridge/job_queue.h"

namespace vantorel {

class MovieEvents;

class MailState : public FamilyState {
 public:
  explicit MailState(MovieEvents* events) : events(events) {}
  ~MailState() override { stop(); }

  MovieEvents* events;  // may be null (the reference table)
  JobQueue sends;
  std::atomic<bool> stopping{false};

  // Waits on a send's thread; false when the app is closing.
  bool pause(std::chrono::milliseconds duration);

  void stop() override;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
};

void addMailCommands(CommandTable& table, MailState& state);
const Family& mailFamily();

}  // namespace vantorel
