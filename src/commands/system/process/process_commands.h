#pragma once

#include <string>

#include "bridge/command_table.h"
#include "bridge/family.h"
#include "platform/process/process_control.h"
#include "platform/x11/window_hints.h"

namespace vantorel {

// The start-up properties "vantorel.exec_adv" sets; they keep their values
// from one call to the next.
struct ExecAdvProperties {
  using Show = x11::WindowHints::Show;
  enum class Priority { Idle, Normal, High, RealTime };

  std::string title;
  int64_t left = 0, top = 0, width = 0, height = 0;
  Show show = Show::Normal;
  std::string applicationName;
  std::string commandLine;
  std::string currentDirectory;
  Priority priority = Priority::Normal;
};

// What the process commands keep for the host.
struct ProcessState : FamilyState {
  ExecAdvProperties properties;
  // The last advanced start; invalid before the first and after a failed one.
  process::Child last;
  bool started = false;
};

// Process commands: open through the desktop, start with full control, end
// the last started process or any process by id, the executable's folder.
void addProcessCommands(CommandTable& table, ProcessState& state);
const Family& processFamily();

// The nice value standing in for a Windows priority class.
int niceValue(ExecAdvProperties::Priority priority);

}  // namespace vantorel
