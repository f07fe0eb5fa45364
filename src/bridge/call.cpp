#include "bridge/call.h"

#include <algorithm>

#include "bridge/bridge_state.h"
#include "bridge/convert.h"
#include "bridge/errors.h"
#include "bridge/fields.h"
#include "bridge/log.h"

namespace vantorel {

Call::Call(Player& player, BridgeState& state, std::string command, std::string arguments)
    : player_(player), state_(state), command_(std::move(command)), arguments_(std::move(arguments)) {}

std::string Call::value(int k) {
  state_.currentParameter = k;
  const std::string f = field(arguments_, ',', k);
  if (f.find('"') == std::string::npos) return readVariable(player_, f);
  return expressionValue(player_, f);
}

std::string Call::name(int k) {
  state_.currentParameter = k;
  const std::string f = field(arguments_, ',', k);
  if (f.find('"') == std::string::npos) return f;
  return expressionValue(player_, f);
}

std::string Call::path(int k) { return slashPath(value(k)); }

int64_t Call::integer(int k) { return strictInteger(value(k)); }

int Call::integer32(int k) { return strictInt(value(k)); }

double Call::number(int k) {
  const Separators s = localeSeparators();
  return lenientNumber(value(k), s.decimal, s.thousands);
}

void Call::write(const std::string& name, const std::string& text) {
  writeVariable(player_, name, text);
}

void Call::writeBool(const std::string& name, bool value) { write(name, boolText(value)); }

void Call::writeNumber(const std::string& name, int64_t value) {
  write(name, std::to_string(value));
}

}  // namespace vantorel
