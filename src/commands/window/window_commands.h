#pragma once

#include "bridge/bridge_state.h"
#include "bridge/command_table.h"
#include "commands/window/window_host.h"

namespace vantorel {

// Window and movie commands.
void addWindowCommands(CommandTable& table, WindowHost& host);

}  // namespace vantorel
