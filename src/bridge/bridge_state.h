#pragma once

namespace vantorel {

// What the bridge keeps between and during events.
class BridgeState {
 public:
  static constexpr int kNoParameter = 10000;

  // Set by "vantorel.traperrors": trapped errors are dropped silently.
  bool trapErrors = false;
  // Which parameter was last split out of a list (kNoParameter: none yet).
  int currentParameter = kNoParameter;
};

}  // namespace vantorel
