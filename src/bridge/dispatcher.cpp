/*
 * Runs each FSCommand event of the movie against the command table and turns any failure into one
 * report. onFSCommand lower-cases the name, finds the row, and logs the arguments with secret
 * fields masked. It then checks the family against the package's allow list and runs the handler
 * inside a Call. Exceptions go to trap, which masks secret values and words the cause through
 * causeText. report then logs the cause and shows the Abort/Ignore box unless errors are trapped.
 * BridgeState::currentParameter is reset before and after every event, so an error never sees a
 * stale parameter number.
 */
#include "bridge/dispatcher.h"

#include <cstdio>
#include <cstdlib>

#include "bridge/call.h"
#include "bridge/errors.h"
#include "bridge/fields.h"
#include "bridge/log.h"
#include "bridge/message_box.h"

namespace vantorel {

// Only A to Z change and other bytes, UTF-8 included, pass through, so the table's lower-case
// names match any ASCII casing.
std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

Dispatcher::Dispatcher(const CommandTable& table, Player& player, BridgeState& state)
    : table_(table), player_(player), state_(state), abort_([] {
        // The default Abort flushes every C stdio stream, then _Exit ends the process with status
        // 1 without running destructors or atexit handlers.
        std::fflush(nullptr);
        std::_Exit(1);
      }) {}

// These bridge commands run whatever families the package allows.
bool isBridgeCommand(const std::string& name) {
  return name == "vantorel.setvar" || name == "vantorel.traperrors" ||
         name == "vantorel.showerrors" || name == "vantorel.exit" || name == "vantorel.version";
}

void Dispatcher::onFSCommand(const std::string& command, const std::string& arguments) {
  state_.currentParameter = BridgeState::kNoParameter;
  const std::string name = lowerAscii(command);
  const CommandRow* row = table_.find(name);
  if (!row) {
    // Anything that is not ours (the player's own commands too) is ignored.
    if (log::commandsEnabled())
      log::command("command " + oneLine(command) + " (" + oneLine(arguments) + ") ignored");
    return;
  }
  const std::string shown = maskedArguments(row, arguments);
  if (log::commandsEnabled()) log::command("command " + name + " (" + oneLine(shown) + ")");
  // A null allow list lets every family run.
  if (state_.allowedFamilies && !state_.allowedFamilies->count(row->family) &&
      !isBridgeCommand(name)) {
    refuse(*row, command, shown);
    state_.currentParameter = BridgeState::kNoParameter;
    return;
  }
  Call call(player_, state_, command, arguments, row);
  try {
    row->handler(call);
  } catch (const MissingVariableError& e) {
    // MissingVariableError is caught before std::exception so the name of the missing piece
    // reaches the report.
    trap(call, shown, e.what(), &e.variable());
  } catch (const std::exception& e) {
    trap(call, shown, e.what(), nullptr);
  }
  state_.currentParameter = BridgeState::kNoParameter;
}

std::string Dispatcher::causeText(const std::string& errorText, const std::string& arguments,
                                  const std::string* missingPiece, int k) const {
  // Chooses among three wordings. For example, errorText kUnspecifiedError with arguments "a,b,c",
  // k 2 and no piece gives "Variable `b` (parameter number: 2) does not exist ...".
  if (k == BridgeState::kNoParameter) return errorText + " (No arguments given.)";
  if (errorText == kUnspecifiedError) {
    // A missing variable inside an expression is named itself; the field
    // alone would name the whole expression.
    const std::string named = missingPiece ? *missingPiece : field(arguments, ',', k);
    return "Variable `" + named + "` (parameter number: " + std::to_string(k) +
           ") does not exist in the movie, or is null and is required.";
  }
  return "VTR has encountered the following error: " + errorText;
}

void Dispatcher::trap(const Call& call, const std::string& shownArguments, const std::string& error,
                      const std::string* missingPiece) {
  const int k = call.currentParameter();
  // A missing variable read for a secret parameter is named by its field,
  // which the masked list shows as "****"; an error text that quotes a
  // secret value shows "****" in its place.
  const bool secret = shownArguments != call.arguments() &&
                      field(shownArguments, ',', k) == kSecretMask;
  std::string text = error;
  // Each secret value read during the call is replaced wherever the error text quotes it,
  // searching on from the replacement.
  for (const std::string& value : call.secretValues())
    for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at))
      text.replace(at, value.size(), kSecretMask);
  report(call.command(), shownArguments,
         causeText(text, shownArguments, secret ? nullptr : missingPiece, k));
}

void Dispatcher::refuse(const CommandRow& row, const std::string& command,
                        const std::string& shownArguments) {
  report(command, shownArguments,
         "The command " + row.name + " belongs to the command family \"" + row.family +
             "\", which this application may not use (vantorel-pack --allow " + row.family +
             " allows it).");
}

void Dispatcher::report(const std::string& command, const std::string& arguments,
                        const std::string& cause) {
  if (log::commandsEnabled()) log::command("error " + oneLine(cause));
  // With errors trapped, only the log line above is written.
  if (state_.trapErrors) return;
  try {
    MessageBoxRequest box;
    box.caption = "Error";
    box.icon = MessageIcon::Error;
    box.buttons = MessageButtons::AbortIgnore;
    // The frame shown is one above frameNum(), so frame 0 shows as 1.
    box.text = "Vantorel Error Handler\r\rFSCommand: " + command + "\rParameter(s): " + arguments +
               "\rFrame Number: " + std::to_string(player_.frameNum() + 1) +
               "\rVTR error: " + cause + "\r\rPress IGNORE to continue, or ABORT to end program.";
    if (showMessageBox(box) == MessageAnswer::Abort) abort_();
  } catch (const std::exception& e) {
    // A failure while building or showing the error box is reported again through the plain
    // application box.
    reportApplicationError(e.what());
  }
}

void reportApplicationError(const std::string& text) {
  MessageBoxRequest box;
  box.caption = applicationTitle();
  box.icon = MessageIcon::Error;
  box.buttons = MessageButtons::Ok;
  box.text = text;
  showMessageBox(box);
}

}  // namespace vantorel
