#pragma once
// Script and cipher commands: a function of a JavaScript program (Qt's
// engine) or of a VBScript program (our own interpreter), each run in a
// fresh engine on a thread of its own under a 10-second limit while the
// movie plays on; and the pass-phrase cipher for texts and files.

#include "bridge/command_table.h"
#include "bridge/family.h"
#include "commands/system/scripts/script_run.h"

namespace vantorel {

struct ScriptsState : FamilyState {
  // What one script may take before it is stopped: 10 seconds, 1 GB.
  scripts::RunLimits limits;
  scripts::RunningScripts running;
  void stop() override { running.stopAll(); }
};

void addScriptsCommands(CommandTable& table, ScriptsState& state);
const Family& scriptsFamily();

}  // namespace vantorel
