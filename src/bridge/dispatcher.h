#pragma once
// The bridge entry: every FSCommand event of the movie lands here, finds its
// command row, runs it, and hands any failure to the one error trap.

#include <functional>
#include <string>

#include "bridge/bridge_state.h"
#include "bridge/command_table.h"
#include "bridge/player.h"

namespace vantorel {

class Call;

class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, Player& player, BridgeState& state);

  // The FSCommand event handler.
  void onFSCommand(const std::string& command, const std::string& arguments);

  // What Abort in the error box does; by default the process ends at once.
  void setAbortHandler(std::function<void()> handler) { abort_ = std::move(handler); }

  // The cause line of the error report for an error text, when parameter k
  // was the last one read (exposed for tests).
  std::string causeText(const std::string& errorText, const std::string& arguments,
                        const std::string* missingPiece, int k) const;

 private:
  void trap(const Call& call, const std::string& shownArguments, const std::string& error,
            const std::string* missingPiece);
  // A command of a family the package does not allow.
  void refuse(const CommandRow& row, const std::string& command, const std::string& shownArguments);
  // The error box (unless the trap flag is set) and the log line.
  void report(const std::string& command, const std::string& arguments, const std::string& cause);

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
