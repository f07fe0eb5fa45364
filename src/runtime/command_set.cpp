#include "runtime/command_set.h"

#include "commands/window/window_commands.h"

namespace vantorel {

void addAllCommands(CommandTable& table, WindowHost& host, FamilyStates& states) {
  (void)states;
  addWindowCommands(table, host);
}

namespace {

class DetachedHost : public WindowHost {
 public:
  ExitState& exitState() override { return exit_; }
  void requestClose() override {}

 private:
  ExitState exit_;
};

}  // namespace

CommandTable referenceTable() {
  static DetachedHost host;
  static FamilyStates states;
  CommandTable table;
  addAllCommands(table, host, states);
  return table;
}

}  // namespace vantorel
