#pragma once
// Every command family's rows, built into one table. The host window owns
// the family states; `--list-commands` and the reference build the same
// table without a window.

#include "bridge/command_table.h"
#include "commands/system/files/file_commands.h"
#include "commands/system/info/info_commands.h"
#include "commands/system/process/process_commands.h"
#include "commands/system/registry/registry_commands.h"
#include "commands/system/text/text_commands.h"
#include "commands/window/dialogs.h"
#include "commands/window/menus.h"
#include "commands/window/window_commands.h"
#include "commands/window/window_host.h"

namespace vantorel {

struct FamilyStates {
  WindowCommandState window;
  MenuState menus;
  DialogState dialogs;
  FilesState files;
  TextState text;
  InfoState info;
  ProcessState process;
  RegistryState registry;
};

void addAllCommands(CommandTable& table, WindowHost& host, FamilyStates& states);

// The table as the reference sees it: rows only, handlers never run.
CommandTable referenceTable();

}  // namespace vantorel
