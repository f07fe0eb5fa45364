#pragma once
// Runs one command row through the parameter grammar, without the error
// trap: answers the error text, "" when the command succeeded.

#include <string>

#include "bridge/bridge_state.h"
#include "bridge/call.h"
#include "bridge/command_table.h"

namespace vantorel::testing {

inline std::string runCommand(const CommandTable& table, Player& player, BridgeState& bridge,
                              const std::string& command, const std::string& args) {
  const CommandRow* row = table.find(command);
  if (!row) return "no such command " + command;
  try {
    Call call(player, bridge, command, args);
    row->handler(call);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace vantorel::testing
