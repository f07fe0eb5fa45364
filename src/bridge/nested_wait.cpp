#include "bridge/nested_wait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "bridge/errors.h"

namespace vantorel {
namespace {

// Waits happen on the UI thread only.
int waiting = 0;

// How often done() is asked when no event wakes the loop.
constexpr int kPollMilliseconds = 5;

}  // namespace

static_assert(kMaxNestedWaits == 16, "kTooManyWaits names the limit");

NestedWait::NestedWait() {
  if (waiting >= kMaxNestedWaits) throw CommandError(kTooManyWaits);
  ++waiting;
}

NestedWait::~NestedWait() {
  --waiting;
}

int NestedWait::depth() {
  return waiting;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  NestedWait wait;
  if (done()) return true;
  const QDeadlineTimer deadline = timeout < std::chrono::milliseconds::zero()
                                      ? QDeadlineTimer(QDeadlineTimer::Forever)
                                      : QDeadlineTimer(timeout);
  if (!QCoreApplication::instance()) {
    // No event loop to run: only the time passes.
    while (!deadline.hasExpired()) {
      QThread::msleep(1);
      if (done()) return true;
    }
    return done();
  }
  QEventLoop loop;
  bool answer = false;
  auto check = [&] {
    answer = done();
    if (answer || deadline.hasExpired()) loop.quit();
  };
  // Asked when the events of a batch have run, and by a timer for changes
  // no event announces.
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop, check);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, check);
  poll.start(kPollMilliseconds);
  loop.exec();
  return answer;
}

void waitFor(std::chrono::milliseconds duration) {
  waitFor([] { return false; }, duration);
}

}  // namespace vantorel
