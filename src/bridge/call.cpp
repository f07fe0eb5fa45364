/*
 * Implements the reads and writes of one call. Each read first checks the parameter number and
 * mode against the command's row, when there is one, and tells the observer. It then records the
 * number on the call and in the shared BridgeState, splits field k out of the comma list and
 * resolves it through the player. The typed reads all go through value(), and values of secret
 * parameters are collected so reports can hide them. Writes go straight to writeVariable.
 */
#include "bridge/call.h"

#include <algorithm>

#include "bridge/bridge_state.h"
#include "bridge/convert.h"
#include "bridge/errors.h"
#include "bridge/fields.h"
#include "bridge/log.h"

namespace vantorel {

namespace {

const char* modeWord(ParamMode mode) {
  switch (mode) {
    case ParamMode::Value:
      return "by value";
    case ParamMode::Name:
      return "by name";
    case ParamMode::List:
      return "as the whole list";
  }
  return "";
}

}  // namespace

Call::Call(Player& player, BridgeState& state, std::string command, std::string arguments,
           const CommandRow* row)
    : player_(player),
      state_(state),
      command_(std::move(command)),
      arguments_(std::move(arguments)),
      row_(row),
      currentParameter_(BridgeState::kNoParameter) {}

// A RowMismatchError is thrown before the observer runs and before either parameter number
// changes, so a rejected read leaves both unchanged.
void Call::beginRead(int k, ParamMode mode) {
  if (row_) {
    const auto& params = row_->params;
    if (k < 1 || size_t(k) > params.size())
      throw RowMismatchError(row_->name + " reads parameter " + std::to_string(k) +
                             ", which its row does not declare");
    if (params[size_t(k) - 1].mode != mode)
      throw RowMismatchError(row_->name + " reads parameter " + std::to_string(k) + " " +
                             modeWord(mode) + ", but its row declares it " +
                             modeWord(params[size_t(k) - 1].mode));
  }
  if (observer_) observer_(k, mode);
  currentParameter_ = k;
  state_.currentParameter = k;
}

const std::string& Call::list() {
  beginRead(1, ParamMode::List);
  return arguments_;
}

// k is clamped to the number of comma fields. For example, with arguments "a,b" and a row whose
// third parameter is secret, secret(2) is true because the last field also serves parameter 3.
// Without a row nothing counts as secret.
bool Call::secret(int k) const {
  if (!row_) return false;
  int fields = 1;
  for (char c : arguments_) fields += c == ',';
  const int j = std::min(k, fields);
  if (row_->isSecret(j)) return true;
  if (j == fields)
    for (int later = j + 1; size_t(later) <= row_->params.size(); ++later)
      if (row_->isSecret(later)) return true;
  return false;
}

std::string Call::keep(int k, std::string value) {
  // Empty values are not collected, so there is nothing to hide for them.
  if (secret(k) && !value.empty()) secretValues_.push_back(value);
  return value;
}

std::string Call::value(int k) {
  beginRead(k, ParamMode::Value);
  const std::string f = field(arguments_, ',', k);
  // A field without a double quote is taken as a variable name and looked up; any field with a
  // quote is evaluated as an expression.
  if (f.find('"') == std::string::npos) return keep(k, readVariable(player_, f, secret(k)));
  return keep(k, expressionValue(player_, f, secret(k)));
}

std::string Call::name(int k) {
  beginRead(k, ParamMode::Name);
  const std::string f = field(arguments_, ',', k);
  // Unlike value(), a quote-free field is returned as written, not looked up.
  if (f.find('"') == std::string::npos) return keep(k, f);
  return keep(k, expressionValue(player_, f, secret(k)));
}

std::string Call::path(int k) {
  return slashPath(value(k));
}

int64_t Call::integer(int k) {
  return strictInteger(value(k));
}

int Call::integer32(int k) {
  return strictInt(value(k));
}

double Call::number(int k) {
  // The separators come from the current locale, so "1.234,5" and "1,234.5" can read differently
  // on different systems.
  const Separators s = localeSeparators();
  return lenientNumber(value(k), s.decimal, s.thousands);
}

void Call::write(const std::string& name, const std::string& text) {
  writeVariable(player_, name, text);
}

void Call::writeBool(const std::string& name, bool value) {
  write(name, boolText(value));
}

void Call::writeNumber(const std::string& name, int64_t value) {
  write(name, std::to_string(value));
}

}  // namespace vantorel
