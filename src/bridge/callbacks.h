#pragma once
// How background events reach the movie: a variable write, a label jump on
// the main timeline, state the movie polls later through a command, or name
// and value pairs that come from outside. Worker threads never touch the
// player; they hand each event to the UI thread first.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/player.h"

namespace vantorel {

// A variable name stored by the command that started some work. Starting the
// same kind of work again replaces it; an empty slot writes to the empty name.
class CallbackVariable {
 public:
  void set(std::string name) { name_ = std::move(name); }
  const std::string& name() const { return name_; }
  // SetVariable on the UI thread; a failure goes to the application's report.
  void write(Player& player, const std::string& text) const;

 private:
  std::string name_;
};

// A frame label to send the main timeline "/" to.
class CallbackLabel {
 public:
  void set(std::string label) { label_ = std::move(label); }
  const std::string& label() const { return label_; }
  void jump(Player& player) const;

 private:
  std::string label_;
};

// Values an event stores for a later command to report.
template <typename T>
class PolledState {
 public:
  void store(T value) { value_ = std::move(value); }
  const T& value() const { return value_; }

 private:
  T value_{};
};

// Label jump for a menu item: its caption without the first "&".
std::string labelFromCaption(const std::string& caption);
void jumpToLabel(Player& player, const std::string& label);

// Each pair written with its own SetVariable, in order.
void writePairs(Player& player, const std::vector<std::pair<std::string, std::string>>& pairs);

// Runs `task` on the UI thread later (from any thread).
void postToUi(std::function<void()> task);
// Runs `task` on the UI thread and waits for it; on the UI thread it runs at once.
void runOnUi(std::function<void()> task);

}  // namespace vantorel
