#pragma once
// Commands that wait (dialogs, message boxes, transfers, fades, explicit
// waits) keep the window's events flowing while they wait: the movie plays
// on, and further FSCommand events run nested inside the waiting command.
// Every such wait is counted here, on the UI thread; past kMaxNestedWaits
// waiting inside each other, a new wait fails with a CommandError.

#include <chrono>
#include <functional>

namespace vantorel {

inline constexpr int kMaxNestedWaits = 16;
// The error of a wait refused for being too deep.
inline constexpr const char* kTooManyWaits =
    "Too many commands waiting inside each other (limit 16)";

// Counts one wait for as long as it lives. Construct it before running a
// nested event loop of one's own (QDialog::exec and the like).
class NestedWait {
 public:
  // Throws CommandError(kTooManyWaits) when kMaxNestedWaits waits
  // are running already; nothing is counted then.
  NestedWait();
  ~NestedWait();
  NestedWait(const NestedWait&) = delete;
  NestedWait& operator=(const NestedWait&) = delete;

  // The waits running now.
  static int depth();
};

// A timeout meaning "no time limit".
inline constexpr std::chrono::milliseconds kWaitForever{-1};

// Counts one wait (may throw as NestedWait does) and runs the window's
// events until done() answers true, the timeout passes or the application
// is told to quit. done() is asked first, after every batch of events and
// at least every few milliseconds; it must not throw. Returns done()'s last
// answer.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Counts one wait and runs the window's events for the given time (or until
// the application is told to quit).
void waitFor(std::chrono::milliseconds duration);

}  // namespace vantorel
