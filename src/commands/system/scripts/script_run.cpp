/*
 * Runs a script body on its own QThread while the calling thread waits with the event loop
 * turning, and a watchdog thread enforces the time and memory limits. A StopSignal is the one stop
 * channel: the watchdog, the end of the wait and RunningScripts::stopAll all call request(), which
 * sets the flag and interrupts any attached engine. runWithLimits keeps its signal registered for
 * the whole run and joins both threads before it reports a limit, a stop, an error or the result.
 */
#include "commands/system/scripts/script_run.h"

#include <unistd.h>
#include <QJSEngine>
#include <QThread>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <thread>

#include "bridge/errors.h"
#include "bridge/nested_wait.h"

namespace vantorel::scripts {
namespace {

// 32 MiB for the script thread, set before start() since a started thread's stack cannot change.
constexpr uint kScriptStackSize = 32 * 1024 * 1024;

// How often the watchdog looks at the memory.
constexpr std::chrono::milliseconds kMemoryPoll{20};

// Whole seconds read as seconds, others as milliseconds: 10000 gives "10 seconds", 1500 gives
// "1500 milliseconds".
std::string timeText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " seconds";
  return std::to_string(limit.count()) + " milliseconds";
}

}  // namespace

// The flag is set under the lock attach() takes, so an engine attached at the same moment is
// either interrupted here or sees the flag there.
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

// stopped_ stays set, so every later add() fails; remove() takes the same lock, so no signal is
// destroyed while it is being requested.
void RunningScripts::stopAll() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (StopSignal* s : signals_) s->request();
}

// statm counts pages and its second field is the resident set: 5000 pages of 4096 bytes give
// 20480000 bytes; a failed open or parse gives 0.
size_t residentMemory() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return read == 2 ? resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

std::optional<std::string> runWithLimits(RunningScripts& running, const RunLimits& limits,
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
  bool tooMuchMemory = false;
  // Baseline for the memory limit; 0 (unreadable) switches the memory check off for this run.
  const size_t memoryAtStart = residentMemory();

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
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limits.time;
    std::unique_lock lock(mutex);
    while (!done) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline) {
        timedOut = true;
        signal.request();
        return;
      }
      finished.wait_for(lock, std::min<Clock::duration>(kMemoryPoll, deadline - now));
      // The limit counts growth over the start: with 1 GB allowed and 200 MB held at start, the
      // script stops once the process holds more than 1.2 GB.
      if (!done && memoryAtStart && residentMemory() > memoryAtStart + limits.memory) {
        tooMuchMemory = true;
        signal.request();
        return;
      }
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
  // A false result means the wait ended before the script did; the stop lets the runner finish so
  // the join below returns.
  if (!waitedToTheEnd) signal.request();
  // Runner first: when it ends it sets done and notifies, which ends the watchdog's loop so its
  // join returns.
  runner->wait();
  watchdog.join();
  if (waitFailure) std::rethrow_exception(waitFailure);
  // Checked before the stop test below, because a limit also requests the stop; 1 << 30 bytes is
  // shown as 1024 MB.
  if (timedOut)
    throw CommandError("The script ran longer than " + timeText(limits.time) + " and was stopped");
  if (tooMuchMemory)
    throw CommandError("The script took more than " + std::to_string(limits.memory >> 20) +
                       " MB of memory and was stopped");
  // A stop from the wait or from stopAll() drops both the result and any error the interrupted
  // body raised.
  if (!waitedToTheEnd || signal.requested()) return std::nullopt;
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace vantorel::scripts
