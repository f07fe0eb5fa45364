#pragma once
// The bridge entry: every FSCommand event of the movie lands here, finds its
// command row, runs it, and hands any failure to the one error trap.

#include <functional>
#include <string>

#include "bridge/bridge_state.h"
#include "bridge/command_table.h"
#include "bridge/player.h"

namespace vantorel {

class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, Player& player, BridgeState& state);

  // The FSCommand event handler.
  void onFSCommand(const std::string& command, const std::string& arguments);

  // What Abort in the error box does; by default the process ends at once.
  void setAbortHandler(std::function<void()> handler) { abort_ = std::move(handler); }

  // The cause line of the error report for an error text (exposed for tests).
  std::string causeText(const std::string& errorText, const std::string& arguments,
                        const std::string* missingPiece) const;

 private:
  void trap(const std::string& command, const std::string& arguments, const std::string& error,
            const std::string* missingPiece);

  const CommandTable& table_;
  Player& player_;
  BridgeState& state_;
  std::function<void()> abort_;
};

// Errors outside FSCommand events (start-up, component events, timers): the
// application's own report, a box with the error text.
void reportApplicationError(const std::string& text);

std::string lowerAscii(std::string text);

}  // namespace vantorel
