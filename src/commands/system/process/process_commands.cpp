/*
 * Registers the "process" family: opening targets through the desktop, a fully specified start,
 * ending or asking to quit the last started child, ending any process by id, and reporting the
 * executable's folder. vantorel.exec_adv stores its parameters in ProcessState::properties, which
 * persist between calls. startAdvanced then builds a spawn request, starts the child and registers
 * window hints for its first window. The started flag and last child are what the close, kill and
 * last-id commands consult. Close and kill throw "Process is not running" before any successful
 * start, and system errors from spawning or signalling become CommandErrors carrying the system
 * message.
 */
#include "commands/system/process/process_commands.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>

#include "bridge/call.h"
#include "bridge/convert.h"
#include "bridge/errors.h"
#include "platform/x11/window_hints.h"
#include "platform/x11/x11_desktop.h"

namespace vantorel {

namespace {

constexpr const char* kFamily = "process";

// Trims spaces and tabs only: "  a b\t" gives "a b", and an all-blank text gives "".
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Movie paths may use "\"; addresses and other texts pass unchanged.
std::string desktopTarget(const std::string& text) {
  const std::string slashed = slashPath(text);
  std::error_code ec;
  // Errors from exists count as "does not exist". The slashed form is used only when slashPath
  // changed the text and that form names something on disk; otherwise the text goes to the desktop
  // unchanged.
  if (slashed != text && std::filesystem::exists(slashed, ec)) return slashed;
  return text;
}

void startAdvanced(ProcessState& state) {
  // Every start forgets the previous one first, so a failed start leaves
  // "not running" and id 0 behind.
  state.started = false;
  state.last = process::Child();
  const ExecAdvProperties& p = state.properties;

  process::SpawnRequest request;
  // The program comes from the application name. When that is blank, it comes from the first
  // command-line argument, and when the command line is empty, the program becomes the only
  // argument. For example, name "" with a command line splitting into {"gedit", "a.txt"} starts
  // "gedit", while name "/usr/bin/x" with an empty command line gives the arguments
  // {"/usr/bin/x"}.
  request.arguments = process::splitCommandLine(p.commandLine);
  request.program = slashPath(trimmed(p.applicationName));
  if (request.program.empty() && !request.arguments.empty())
    request.program = slashPath(request.arguments.front());
  if (request.arguments.empty() && !request.program.empty())
    request.arguments.push_back(request.program);
  request.workingFolder = slashPath(trimmed(p.currentDirectory));
  request.niceness = niceValue(p.priority);
  try {
    state.last = process::spawn(request);
  } catch (const std::system_error& e) {
    throw CommandError(e.code().message());
  }
  // Title, place, size and show state reach the program's first window once
  // it appears; a program without windows simply never gets them.
  x11::WindowHints hints;
  hints.title = p.title;
  // The 64-bit stored properties are narrowed to int for the hints.
  hints.left = static_cast<int>(p.left);
  hints.top = static_cast<int>(p.top);
  hints.width = static_cast<int>(p.width);
  hints.height = static_cast<int>(p.height);
  hints.show = p.show;
  x11::applyWhenWindowAppears(state.last.pid(), state.last.duplicateHandle(), hints);
  // Only reached when spawn returned, so started never stays true after a failed spawn.
  state.started = true;
}

void execAdvanced(Call& call, ProcessState& state) {
  ExecAdvProperties& p = state.properties;
  // Each property is stored as soon as it is read: a bad number later on
  // leaves the earlier ones set, and starts nothing.
  p.title = call.value(1);
  p.top = call.integer32(2);
  p.left = call.integer32(3);
  p.height = call.integer32(4);
  p.width = call.integer32(5);
  p.applicationName = call.value(6);
  p.commandLine = call.value(7);
  p.currentDirectory = call.value(8);
  const std::string priority = call.value(9);
  const std::string show = call.value(10);
  call.value(11);  // read and not used
  // Codes other than "1" to "4" leave the priority and show state from the previous call in place.
  if (priority == "1") p.priority = ExecAdvProperties::Priority::Idle;
  if (priority == "2") p.priority = ExecAdvProperties::Priority::Normal;
  if (priority == "3") p.priority = ExecAdvProperties::Priority::High;
  if (priority == "4") p.priority = ExecAdvProperties::Priority::RealTime;
  if (show == "1") p.show = ExecAdvProperties::Show::Hide;
  if (show == "2") p.show = ExecAdvProperties::Show::Minimise;
  if (show == "3") p.show = ExecAdvProperties::Show::Maximise;
  if (show == "4") p.show = ExecAdvProperties::Show::Normal;
  startAdvanced(state);
}

void requireStarted(const ProcessState& state) {
  // Guards close and kill, so neither touches the default Child before a successful start.
  if (!state.started) throw CommandError("Process is not running");
}

void closeLast(ProcessState& state) {
  requireStarted(state);
  try {
    // SIGKILL cannot be caught by the child, so it ends at once. An error sending it becomes a
    // CommandError.
    state.last.signal(SIGKILL);
  } catch (const std::system_error& e) {
    throw CommandError(e.code().message());
  }
}

void askLastToQuit(ProcessState& state) {
  requireStarted(state);
  // A quit request to each of its windows; a program without windows gets
  // the terminal's quit request instead.
  if (x11::requestClose(x11::windowsOfProcess(state.last.pid())) == 0) {
    try {
      state.last.signal(SIGTERM);
    } catch (const std::system_error&) {
      // Already ended: there is nothing left to ask.
    }
  }
}

// Both texts are converted before the range check, the time-out first.
void killById(Call& call) {
  const std::string idText = call.value(1);
  const std::string timeoutText = call.value(2);
  const int64_t timeout = strictInteger(timeoutText);
  const int64_t id = strictInteger(idText);
  // Ids outside the range of processes name none; a negative time-out does
  // not wait.
  if (id <= 0 || id > INT32_MAX) return;
  // The time-out is clamped to 0..INT32_MAX: -5 gives 0 and 10000000000 gives 2147483647.
  process::endProcess(static_cast<pid_t>(id),
                      static_cast<int>(std::clamp<int64_t>(timeout, 0, INT32_MAX)));
}

}  // namespace

// Maps each priority onto the nice range, where higher means lower priority: Idle 19, Normal 0,
// High -10, RealTime -20. A value outside the enumerators gives 0.
int niceValue(ExecAdvProperties::Priority priority) {
  switch (priority) {
    case ExecAdvProperties::Priority::Idle:
      return 19;
    case ExecAdvProperties::Priority::Normal:
      return 0;
    case ExecAdvProperties::Priority::High:
      return -10;
    case ExecAdvProperties::Priority::RealTime:
      return -20;
  }
  return 0;
}

void addProcessCommands(CommandTable& table, ProcessState& state) {
  using P = ParamSpec;
  const auto value = ParamMode::Value;
  const auto name = ParamMode::Name;

  table.add({"vantorel.exec",
             kFamily,
             {P{"target", value}},
             "Opens a file, folder or address with the desktop; an executable file is started.",
             [](Call& call) { process::openWithDesktop(desktopTarget(call.value(1))); }});
  table.add({"vantorel.exec_adv",
             kFamily,
             {P{"title", value}, P{"top", value}, P{"left", value}, P{"height", value},
              P{"width", value}, P{"program", value}, P{"command line", value}, P{"folder", value},
              P{"priority", value}, P{"show", value}, P{"unused", value}},
             "Starts a program with its command line, working folder and priority "
             "(1 idle, 2 normal, 3 high, 4 real-time).",
             [&state](Call& call) { execAdvanced(call, state); }});
  table.add({"vantorel.exec_adv_close",
             kFamily,
             {},
             "Ends the last started program at once.",
             [&state](Call&) { closeLast(state); }});
  table.add({"vantorel.exec_adv_kill",
             kFamily,
             {},
             "Asks the last started program to quit (its windows are asked to close).",
             [&state](Call&) { askLastToQuit(state); }});
  table.add({"vantorel.exec_adv_lastid",
             kFamily,
             {P{"result", name}},
             "Writes the process id of the last start (0 before any, or after a failed one).",
             [&state](Call& call) {
               const std::string result = call.name(1);
               // Writes 0 unless the last start succeeded, matching the reset in startAdvanced.
               call.writeNumber(result, state.started ? state.last.pid() : 0);
             }});
  table.add({"vantorel.exec_adv_killbyid",
             kFamily,
             {P{"id", value}, P{"timeout", value}},
             "Asks process <id> to close, waits up to <timeout> ms, then ends it; never this "
             "program itself.",
             killById});
  table.add({"vantorel.executablepath",
             kFamily,
             {P{"result", name}},
             "Writes the folder of the running executable, ending with \"/\".",
             [](Call& call) {
               const std::string result = call.name(1);
               call.write(result, process::executableFolder());
             }});
}


// Built once as a function-local static, with a fresh ProcessState holding default properties.
const Family& processFamily() {
  static const Family family = makeFamily<ProcessState>(
      "process", [](FamilyContext&) { return std::make_unique<ProcessState>(); },
      addProcessCommands);
  return family;
}

}  // namespace vantorel
