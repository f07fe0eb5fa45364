#pragma once
// What the window and movie commands need from the host window. The host
// window implements it; tests implement it with a recording stand-in.

#include <string>

namespace vantorel {

// Flags the close rules read.
struct ExitState {
  bool exitRequested = false;  // the host itself asked for the close
  bool forcedExit = false;     // "vantorel.exit": close whatever the rules say
  std::string exitHandler;     // frame label a close request jumps to instead
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual ExitState& exitState() = 0;
  // Runs the close request (query, rules, fade-out) now.
  virtual void requestClose() = 0;
};

}  // namespace vantorel
