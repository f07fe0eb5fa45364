#pragma once
// A background thread owned by a family's state. Its work gets a stop token
// and must return soon after a stop is asked (check it between pieces of
// work; block only with time-outs). stop() asks and joins; the destructor
// does too, so a state that is destroyed never leaves a thread running.

#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

namespace vantorel {

class Worker {
 public:
  Worker() = default;
  ~Worker() { stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts the work; a worker still running is stopped first.
  void start(std::function<void(std::stop_token)> work) {
    stop();
    running_ = true;
    thread_ = std::jthread([this, work = std::move(work)](std::stop_token token) {
      work(token);
      running_ = false;
    });
  }
  void stop() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    running_ = false;
  }
  bool running() const { return running_; }

 private:
  std::atomic<bool> running_{false};
  std::jthread thread_;
};

}  // namespace vantorel
