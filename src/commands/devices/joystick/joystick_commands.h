#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "bridge/command_table.h"
#include "bridge/family.h"
#include "bridge/worker.h"
#include "platform/control/system_services.h"
#include "platform/joystick/joystick_device.h"

namespace vantorel {

class MovieEvents;
class WindowHost;

// Where the stick stands now; a move event reads it when it reaches the UI
// thread, so moves that come faster than they are handled become one.
struct StickPosition {
  std::atomic<int> x{joystick::kLargestPosition / 2};
  std::atomic<int> y{joystick::kLargestPosition / 2};
  std::atomic<bool> movePending{false};
};

// One "vantorel.joystickon": the device it opened (none when there was
// none) and the thread that watches it while capture is on.
struct JoystickWatcher {
  std::unique_ptr<joystick::Device> device;
  std::shared_ptr<StickPosition> position = std::make_shared<StickPosition>();
  Worker worker;
};

struct JoystickState : FamilyState {
  JoystickState(WindowHost& host, MovieEvents* events, control::InputService& input);

  WindowHost& host;
  MovieEvents* events;
  control::InputService& input;
  // The newest watcher; an older one stops when a newer one comes, so the
  // stick never acts twice.
  std::unique_ptr<JoystickWatcher> newest;

  // The real input service, when the app provides none.
  std::shared_ptr<control::InputService> ownedInput;

  void stop() override {
    if (newest) newest->worker.stop();
  }
};

// The message "vantorel.joystickon" shows when there is no joystick.
inline constexpr const char* kNoJoystickMessage =
    "This system does not have a joystick connected, or your joystick is not configured "
    "correctly.";

// Where a stick position puts the pointer over the window (screen
// coordinates); nothing for a window without a client area.
struct WindowPlacement {
  int left = 0, top = 0;  // the window's outer top-left corner
  int outerHeight = 0;    // with its frame
  int clientWidth = 0, clientHeight = 0;
};
std::optional<std::pair<int, int>> pointerForStick(const WindowPlacement& window, int x, int y);

// Joystick commands: the first joystick drives the pointer over the window
// and its buttons click and type Space, A and S.
void addJoystickCommands(CommandTable& table, JoystickState& state);
const Family& joystickFamily();

}  // namespace vantorel
