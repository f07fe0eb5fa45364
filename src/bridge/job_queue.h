#pragma once
// One background thread that runs a family's blocking work (network
// dialogues, database calls) one job after another, in the order posted,
// while the command that posted a job waits for it with the window's events
// turning: the movie plays on, and a command run meanwhile queues its own
// job behind the running one instead of touching the same connection at
// the same time.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "bridge/errors.h"
#include "bridge/nested_wait.h"

namespace vantorel {

class JobQueue {
 public:
  JobQueue() = default;
  ~JobQueue() { stop(); }
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Runs `job` on the queue's thread and waits for it (a wait of
  // nested_wait.h); returns its result or throws what it threw. Throws
  // CommandError when the queue is stopped or the app closes first.
  template <typename F>
  auto run(F job) -> decltype(job()) {
    using Result = decltype(job());
    if (NestedWait::depth() >= kMaxNestedWaits) throw CommandError(kTooManyWaits);
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
    std::future<Result> done = task->get_future();
    {
      std::lock_guard lock(mutex_);
      if (stopped_) throw CommandError("The application is closing");
      jobs_.push_back([task] { (*task)(); });
      if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
    }
    ready_.notify_one();
    const bool finished = waitFor(
        [&done] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        kWaitForever);
    if (!finished) throw CommandError("The application is closing");
    return done.get();
  }

  // Drops the jobs not started, asks `interrupt` (when set) to cut the
  // running one short, and joins the thread. Nothing runs afterwards.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      jobs_.clear();
    }
    if (!thread_.joinable()) return;
    thread_.request_stop();
    ready_.notify_all();
    if (interrupt) interrupt();
    thread_.join();
  }

  // Called from stop(), on the stopping thread, while a job may be running.
  std::function<void()> interrupt;

 private:
  void loop(std::stop_token stop) {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stop.stop_requested() || !jobs_.empty(); });
        if (stop.stop_requested()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopped_ = false;
  std::jthread thread_;
};

}  // namespace vantorel
