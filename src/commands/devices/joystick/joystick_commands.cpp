/*
 * Gives the movie two commands that let the first joystick drive the pointer over the player
 * window, with its first four buttons clicking and typing Space, A and S. A watcher thread reads
 * the device and only records what it sees. It posts work through the movie events to the UI
 * thread, where buttonsDown and moveOverWindow call the input service. The stick position is
 * shared between that thread and the posted jobs through a shared pointer to atomics. Its
 * movePending flag lets many quick moves fold into one job. The family uses the context's input
 * service when there is one and otherwise makes an XTest one that the state owns.
 */
#include "commands/devices/joystick/joystick_commands.h"

#include <QWidget>
#include <array>

#include "bridge/call.h"
#include "bridge/convert.h"
#include "bridge/errors.h"
#include "bridge/message_box.h"
#include "bridge/movie_events.h"
#include "commands/window/window_host.h"

namespace vantorel {

namespace {

constexpr const char* kFamily = "joystick";

using Key = control::InputService::Key;

// Buttons 1 to 4 as they stand when a button goes down: each held one is
// pressed, in button order, then each released in the same order.
void buttonsDown(control::InputService& input, const std::array<bool, 4>& held) {
  // Pass 0 presses and pass 1 releases, so every held button acts in one go; with held = {true,
  // false, true, false} the order is left button down, A down, left button up, A up.
  for (int pass = 0; pass < 2; ++pass) {
    const bool down = pass == 0;
    if (held[0]) input.leftButton(down);
    if (held[1]) input.key(Key::Space, down);
    if (held[2]) input.key(Key::A, down);
    if (held[3]) input.key(Key::S, down);
  }
}

// pointerForStick receives the outer top-left corner and outer height (frame included) plus the
// client size.
void moveOverWindow(JoystickState& state, const StickPosition& position) {
  QWidget* window = state.host.window();
  if (!window || window->isMinimized()) return;
  const QRect outer = window->frameGeometry();
  const QRect client = window->geometry();
  const auto point =
      pointerForStick({outer.left(), outer.top(), outer.height(), client.width(), client.height()},
                      position.x, position.y);
  if (point) state.input.movePointer(point->first, point->second);
}

// The watcher's thread: reads the device and hands each press and move to
// the UI thread, where the input is made.
void watch(JoystickState& state, joystick::Device& device, std::shared_ptr<StickPosition> position,
           std::stop_token stop) {
  std::array<bool, 4> held{};
  // device.next may hand back nothing, and then the loop only checks the stop token and the device
  // again.
  while (!stop.stop_requested() && !device.gone()) {
    const auto event = device.next(100);
    if (!event) continue;
    if (event->kind == joystick::Event::Kind::Button) {
      // Every button event updates held, releases and initial (starting-state) events included,
      // but only a real press posts a job, so a release makes no input of its own.
      if (event->number < 4) held[event->number] = event->value != 0;
      if (event->initial || event->value == 0 || !state.events) continue;
      // held is captured by value, so the job acts on the buttons as they stood at this press,
      // even if more events arrive before it runs.
      state.events->post([&state, held](Player&) { buttonsDown(state.input, held); });
    } else if (event->number < 2) {
      (event->number == 0 ? position->x : position->y) = event->value;
      // exchange returns the earlier flag: when a move job is already queued it will read the
      // newest x and y, so no second job is posted.
      if (event->initial || !state.events || position->movePending.exchange(true)) continue;
      state.events->post([&state, position](Player&) {
        // The flag is cleared before the position is read, so a move that lands during this job
        // posts a fresh job rather than being lost.
        position->movePending = false;
        moveOverWindow(state, *position);
      });
    }
  }
}

void joystickOn(JoystickState& state) {
  // A new watcher each time; the one before stops watching.
  if (state.newest) state.newest->worker.stop();
  // Replacing the pointer destroys the old watcher, whose worker was stopped on the line above.
  state.newest = std::make_unique<JoystickWatcher>();
  JoystickWatcher& watcher = *state.newest;
  try {
    watcher.device = joystick::Device::openFirst();
  } catch (const std::runtime_error&) {
    // Told here, not through the error trap; the watcher stays and does nothing.
    showMessageBox({kNoJoystickMessage, applicationTitle(), MessageIcon::None, MessageButtons::Ok},
                   state.host.window());
    // The watcher keeps a null device and no worker is started, so joystickoff still finds it and
    // stops nothing.
    return;
  }
  // The lambda holds references to the state and to the watcher, which lives in state.newest until
  // a later joystickon stops and replaces it.
  watcher.worker.start([&state, &watcher](std::stop_token stop) {
    watch(state, *watcher.device, watcher.position, stop);
  });
}

void joystickOff(JoystickState& state) {
  // state.newest is never cleared, so after one joystickon this command never throws, not even on
  // a second call.
  if (!state.newest) throw CommandError("There is no joystick watcher to switch off");
  state.newest->worker.stop();
  // The device is free for others again.
  state.newest->device.reset();
}

}  // namespace

// x is scaled from 0..kLargestPosition across the client width, and y across the client height
// below the frame; for example, outerHeight 430, clientHeight 400 and y = kLargestPosition / 2
// give top + 27 + 200.
std::optional<std::pair<int, int>> pointerForStick(const WindowPlacement& w, int x, int y) {
  // A window without a client area (minimised) has nowhere to put it.
  if (w.clientWidth <= 0 || w.clientHeight <= 0) return std::nullopt;
  constexpr double largest = joystick::kLargestPosition;
  const int64_t px = w.left + roundHalfEven(double(x) * w.clientWidth / largest);
  const int64_t py = w.top + (w.outerHeight - w.clientHeight - 3) +
                     roundHalfEven(double(y) * w.clientHeight / largest);
  return std::make_pair(int(px), int(py));
}

JoystickState::JoystickState(WindowHost& h, MovieEvents* e, control::InputService& i)
    : host(h), events(e), input(i) {}

void addJoystickCommands(CommandTable& table, JoystickState& state) {
  table.add({"vantorel.joystickon",
             kFamily,
             {},
             "Lets the first joystick drive the pointer over the window; its buttons 1 to 4 "
             "click and type Space, A and S.",
             [&state](Call&) { joystickOn(state); }});
  table.add({"vantorel.joystickoff",
             kFamily,
             {},
             "Stops the joystick driving the pointer.",
             [&state](Call&) { joystickOff(state); }});
}

const Family& joystickFamily() {
  static const Family family = makeFamily<JoystickState>(
      "joystick",
      [](FamilyContext& ctx) {
        std::shared_ptr<control::InputService> owned;
        control::InputService* input = ctx.find<control::InputService>();
        if (!input) {
          owned = control::makeXTestInput();
          input = owned.get();
        }
        auto state = std::make_unique<JoystickState>(
            ctx.need<WindowHost>(), ctx.hasEvents() ? &ctx.events() : nullptr, *input);
        state->ownedInput = std::move(owned);
        return state;
      },
      addJoystickCommands);
  return family;
}

}  // namespace vantorel
