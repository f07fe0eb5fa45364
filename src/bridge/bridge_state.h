#pragma once

#include <optional>
#include <set>
#include <string>

namespace vantorel {

// What the bridge keeps between and during events.
class BridgeState {
 public:
  static constexpr int kNoParameter = 10000;

  // Set by "vantorel.traperrors": trapped errors are dropped silently.
  bool trapErrors = false;
  // Which parameter was last split out of a list (kNoParameter: none yet).
  // Each call keeps its own as well; the error trap words its report from
  // the failing call's number, so nesting cannot confuse it.
  int currentParameter = kNoParameter;
  // The command families the package allows (none given: every family).
  // Set once from the package at start; no command changes it.
  std::optional<std::set<std::string>> allowedFamilies;
};

// The bridge's own commands, which every app may use.
bool isBridgeCommand(const std::string& name);

}  // namespace vantorel
