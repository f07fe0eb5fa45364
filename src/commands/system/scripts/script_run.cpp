#include "commands/system/scripts/script_run.h"

#include <QJSEngine>
#include <QThread>
#include <condition_variable>
#include <exception>
#include <thread>

#include "bridge/errors.h"
#include "bridge/nested_wait.h"

namespace vantorel::scripts {
namespace {

constexpr uint kScriptStackSize = 32 * 1024 * 1024;

}  // namespace

void StopSignal::request() {
  std::lock_guard lock(mutex_);
  requested_ = true;
  if (engine_) engine_->setInterrupted(true);
}

void StopSignal::attach(QJSEngine* engine) {
  std::lock_guard lock(mutex_);
  engine_ = engine;
  if (requested_) engine_->setInterrupted(true);
}

void StopSignal::detach() {
  std::lock_guard lock(mutex_);
  engine_ = nullptr;
}

bool RunningScripts::add(StopSignal* signal) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  signals_.insert(signal);
  return true;
}

void RunningScripts::remove(StopSignal* signal) {
  std::lock_guard lock(mutex_);
  signals_.erase(signal);
}

void RunningScripts::stopAll() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (StopSignal* s : signals_) s->request();
}

std::optional<std::string> runWithTimeLimit(RunningScripts& running,
                                            std::chrono::milliseconds limit,
                                            const std::string& timeoutMessage,
                                            const std::function<std::string(StopSignal&)>& body) {
  // Refused before the script starts when waits nest too deep already.
  if (NestedWait::depth() >= kMaxNestedWaits) throw CommandError(kTooManyWaits);
  StopSignal signal;
  if (!running.add(&signal)) return std::nullopt;
  struct Removal {
    RunningScripts& running;
    StopSignal* signal;
    ~Removal() { running.remove(signal); }
  } removal{running, &signal};

  std::atomic<bool> done{false};
  std::string result;
  std::exception_ptr failure;
  std::mutex mutex;
  std::condition_variable finished;
  bool timedOut = false;

  std::unique_ptr<QThread> runner(QThread::create([&] {
    try {
      result = body(signal);
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_all();
  }));
  // Room for deep scripts whatever the process's stack limit: the
  // interpreters bound their own use well below this.
  runner->setStackSize(kScriptStackSize);
  runner->start();
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, limit, [&] { return done.load(); })) {
      timedOut = true;
      signal.request();
    }
  });
  bool waitedToTheEnd = false;
  std::exception_ptr waitFailure;
  try {
    waitedToTheEnd = waitFor([&] { return done.load(); }, kWaitForever);
  } catch (...) {
    // Too many waits inside each other: this script must not go on alone.
    waitFailure = std::current_exception();
  }
  if (!waitedToTheEnd) signal.request();
  runner->wait();
  watchdog.join();
  if (waitFailure) std::rethrow_exception(waitFailure);
  if (timedOut) throw CommandError(timeoutMessage);
  if (!waitedToTheEnd || signal.requested()) return std::nullopt;
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace vantorel::scripts
