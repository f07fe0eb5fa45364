#pragma once
// One FSCommand call as a handler sees it: reads parameters in order (by
// value or by name), writes results. Every read goes to the movie fresh.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/command_table.h"
#include "bridge/player.h"

namespace vantorel {

class BridgeState;

class Call {
 public:
  // Called before each parameter read with its number and mode (the row
  // check of the tests stops handlers there).
  using ReadObserver = std::function<void(int k, ParamMode mode)>;

  // `row` is the command's row when the call comes through the dispatcher:
  // every read is then checked against the parameters the row declares.
  Call(Player& player, BridgeState& state, std::string command, std::string arguments,
       const CommandRow* row = nullptr);

  const std::string& command() const { return command_; }
  const std::string& arguments() const { return arguments_; }
  bool hasArguments() const { return !arguments_.empty(); }
  // The whole parameter list as one text (commands that take it so).
  const std::string& list();

  // Parameter k (1-based) resolved by value: a variable name, or an expression.
  std::string value(int k);
  // Parameter k resolved by name: the field itself, or an expression's value.
  std::string name(int k);
  // By value, with "\" turned into "/".
  std::string path(int k);
  // By value, converted strictly / leniently.
  int64_t integer(int k);
  int integer32(int k);
  double number(int k);

  // SetVariable(name, text).
  void write(const std::string& name, const std::string& text);
  void writeBool(const std::string& name, bool value);
  void writeNumber(const std::string& name, int64_t value);

  // Which parameter this call read last (BridgeState::kNoParameter: none).
  // Kept per call, so a command nested inside this one cannot change it.
  int currentParameter() const { return currentParameter_; }
  const CommandRow* row() const { return row_; }
  // Values read for secret parameters, so that reports can hide them even
  // where an error text quotes one.
  const std::vector<std::string>& secretValues() const { return secretValues_; }
  void setReadObserver(ReadObserver observer) { observer_ = std::move(observer); }

  Player& player() { return player_; }
  BridgeState& state() { return state_; }

 private:
  void beginRead(int k, ParamMode mode);
  // Whether parameter k reads a field that a secret parameter reads too.
  bool secret(int k) const;
  std::string keep(int k, std::string value);

  Player& player_;
  BridgeState& state_;
  std::string command_;
  std::string arguments_;
  const CommandRow* row_;
  int currentParameter_;
  ReadObserver observer_;
  std::vector<std::string> secretValues_;
};

// A handler read a parameter its row does not declare, or in another mode:
// a fault of the program, reported like any failure of the command.
class RowMismatchError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace vantorel
