#pragma once

#include <cstdint>

#include "bridge/callbacks.h"
#include "bridge/command_table.h"
#include "bridge/family.h"
#include "platform/serial/serial_line.h"

namespace vantorel {

class MovieEvents;

// The one serial port of the movie, its settings and where received text goes.
struct SerialState : FamilyState {
  // Without events (the command reference) received data goes nowhere.
  explicit SerialState(MovieEvents* events);

  int64_t portNumber = 7;
  serial::LineSettings settings;  // 2400 baud, 8 data bits, no parity, one stop bit
  serial::ReceiveMode receiveMode;
  CallbackVariable data;
  bool echo = false;
  MovieEvents* events;
  // Last, so that it stops (and ends its thread) before the rest goes.
  serial::SerialLine line;

  void stop() override { line.stop(); }

 private:
  void received(std::string bytes);
};

// Serial port commands: open with settings, close, send, the modem lines,
// break, XON/XOFF, receive modes, echo, and the list of ports present.
void addSerialCommands(CommandTable& table, SerialState& state);
const Family& serialFamily();

}  // namespace vantorel
