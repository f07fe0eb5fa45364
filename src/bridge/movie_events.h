#pragma once
// The one path by which results and events of background work reach the
// movie. Any thread may post; everything posted reaches the movie on the UI
// thread, one event at a time and in the order it was posted, from the event
// loop: between frames, or while an action waits inside a command (a box, a
// transfer), never in the middle of an action's own code. A family never
// calls the player from a worker thread; it posts here.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/player.h"

namespace vantorel {

class CallbackVariable;
class CallbackLabel;

class MovieEvents {
 public:
  // Created on the UI thread, beside the player it delivers to.
  explicit MovieEvents(Player& player);
  ~MovieEvents();
  MovieEvents(const MovieEvents&) = delete;
  MovieEvents& operator=(const MovieEvents&) = delete;

  // SetVariable(name, value).
  void setVariable(std::string name, std::string value);
  // SetVariable into the name the slot holds when the event is delivered, so
  // a later start of the same kind of work takes the events that follow.
  void writeSlot(const CallbackVariable& slot, std::string value);
  // Name and value pairs from outside, one SetVariable each, in order.
  void setPairs(std::vector<std::pair<std::string, std::string>> pairs);
  // TGotoLabel(target, label); "/" is the main timeline. A jump into a clip
  // that is gone by then is dropped (and logged).
  void gotoLabel(std::string target, std::string label);
  // The jump to the label a callback label holds when the event is delivered.
  void jumpSlot(const CallbackLabel& slot);
  // Anything else a family does with the player, run as one event.
  void post(std::function<void(Player&)> task);
  // From a worker thread that must wait for the movie's answer: runs `task`
  // as one event and waits for it. False when the events were closed first
  // (the app is closing); then `task` did not run. On the UI thread it runs
  // the task at once.
  bool call(std::function<void(Player&)> task);

  // Stops delivery for good: pending events are dropped, later posts are
  // ignored, workers waiting in call() are released. The app closes the
  // events before it stops the families' work.
  void close();
  bool closed() const;
  // Events posted and not yet delivered.
  size_t pending() const;
  // Delivers what is pending, on the UI thread (for a UI thread without an
  // event loop; with one, delivery happens by itself).
  void deliverPending();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace vantorel
