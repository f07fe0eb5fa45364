#include "commands/window/window_commands.h"

#include "bridge/call.h"
#include "bridge/message_box.h"

namespace vantorel {
namespace {

constexpr const char* kFamily = "window";

void exitCommand(Call& call, WindowHost& host) {
  if (call.hasArguments()) {
    const std::string mode = call.value(1);
    const std::string message = call.value(2);
    if (mode == "ask") {
      MessageBoxRequest box;
      box.text = message;
      box.caption = applicationTitle();
      box.icon = MessageIcon::Information;
      box.buttons = MessageButtons::OkCancel;
      if (showMessageBox(box) != MessageAnswer::Ok) return;
    }
  }
  ExitState& exit = host.exitState();
  exit.exitRequested = true;
  exit.forcedExit = true;
  host.requestClose();
}

void setVarCommand(Call& call) {
  // Both by value: parameter 1 names the variable holding the target name.
  const std::string name = call.value(1);
  const std::string value = call.value(2);
  call.write(name, value);
}

void versionCommand(Call& call) {
  const int version = call.player().flashVersion();
  MessageBoxRequest box;
  box.text = std::to_string(version);
  box.caption = applicationTitle();
  showMessageBox(box);
}

}  // namespace

void addWindowCommands(CommandTable& table, WindowHost& host) {
  using P = ParamSpec;
  const auto value = ParamMode::Value;
  table.add({"vantorel.exit", kFamily, {P{"mode", value}, P{"message", value}},
             "Closes the window (forced). With mode \"ask\", asks first with the message; "
             "Cancel keeps the window.",
             [&host](Call& call) { exitCommand(call, host); }});
  table.add({"vantorel.setvar", kFamily, {P{"variable", value}, P{"value", value}},
             "Sets the movie variable whose name parameter 1 gives to the value of parameter 2.",
             setVarCommand});
  table.add({"vantorel.traperrors", kFamily, {},
             "Failing commands show nothing from now on.",
             [](Call& call) { call.state().trapErrors = true; }});
  table.add({"vantorel.showerrors", kFamily, {},
             "Failing commands show the error box again.",
             [](Call& call) { call.state().trapErrors = false; }});
  table.add({"vantorel.version", kFamily, {},
             "Shows the player's version number in a message box.", versionCommand});
}

}  // namespace vantorel
