#pragma once
// One FSCommand call as a handler sees it: reads parameters in order (by
// value or by name), writes results. Every read goes to the movie fresh.

#include <cstdint>
#include <string>

#include "bridge/player.h"

namespace vantorel {

class BridgeState;

class Call {
 public:
  Call(Player& player, BridgeState& state, std::string command, std::string arguments);

  const std::string& command() const { return command_; }
  const std::string& arguments() const { return arguments_; }
  bool hasArguments() const { return !arguments_.empty(); }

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

  Player& player() { return player_; }
  BridgeState& state() { return state_; }

 private:
  Player& player_;
  BridgeState& state_;
  std::string command_;
  std::string arguments_;
};

}  // namespace vantorel
