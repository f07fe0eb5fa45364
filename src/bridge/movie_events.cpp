/*
 * Carries work for the player from any thread to the UI thread, where queued Qt calls deliver it
 * one event each. Core holds the queue behind a mutex and lives in a shared_ptr, so a delivery
 * still queued after MovieEvents is destroyed finds it gone through its weak_ptr and does nothing.
 * call() pairs an event with an Answer the worker blocks on until the event runs or close() drops
 * it; after close, pushes are refused and their answers set to false.
 */
#include "bridge/movie_events.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "bridge/callbacks.h"
#include "bridge/dispatcher.h"
#include "bridge/fields.h"
#include "bridge/log.h"

namespace vantorel {

namespace {

// The answer a worker waits for in call().
struct Answer {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool ran = false;

  // Called once per event: by deliverOne after running it, or by push or close when it is dropped.
  void set(bool ranTask) {
    std::lock_guard lock(mutex);
    done = true;
    ran = ranTask;
    changed.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return done; });
    return ran;
  }
};

struct Event {
  std::function<void(Player&)> run;
  std::shared_ptr<Answer> answer;  // set for call()
};

// Without an application object there is no other UI thread, so any caller counts as on it.
bool onUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

}  // namespace

struct MovieEvents::Core : std::enable_shared_from_this<MovieEvents::Core> {
  explicit Core(Player& p) : player(p) {}

  Player& player;
  mutable std::mutex mutex;
  std::deque<Event> queue;
  bool closed = false;

  void push(Event event) {
    {
      std::lock_guard lock(mutex);
      if (closed) {
        if (event.answer) event.answer->set(false);
        return;
      }
      queue.push_back(std::move(event));
    }
    schedule();
  }

  // One delivery per queued call, so a delivery that waits (a box opened by
  // the movie's reaction) lets the events behind it through its own loop.
  void schedule() {
    QCoreApplication* app = QCoreApplication::instance();
    // Nothing is scheduled without an application; queued events then wait for deliverPending.
    if (!app) return;
    std::weak_ptr<Core> weak = shared_from_this();
    QMetaObject::invokeMethod(
        app,
        [weak] {
          if (auto core = weak.lock()) core->deliverOne();
        },
        Qt::QueuedConnection);
  }

  bool deliverOne() {
    Event event;
    {
      std::lock_guard lock(mutex);
      // A delivery whose event an earlier one or deliverPending already took finds the queue empty
      // and does nothing.
      if (closed || queue.empty()) return false;
      event = std::move(queue.front());
      queue.pop_front();
    }
    try {
      // Run outside the lock, so the task may post again or, while waiting, let later events be
      // delivered nested.
      event.run(player);
    } catch (const std::exception& e) {
      // Events are not commands: a failure goes to the application's report.
      if (log::commandsEnabled()) log::command("event failed: " + oneLine(e.what()));
      reportApplicationError(e.what());
    }
    // Set after the catch: a call() whose task threw still answers true, since it ran.
    if (event.answer) event.answer->set(true);
    return true;
  }

  void close() {
    std::deque<Event> dropped;
    {
      std::lock_guard lock(mutex);
      closed = true;
      dropped.swap(queue);
    }
    if (!dropped.empty() && log::commandsEnabled())
      log::command("events closed: " + std::to_string(dropped.size()) + " not delivered");
    for (Event& e : dropped)
      if (e.answer) e.answer->set(false);
  }
};

MovieEvents::MovieEvents(Player& player) : core_(std::make_shared<Core>(player)) {}

MovieEvents::~MovieEvents() {
  core_->close();
}

void MovieEvents::setVariable(std::string name, std::string value) {
  post([name = std::move(name), value = std::move(value)](Player& player) {
    writeVariable(player, name, value);
  });
}

void MovieEvents::writeSlot(const CallbackVariable& slot, std::string value) {
  // The slot is held by reference and must outlive the delivery; its name is read at delivery.
  post([&slot, value = std::move(value)](Player& player) {
    writeVariable(player, slot.name(), value);
  });
}

void MovieEvents::setPairs(std::vector<std::pair<std::string, std::string>> pairs) {
  post([pairs = std::move(pairs)](Player& player) {
    for (const auto& [name, value] : pairs) writeVariable(player, name, value);
  });
}

void MovieEvents::gotoLabel(std::string target, std::string label) {
  post([target = std::move(target), label = std::move(label)](Player& player) {
    if (log::commandsEnabled()) log::command("goto " + oneLine(target) + " " + oneLine(label));
    // Not caught: a failed jump on the main timeline goes to deliverOne's report.
    if (target == "/" || target.empty()) {
      player.gotoLabel("/", label);
      return;
    }
    try {
      player.gotoLabel(target, label);
    } catch (const std::exception& e) {
      // The clip (or its label) went away while the event was on its way.
      if (log::commandsEnabled())
        log::command("event dropped: no label " + oneLine(label) + " in " + oneLine(target));
    }
  });
}

void MovieEvents::jumpSlot(const CallbackLabel& slot) {
  post([&slot](Player& player) {
    if (log::commandsEnabled()) log::command("goto / " + oneLine(slot.label()));
    player.gotoLabel("/", slot.label());
  });
}

void MovieEvents::post(std::function<void(Player&)> task) {
  core_->push(Event{std::move(task), nullptr});
}

bool MovieEvents::call(std::function<void(Player&)> task) {
  // Runs inline, ahead of anything still queued; waiting for a queued delivery here would block
  // the loop that delivers it.
  if (onUiThread()) {
    if (closed()) return false;
    task(core_->player);
    return true;
  }
  auto answer = std::make_shared<Answer>();
  core_->push(Event{std::move(task), answer});
  return answer->wait();
}

void MovieEvents::close() {
  core_->close();
}

bool MovieEvents::closed() const {
  std::lock_guard lock(core_->mutex);
  return core_->closed;
}

size_t MovieEvents::pending() const {
  std::lock_guard lock(core_->mutex);
  return core_->queue.size();
}

void MovieEvents::deliverPending() {
  // Events posted by the delivered tasks are delivered in the same loop, until the queue is empty
  // or closed.
  while (core_->deliverOne()) {
  }
}

}  // namespace vantorel
