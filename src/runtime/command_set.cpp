#include "runtime/command_set.h"

namespace vantorel {

void addAllCommands(CommandTable& table, WindowHost& host, FamilyStates& states) {
  addWindowCommands(table, host, states.window);
  addMenuCommands(table, states.menus);
  addDialogCommands(table, states.dialogs);
  addFileCommands(table, states.files);
  addTextCommands(table, states.text);
  addInfoCommands(table, states.info);
  addProcessCommands(table, states.process);
  addRegistryCommands(table, states.registry);
}

namespace {

// Stands in for the window while only the rows are wanted.
class DetachedHost : public WindowHost {
 public:
  ExitState& exitState() override { return exit_; }
  InputState& inputState() override { return input_; }
  void requestClose() override {}
  QWidget* window() override { return nullptr; }
  void setKeepFrameSize(bool) override {}
  void refit() override {}
  void setAlphaBlending(bool) override {}
  void setOpacity(int) override {}
  void setColourKeyEnabled(bool) override {}
  void setColourKey(uint32_t) override {}

 private:
  ExitState exit_;
  InputState input_;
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
