// Waits that keep the events flowing, and how deep they nest.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include "bridge/errors.h"
#include "bridge/nested_wait.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;

class NestedWaits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "nested_wait_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }
};

TEST_F(NestedWaits, EndWhenDoneOrWhenTheTimeIsUp) {
  // Done at once: no events run, and the wait counts while done is asked.
  int depthSeen = -1;
  EXPECT_TRUE(waitFor(
      [&] {
        depthSeen = NestedWait::depth();
        return true;
      },
      kWaitForever));
  EXPECT_EQ(depthSeen, 1);
  EXPECT_EQ(NestedWait::depth(), 0);

  // Done through an event that runs during the wait.
  bool set = false;
  QTimer::singleShot(20, [&] { set = true; });
  EXPECT_TRUE(waitFor([&] { return set; }, 10s));

  // Never done: the time runs out, events run meanwhile.
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(5);
  EXPECT_FALSE(waitFor([] { return false; }, 100ms));
  EXPECT_GT(ticks, 0);

  ticks = 0;
  waitFor(60ms);
  EXPECT_GT(ticks, 0);
  EXPECT_EQ(NestedWait::depth(), 0);
}

// Each wait starts the next one from an event it runs, so they nest; the
// one past the limit is refused, and the others end when it is.
TEST_F(NestedWaits, NestSixteenDeep) {
  QObject context;  // drops what is still queued when the test ends
  std::string error;
  int deepest = 0;
  std::function<void()> nest = [&] {
    deepest = std::max(deepest, NestedWait::depth() + 1);
    bool started = false;
    try {
      waitFor(
          [&] {
            if (!started) QTimer::singleShot(0, &context, nest);
            started = true;
            return !error.empty();
          },
          10s);
    } catch (const CommandError& e) {
      error = e.what();
    }
  };
  nest();
  EXPECT_EQ(error, "Too many commands waiting inside each other (limit 16)");
  EXPECT_EQ(deepest, kMaxNestedWaits + 1);
  EXPECT_EQ(NestedWait::depth(), 0);
  // The limit is of waits running at once, not of waits ever made.
  EXPECT_NO_THROW(NestedWait());
}

}  // namespace
}  // namespace vantorel
