#pragma once
// A small family that works in the background, written the way every
// long-running family is (docs/families.md walks through it):
// "vantorel.example_countdown" counts down on a worker thread, reports each
// step into a callback variable, writes the steps to a file that appears
// whole at the end, and jumps to a label when it is done.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bridge/call.h"
#include "bridge/callbacks.h"
#include "bridge/convert.h"
#include "bridge/errors.h"
#include "bridge/family.h"
#include "bridge/movie_events.h"
#include "bridge/worker.h"
#include "platform/files/atomic_file.h"

namespace vantorel::example {

struct CountdownState : FamilyState {
  explicit CountdownState(MovieEvents& e) : events(e) {}

  MovieEvents& events;
  CallbackVariable progress;  // the newest start's variable takes the steps
  CallbackLabel done;
  Worker worker;

  // The app is closing: the count ends where it is and its file is dropped.
  void stop() override { worker.stop(); }
};

inline void countdown(Call& call, CountdownState& state) {
  // Read every parameter first, then act.
  const int64_t from = call.integer(1);
  const std::string variable = call.name(2);
  const std::string path = call.path(3);
  const std::string label = call.value(4);
  if (from < 0 || from > 100000) throw CommandError("The count must be 0 to 100000");
  // Opened here, on the UI thread, so a bad path fails the command itself.
  auto file = std::make_shared<files::AtomicFile>(path);

  state.worker.stop();  // a new start replaces the running count
  state.progress.set(variable);
  state.done.set(label);
  state.worker.start([&state, from, file](std::stop_token stop) {
    for (int64_t n = from; n >= 0; --n) {
      if (stop.stop_requested()) return;  // the file is removed with `file`
      file->write(std::to_string(n) + "\n");
      // Never the player from here: the event reaches the movie later, on
      // the UI thread.
      state.events.writeSlot(state.progress, std::to_string(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    try {
      file->commit();
      state.events.jumpSlot(state.done);
    } catch (const std::exception& e) {
      state.events.writeSlot(state.progress, e.what());
    }
  });
}

inline void addCountdownCommands(CommandTable& table, CountdownState& state) {
  table.add({"vantorel.example_countdown",
             "countdown",
             {{"from"}, {"progress", ParamMode::Name}, {"file"}, {"label"}},
             "Counts down from a number in the background; each step goes into the progress "
             "variable, the steps into the file, and the movie jumps to the label at the end.",
             [&state](Call& call) { countdown(call, state); }});
}

inline const Family& countdownFamily() {
  static const Family family = makeFamily<CountdownState>(
      "countdown",
      [](FamilyContext& ctx) { return std::make_unique<CountdownState>(ctx.events()); },
      addCountdownCommands);
  return family;
}

}  // namespace vantorel::example
