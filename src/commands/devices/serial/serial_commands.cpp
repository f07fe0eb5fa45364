/*
 * Registers the COM-port commands that drive the one serial::SerialLine held in SerialState. Line
 * settings and the DTR/RTS modes are only stored in the state and applied when comport_open opens
 * the port. Receive-mode changes go to the line at once through setReceiveMode. Bytes the line
 * receives reach SerialState::received on the port's thread and are posted to the UI thread, which
 * writes them into the data callback variable and echoes them if asked. Port errors (SerialError)
 * reach the movie as CommandError, through onPort or explicit catches.
 */
#include "commands/devices/serial/serial_commands.h"

#include "bridge/call.h"
#include "bridge/convert.h"
#include "bridge/errors.h"
#include "bridge/movie_events.h"
#include "platform/serial/com_ports.h"

namespace vantorel {

namespace {

constexpr const char* kFamily = "serial";

using serial::SerialError;

// Runs a port operation; the port's own errors become the command's.
template <typename F>
void onPort(F&& operation) {
  // Only SerialError is translated; any other exception passes through unchanged.
  try {
    operation();
  } catch (const SerialError& e) {
    throw CommandError(e.what());
  }
}

// Words match exactly and case-sensitively; an unknown word such as "n" leaves the earlier parity
// in place.
void applyParity(const std::string& word, serial::LineSettings& s) {
  if (word == "N") s.parity = serial::Parity::None;
  if (word == "O") s.parity = serial::Parity::Odd;
  if (word == "E") s.parity = serial::Parity::Even;
  if (word == "M") s.parity = serial::Parity::Mark;
  if (word == "S") s.parity = serial::Parity::Space;
}

// As with parity, an unmatched word keeps the previous stop bits.
void applyStopBits(const std::string& word, serial::LineSettings& s) {
  if (word == "1") s.stopBits = serial::StopBits::One;
  if (word == "1.5") s.stopBits = serial::StopBits::OneAndHalf;
  if (word == "2") s.stopBits = serial::StopBits::Two;
}

// An unmatched word keeps the previous flow control.
void applyFlow(const std::string& word, serial::LineSettings& s) {
  if (word == "OFF") s.flow = serial::FlowControl::Off;
  if (word == "XONXOFF") s.flow = serial::FlowControl::XonXoff;
  if (word == "HARDWARE") s.flow = serial::FlowControl::Hardware;
}

void openPort(Call& call, SerialState& state) {
  // Each number is stored as soon as it converts: a bad one later leaves
  // the earlier ones set, opens nothing and writes no result.
  state.portNumber = call.integer(1);
  state.settings.baudRate = call.integer(2);
  state.settings.dataBits = call.integer(3);
  // The text parameters are all read before any setting is applied, so a bad parameter here
  // changes none of them.
  const std::string parity = call.value(4);
  const std::string stopBits = call.value(5);
  const std::string flow = call.value(6);
  const std::string result = call.name(7);
  const std::string dataVariable = call.value(8);
  applyParity(parity, state.settings);
  applyStopBits(stopBits, state.settings);
  applyFlow(flow, state.settings);
  // The data variable is set before the open attempt, so it holds even when the port fails to
  // open.
  state.data.set(dataVariable);
  try {
    // An empty device name means no device for that number; the error then names the port as
    // COM<number>.
    const std::string device = serial::comDevice(state.portNumber);
    if (device.empty())
      throw SerialError("Cannot open port 'COM" + std::to_string(state.portNumber) + "'");
    state.line.open(device, state.settings);
  } catch (const SerialError& e) {
    // A failed open still writes the result, with whatever isOpen() reports after the attempt, and
    // then raises the error.
    call.writeBool(result, state.line.isOpen());
    throw CommandError(e.what());
  }
  call.writeBool(result, state.line.isOpen());
}

// Only the stored settings change, so the mode takes effect at the next open; unknown words are
// ignored.
void initialDtr(Call& call, SerialState& state) {
  const std::string mode = call.value(1);
  if (mode == "disable") state.settings.dtr = serial::DtrMode::Disable;
  if (mode == "enable") state.settings.dtr = serial::DtrMode::Enable;
  if (mode == "handshake") state.settings.dtr = serial::DtrMode::Handshake;
}

// As with DTR, stored for the next open; an unknown word leaves the RTS mode as it was.
void initialRts(Call& call, SerialState& state) {
  const std::string mode = call.value(1);
  if (mode == "disable") state.settings.rts = serial::RtsMode::Disable;
  if (mode == "enable") state.settings.rts = serial::RtsMode::Enable;
  if (mode == "handshake") state.settings.rts = serial::RtsMode::Handshake;
  if (mode == "toggle") state.settings.rts = serial::RtsMode::Toggle;
}

// The on switch is applied before the amount is parsed; if strictInteger throws, the mode is still
// pushed to the line with the new switch and the old amount, then the error is rethrown.
void useThreshold(Call& call, SerialState& state) {
  const std::string on = call.value(1);
  const std::string amount = call.value(2);
  if (on == "true") state.receiveMode.threshold = true;
  if (on == "false") state.receiveMode.threshold = false;
  // The switch holds even when the amount does not convert.
  try {
    state.receiveMode.amount = strictInteger(amount);
  } catch (...) {
    state.line.setReceiveMode(state.receiveMode);
    throw;
  }
  state.line.setReceiveMode(state.receiveMode);
}

void useLineMode(Call& call, SerialState& state) {
  const std::string on = call.value(1);
  const std::string lineEnd = call.value(2);
  if (on == "true") state.receiveMode.lineMode = true;
  if (on == "false") state.receiveMode.lineMode = false;
  // The line end is stored as given, an empty one included.
  state.receiveMode.lineEnd = lineEnd;
  state.line.setReceiveMode(state.receiveMode);
}

std::string presentPorts() {
  std::vector<std::string> names;
  // Ports 1 and 3 give "COM1,COM3"; with no port present the list is empty.
  for (int64_t n : serial::presentComPorts()) names.push_back("COM" + std::to_string(n));
  return separatedList(names, ",");
}

}  // namespace

SerialState::SerialState(MovieEvents* e)
    : events(e), line([this](std::string bytes) { received(std::move(bytes)); }) {}

// On the port's thread: the movie gets the text later, on the UI thread,
// where the echo flag is read too.
void SerialState::received(std::string bytes) {
  // Without events (the command reference) the bytes are dropped.
  if (!events) return;
  // The bytes move into the posted job; the job reads data and echo on the UI thread when it runs.
  events->post([this, bytes = std::move(bytes)](Player& player) {
    data.write(player, serial::movieText(bytes));
    // echo is read when the job runs, not when the bytes came, so switching echo off also stops
    // echoes of text still queued.
    if (!echo) return;
    try {
      line.send(bytes);
    } catch (const SerialError&) {
      // Closed since the text came: there is no one to echo to.
    }
  });
}

void addSerialCommands(CommandTable& table, SerialState& state) {
  using P = ParamSpec;
  const auto value = ParamMode::Value;
  const auto name = ParamMode::Name;

  table.add({"vantorel.comport_open",
             kFamily,
             {P{"port", value}, P{"baud rate", value}, P{"data bits", value}, P{"parity", value},
              P{"stop bits", value}, P{"flow control", value}, P{"result", name},
              P{"data variable", value}},
             "Opens COM<port> (/dev/ttyS<port-1>, or the device $VANTOREL_COM<port> names) with "
             "the baud rate, data bits, parity (N, O, E, M, S), stop bits (1, 1.5, 2) and flow "
             "control (OFF, XONXOFF, HARDWARE); received text goes into the data variable. "
             "Writes \"true\" when the port is open.",
             [&state](Call& call) { openPort(call, state); }});
  table.add({"vantorel.comport_close", kFamily, {}, "Closes the port.", [&state](Call&) {
               state.line.close();
             }});
  table.add({"vantorel.comport_send",
             kFamily,
             {P{"text", value}},
             "Sends the text's bytes (UTF-8) out of the port.",
             [&state](Call& call) {
               const std::string text = call.value(1);
               onPort([&] { state.line.send(text); });
             }});
  table.add({"vantorel.comport_initialdtr",
             kFamily,
             {P{"mode", value}},
             "DTR when the port next opens: disable, enable or handshake.",
             [&state](Call& call) { initialDtr(call, state); }});
  table.add({"vantorel.comport_initialrts",
             kFamily,
             {P{"mode", value}},
             "RTS when the port next opens: disable, enable, handshake or toggle (raised only "
             "while sending).",
             [&state](Call& call) { initialRts(call, state); }});
  // Eight parameterless commands that share one shape: a name, a summary and a capture-free lambda
  // turned into a plain function pointer.
  struct LineRow {
    const char* name;
    const char* summary;
    void (*act)(serial::SerialLine&);
  };
  const LineRow lines[] = {
      {"vantorel.comport_setdtr", "Raises DTR.", [](serial::SerialLine& l) { l.setDtr(true); }},
      {"vantorel.comport_unsetdtr", "Drops DTR.", [](serial::SerialLine& l) { l.setDtr(false); }},
      {"vantorel.comport_setrts", "Raises RTS.", [](serial::SerialLine& l) { l.setRts(true); }},
      {"vantorel.comport_unsetrts", "Drops RTS.", [](serial::SerialLine& l) { l.setRts(false); }},
      {"vantorel.comport_setxon", "Resumes sending, as if XON had been received.",
       [](serial::SerialLine& l) { l.holdOutput(false); }},
      {"vantorel.comport_setxoff", "Holds sending, as if XOFF had been received.",
       [](serial::SerialLine& l) { l.holdOutput(true); }},
      {"vantorel.comport_setbreak", "Starts a break condition.",
       [](serial::SerialLine& l) { l.setBreak(true); }},
      {"vantorel.comport_unsetbreak", "Ends the break condition.",
       [](serial::SerialLine& l) { l.setBreak(false); }},
  };
  // Each registered command copies its row's function pointer, so the local table may go once
  // registration ends.
  for (const LineRow& row : lines)
    table.add({row.name, kFamily, {}, row.summary, [&state, act = row.act](Call&) {
                 onPort([&] { act(state.line); });
               }});
  table.add({"vantorel.comport_usethreshold",
             kFamily,
             {P{"on", value}, P{"amount", value}},
             "\"true\": received text is handed on once at least <amount> bytes are there; "
             "\"false\": as it comes.",
             [&state](Call& call) { useThreshold(call, state); }});
  table.add({"vantorel.comport_uselinemode",
             kFamily,
             {P{"on", value}, P{"line end", value}},
             "\"true\": received text is handed on line by line (without the line end); "
             "\"false\": as it comes.",
             [&state](Call& call) { useLineMode(call, state); }});
  table.add({"vantorel.comport_echo",
             kFamily,
             {P{"on", value}},
             "\"true\": every received text is sent back out of the port; \"false\": not.",
             [&state](Call& call) {
               const std::string on = call.value(1);
               // Any word other than "true" or "false" leaves echo as it was.
               if (on == "true") state.echo = true;
               if (on == "false") state.echo = false;
             }});
  table.add({"vantorel.comport_getports",
             kFamily,
             {P{"result", name}},
             "Writes the COM ports present, as \"COM1,COM3\".",
             [](Call& call) {
               // The variable name is read before the ports are listed.
               const std::string result = call.name(1);
               call.write(result, presentPorts());
             }});
}

const Family& serialFamily() {
  static const Family family = makeFamily<SerialState>(
      "serial",
      [](FamilyContext& ctx) {
        // A context without events (the command reference) gives a state whose received text goes
        // nowhere.
        return std::make_unique<SerialState>(ctx.hasEvents() ? &ctx.events() : nullptr);
      },
      addSerialCommands);
  return family;
}

}  // namespace vantorel
