#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bridge/command_table.h"
#include "bridge/family.h"

namespace vantorel {

// What the system information commands keep for the host.
struct InfoState : FamilyState {
  // The program's arguments after its own path, as the host received them;
  // when the host leaves this unset, /proc/self/cmdline is read.
  std::optional<std::vector<std::string>> arguments;
};

// System information commands: clock, screen, processor, memory, network,
// disk serial, version, display modes, windows, mouse, command line and
// environment.
void addInfoCommands(CommandTable& table, InfoState& state);
// The family: takes the StartArguments when the app provides them.
const Family& infoFamily();

// Helpers the commands use, exposed for the host and for tests.
// The display modes as the movie sees them: "WxH:colours" entries sorted as
// text, joined by ",".
std::string displayModeList();
// ";title,id" for each visible, titled top-level window, topmost first.
std::string windowListText();
// The current time in the locale's long time format, without a time zone.
std::string localLongTime();

}  // namespace vantorel
