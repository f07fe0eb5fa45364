// The job queue: jobs run in the order posted, one at a time, off the
// calling thread; results and errors come back to the caller; a job posted
// while another is waited for (a command nested in a wait) runs after it;
// nothing runs after stop.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bridge/job_queue.h"

namespace vantorel {
namespace {

TEST(JobQueue, ResultsErrorsOrderAndNesting) {
  static int argc = 1;
  static char name[] = "job_queue_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);

  JobQueue queue;
  const auto caller = std::this_thread::get_id();
  EXPECT_NE(queue.run([] { return std::this_thread::get_id(); }), caller);
  EXPECT_EQ(queue.run([] { return 6 * 7; }), 42);
  EXPECT_THROW(queue.run([]() -> int { throw CommandError("refused"); }), CommandError);

  // A job asked for while the first is waited for runs after it, and the
  // two never overlap.
  std::vector<std::string> order;
  std::atomic<int> running{0};
  auto job = [&](const std::string& what, int ms) {
    return [&, what, ms] {
      if (running++ != 0) order.push_back("overlap");
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      order.push_back(what);
      --running;
    };
  };
  QTimer::singleShot(20, [&] { queue.run(job("nested", 0)); });
  queue.run(job("first", 200));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "nested"}));

  queue.stop();
  bool ran = false;
  EXPECT_THROW(queue.run([&] { ran = true; }), CommandError);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vantorel
