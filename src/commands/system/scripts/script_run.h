#pragma once
// A script runs on a thread of its own while the UI thread keeps the event
// loop turning (the movie plays on and may call further commands), under a
// time limit kept by a watchdog thread, so that a waiting command nested
// inside this one cannot hold the limit off.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

class QJSEngine;

namespace vantorel::scripts {

// How a running script is told to stop: a flag the interpreter polls, and
// for a JavaScript engine its own interruption, which may be set from any
// thread.
class StopSignal {
 public:
  void request();
  bool requested() const { return requested_.load(std::memory_order_relaxed); }
  const std::atomic<bool>& flag() const { return requested_; }
  // The engine that runs the script now; an engine attached after the
  // request is interrupted at once. Detach before the engine goes.
  void attach(QJSEngine* engine);
  void detach();

 private:
  std::atomic<bool> requested_{false};
  std::mutex mutex_;
  QJSEngine* engine_ = nullptr;
};

// The scripts running now, so that the app can stop them as it closes.
class RunningScripts {
 public:
  bool add(StopSignal* signal);  // false once stopAll() ran
  void remove(StopSignal* signal);
  void stopAll();

 private:
  std::mutex mutex_;
  std::set<StopSignal*> signals_;
  bool stopped_ = false;
};

// What a run may take: time, and memory beyond what the process held when
// it began (the engines have no heap limit of their own).
struct RunLimits {
  std::chrono::milliseconds time{10000};
  size_t memory = size_t(1) << 30;
};

// Runs `body` on a thread of its own and waits for it with the event loop
// turning (a counted wait). Past a limit the script is stopped and a
// CommandError saying which raised; errors the body throws are raised
// here. Returns nothing when the app quits (or is closing) before the
// script ends: the script is stopped and no result is written.
std::optional<std::string> runWithLimits(RunningScripts& running, const RunLimits& limits,
                                         const std::function<std::string(StopSignal&)>& body);

// The process's resident memory in bytes (0 when it cannot be read).
size_t residentMemory();

}  // namespace vantorel::scripts
