#pragma once
// Script and cipher commands: a function of a JavaScript program (Qt's
// engine) or of a VBScript program (our own interpreter), each run in a
// fresh engine on a thread of its own under a 10-second limit while the
// movie plays on; and the pass-phrase cipher for texts and files.

#include <chrono>

#include "bridge/command_table.h"
#include "bridge/family.h"
#include "commands/system/scripts/script_run.h"

namespace vantorel {

struct ScriptsState : FamilyState {
  // How long one script may run before it is stopped.
  std::chrono::milliseconds timeLimit{10000};
  scripts::RunningScripts running;
  void stop() override { running.stopAll(); }
};

void addScriptsCommands(CommandTable& table, ScriptsState& state);
const Family& scriptsFamily();

}  // namespace vantorel
