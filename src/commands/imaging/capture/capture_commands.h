#pragma once
// Pictures of the screen and of the movie's own area, conversions between
// BMP, JPEG and PNG files, resizing, and one picture from a scanner.

#include <atomic>

#include "bridge/command_table.h"
#include "bridge/family.h"
#include "bridge/worker.h"

namespace vantorel {

class WindowHost;
class ChromeHost;

struct CaptureState : FamilyState {
  WindowHost* host = nullptr;
  // The panel the last scanned picture is shown on ("Image1"); may be null.
  ChromeHost* chrome = nullptr;
  // Scanner work runs here while the command waits with the movie playing.
  Worker scanner;
  std::atomic<bool> cancelScan{false};
  void stop() override {
    cancelScan = true;
    scanner.stop();
  }
};

void addCaptureCommands(CommandTable& table, CaptureState& state);
const Family& captureFamily();

}  // namespace vantorel
