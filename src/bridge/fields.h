#pragma once
// The parameter grammar: fields of a comma list, expressions with "&" and
// the "@amp@" marker, and logged variable access.

#include <stdexcept>
#include <string>
#include <string_view>

#include "bridge/errors.h"
#include "bridge/player.h"

namespace vantorel {

// The k-th field (1-based) of `list`; a k beyond the last field gives the last.
std::string field(std::string_view list, char separator, int k);

// The longest text a parameter may resolve to: the movie's own limit on one
// string, so no expression builds more than the movie could hold.
inline constexpr size_t kMaxParameterBytes = 16u * 1024u * 1024u;

// The value of an expression field (it contains a double quote). A secret
// value is logged as "****". Throws CommandError past kMaxParameterBytes.
std::string expressionValue(Player& player, std::string_view field, bool secret = false);

// GetVariable and SetVariable with the command log.
std::string readVariable(Player& player, const std::string& name, bool secret = false);
void writeVariable(Player& player, const std::string& name, const std::string& value);

// A variable named inside an expression does not exist. Its text stays the
// player's own, so the error trap treats it like any missing variable, but
// it remembers which piece of the expression was missing.
class MissingVariableError : public CommandError {
 public:
  explicit MissingVariableError(std::string variable)
      : CommandError(kUnspecifiedError), variable_(std::move(variable)) {}
  const std::string& variable() const { return variable_; }

 private:
  std::string variable_;
};

// Makes a log value fit on one line: line ends as \n and \r, other control
// bytes (NUL included) as \xNN.
std::string oneLine(std::string_view text);

}  // namespace vantorel
