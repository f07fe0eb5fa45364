/*
 * Registers the control commands: ending the session, changing display modes, setting the
 * wallpaper, focusing or messaging windows, typing keys, moving the pointer, setting the output
 * volume, speaking text and switching drag-and-drop modes. Each command reads its arguments from
 * the Call and works through ControlState::services. Those pointers come from the family context
 * when it supplies a service, and otherwise from a real implementation that owned_ keeps alive.
 * SpeechJobs lets ControlState::stop end every speaking thread and refuse new ones; a full-screen
 * mode set by setdxres is restored after that.
 */
#include "commands/system/control/control_commands.h"

#include <QEventLoop>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "bridge/nested_wait.h"
#include "bridge/call.h"
#include "bridge/convert.h"
#include "bridge/errors.h"
#include "bridge/message_box.h"
#include "commands/window/window_host.h"

namespace vantorel {

namespace {

constexpr const char* kFamily = "control";

using control::InputService;

// Runs a service call; its failure becomes the command's.
template <typename F>
void throughService(F&& operation) {
  // Only std::runtime_error and its subclasses become a CommandError with the same text; any other
  // exception passes through unchanged.
  try {
    operation();
  } catch (const std::runtime_error& e) {
    throw CommandError(e.what());
  }
}

template <typename Service>
Service* serviceFrom(const FamilyContext& context, std::unique_ptr<Service> (*makeReal)(),
                     std::vector<std::shared_ptr<void>>& owned) {
  // A service supplied by the context is used as it is and not owned here. Otherwise the new
  // unique_ptr becomes a shared_ptr held in owned, which keeps it alive as long as that vector,
  // and the raw pointer is returned.
  if (Service* given = context.find<Service>()) return given;
  std::shared_ptr<Service> real = makeReal();
  owned.push_back(real);
  return real.get();
}

void endSession(Call& call, ControlState& state, control::SessionEnd action) {
  const std::string mode = call.value(1);
  const std::string question = call.value(2);
  // Any mode other than exactly "ask" ends the session without asking. Any answer other than OK
  // returns without changing anything.
  if (mode == "ask") {
    const MessageAnswer answer = showMessageBox(
        {question, applicationTitle(), MessageIcon::Information, MessageButtons::OkCancel},
        state.host.window());
    if (answer != MessageAnswer::Ok) return;
  }
  ExitState& exit = state.host.exitState();
  // The exit flag is set before end() is called. If end() throws, it goes back to its earlier
  // value, not to false, so an exit requested earlier stays requested.
  const bool before = exit.exitRequested;
  exit.exitRequested = true;
  try {
    state.services.session->end(action);
  } catch (const std::runtime_error& e) {
    // The session goes on, and so does the app.
    exit.exitRequested = before;
    throw CommandError(e.what());
  }
}

int clampToInt(int64_t v) {
  // Out-of-range values saturate: 5000000000 becomes 2147483647.
  return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void setResolution(Call& call, ControlState& state) {
  // The numbers are truncated toward zero, so 1024.7 becomes 1024.
  const int64_t width = static_cast<int64_t>(call.number(1));
  const int64_t height = static_cast<int64_t>(call.number(2));
  const std::string result = call.name(3);
  bool changed = false;
  // Never raises: any failure is "false".
  try {
    changed = state.services.display->setMode(clampToInt(width), clampToInt(height));
  } catch (const std::exception&) {
    changed = false;
  }
  call.writeBool(result, changed);
}

void setFullScreenMode(Call& call, ControlState& state) {
  const std::string width = call.value(1);
  const std::string height = call.value(2);
  const std::string bits = call.value(3);
  // Stored in this order; one converted before a failing one stays.
  state.fullScreenBits = strictInteger(bits);
  state.fullScreenWidth = strictInteger(width);
  state.fullScreenHeight = strictInteger(height);
  const int w = clampToInt(state.fullScreenWidth), h = clampToInt(state.fullScreenHeight),
            b = clampToInt(state.fullScreenBits);
  // fullScreen is set only after the mode change succeeded, so stop() restores only a mode that
  // this command actually set.
  if (!state.services.display->setFullScreenMode(w, h, b)) {
    char message[96];
    std::snprintf(message, sizeof message, "Display mode cannot be changed (%dx%d %dbit)", w, h, b);
    throw CommandError(message);
  }
  state.fullScreen = true;
  if (QWidget* window = state.host.window()) window->showFullScreen();
}

void sendMessage(Call& call, ControlState& state) {
  const int64_t window = call.integer(1);
  const int64_t message = call.integer(2);
  const int64_t wParam = call.integer(3);
  const int64_t lParam = call.integer(4);
  // A window id of zero or below is ignored without an error.
  if (window <= 0) return;
  state.services.windows->sendMessage(static_cast<uint64_t>(window), message, wParam, lParam);
}

// Events are sent in list order; shortcut depends on this to press Control before the letter and
// release it after.
void keys(ControlState& state, std::initializer_list<std::pair<InputService::Key, bool>> events) {
  for (const auto& [key, down] : events) state.services.input->key(key, down);
}

void shortcut(ControlState& state, InputService::Key letter) {
  using K = InputService::Key;
  keys(state, {{K::Control, true}, {letter, true}, {letter, false}, {K::Control, false}});
}

void setWaveVolume(Call& call, ControlState& state) {
  // Only the low 8 bits count, so 300 becomes 44. The balance is taken from the current volume and
  // kept.
  const int64_t level = call.integer(1) & 0xFF;
  const auto now = state.services.volume->read();
  if (!now) return;  // no output whose volume can be set
  state.services.volume->write(channelVolumes(level, waveLevel(*now).balance));
}

void setWaveBalance(Call& call, ControlState& state) {
  // Only the low 7 bits count, so 150 becomes 22. The level is taken from the current volume and
  // kept.
  const int64_t balance = call.integer(1) & 0x7F;
  const auto now = state.services.volume->read();
  if (!now) return;
  state.services.volume->write(channelVolumes(waveLevel(*now).level, balance));
}

void setWaveVolumeAdvanced(Call& call, ControlState& state) {
  const int64_t left = call.integer(1);
  const int64_t right = call.integer(2);
  // Each channel is one 16-bit word of the device's volume.
  state.services.volume->write({static_cast<int>(left & 0xFFFF), static_cast<int>(right & 0xFFFF)});
}

// Speaks on a thread of its own while the event loop turns here, so the
// window repaints, the movie plays on and may call further commands.
void say(Call& call, ControlState& state) {
  const std::string text = call.value(1);
  // Speech counts as a wait: past the limit of waits inside each other it
  // fails before it starts.
  const NestedWait wait;
  // Registering the job lets stopAll request its stop and wait for it to end.
  const std::shared_ptr<std::stop_source> job = state.speech.begin();
  if (!job) return;  // the app is closing
  std::atomic<bool> done{false};
  std::string failure;
  QEventLoop loop;
  // The thread uses this function's locals by reference, which is why it is joined before any
  // return or throw below.
  std::thread speaker([&] {
    try {
      state.services.speech->say(text, job->get_token());
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // end() runs even after a failure, so stopAll's wait can finish. Then done is set and a quit
    // is queued to the loop.
    state.speech.end(job);
    done = true;
    // Queued, so quit() runs on the loop's own thread from inside exec(). If done was already
    // true, exec() is skipped.
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  if (!done) loop.exec();
  // The loop also ends when the whole app quits: the speech stops with it.
  if (!done) job->request_stop();
  // The failure text is read only after the join, once the thread can no longer write it.
  speaker.join();
  if (!failure.empty()) throw CommandError(failure);
}

void dropMode(Call& call, ControlState& state, bool multiple) {
  const std::string variable = call.name(1);
  InputState& input = state.host.inputState();
  if (multiple) {
    // Turning one mode on turns the other off; the other mode's variable is kept as it was.
    input.multipleDropVariable = variable;
    input.multipleDrop = true;
    input.singleDrop = false;
  } else {
    input.singleDropVariable = variable;
    input.singleDrop = true;
    input.multipleDrop = false;
  }
  if (QWidget* window = state.host.window()) window->setAcceptDrops(true);
}

void stopDropMode(ControlState& state, bool multiple) {
  // The window takes no more drops, whichever mode is still on.
  if (QWidget* window = state.host.window()) window->setAcceptDrops(false);
  InputState& input = state.host.inputState();
  (multiple ? input.multipleDrop : input.singleDrop) = false;
}

}  // namespace

// Returns null once stopAll has run, so no new speech starts while the app shuts down.
std::shared_ptr<std::stop_source> SpeechJobs::begin() {
  std::lock_guard lock(mutex_);
  if (stopped_) return nullptr;
  active_.push_back(std::make_shared<std::stop_source>());
  return active_.back();
}

void SpeechJobs::end(const std::shared_ptr<std::stop_source>& job) {
  std::lock_guard lock(mutex_);
  // Removes the job by pointer identity and wakes stopAll, which checks again whether every job
  // has ended.
  std::erase(active_, job);
  ended_.notify_all();
}

void SpeechJobs::stopAll() {
  std::unique_lock lock(mutex_);
  stopped_ = true;
  // stopAll waits for every say thread to call end(), which each one does after its speech returns
  // or fails.
  for (const auto& job : active_) job->request_stop();
  // The speaking threads end soon after the request, without the UI thread.
  ended_.wait(lock, [this] { return active_.empty(); });
}

// Each service comes from the context when it has one, else from the real maker; the state holds
// the one it made.
ControlState::ControlState(WindowHost& h, const FamilyContext& context) : host(h) {
  services.session = serviceFrom(context, control::makeLogindSession, owned_);
  services.display = serviceFrom(context, control::makeXrandrDisplay, owned_);
  services.wallpaper = serviceFrom(context, control::makeDesktopWallpaper, owned_);
  services.volume = serviceFrom(context, control::makePulseVolume, owned_);
  services.speech = serviceFrom(context, control::makeEspeakSpeech, owned_);
  services.input = serviceFrom(context, control::makeXTestInput, owned_);
  services.windows = serviceFrom(context, control::makeX11Windows, owned_);
}

void ControlState::stop() {
  // Speech is stopped first; stopAll blocks until every speaking thread has ended.
  speech.stopAll();
  if (fullScreen) {
    try {
      // The flag is cleared whether or not the restore throws, so one mode set leads to at most
      // one restore attempt.
      services.display->restoreFullScreen();
    } catch (const std::exception&) {
      // The app is closing; there is no one left to tell.
    }
    fullScreen = false;
  }
}

WaveLevel waveLevel(control::ChannelVolumes v) {
  // For left = right = 32768, the sum is 65536, which gives level 128 and balance 50.
  const int64_t sum = int64_t(v.left) + v.right;
  WaveLevel out;
  // The level is half the mean channel volume divided by 256, rounded half to even.
  out.level = roundHalfEven(double(sum) / 512.0);
  // Both channels silent have no balance of their own: the middle.
  out.balance = sum == 0 ? 50 : roundHalfEven(100.0 * v.left / double(sum));
  return out;
}

control::ChannelVolumes channelVolumes(int64_t level, int64_t balance) {
  // For channelVolumes(128, 50), each side is round(6400 / 100) = 64, times 512 = 32768. This
  // reverses waveLevel's example.
  const int64_t left = roundHalfEven(double(level * balance) / 100.0) * 512;
  const int64_t right = roundHalfEven(double(level * (100 - balance)) / 100.0) * 512;
  return {static_cast<int>(left & 0xFFFF), static_cast<int>(right & 0xFFFF)};
}

void addControlCommands(CommandTable& table, ControlState& state) {
  using P = ParamSpec;
  using K = InputService::Key;
  const auto value = ParamMode::Value;
  const auto name = ParamMode::Name;

  struct SessionRow {
    const char* name;
    control::SessionEnd action;
    const char* summary;
  };
  // The three session commands differ only in their action, which each handler captures by value
  // from its row.
  for (const SessionRow& row :
       {SessionRow{"vantorel.shutdown", control::SessionEnd::PowerOff, "Powers the machine off"},
        SessionRow{"vantorel.restart", control::SessionEnd::Reboot, "Restarts the machine"},
        SessionRow{"vantorel.logoff", control::SessionEnd::Logoff, "Ends the user's session"}})
    table.add({row.name,
               kFamily,
               {P{"mode", value}, P{"question", value}},
               std::string(row.summary) +
                   " (systemd-logind); with the mode \"ask\" only after OK to the question.",
               [&state, action = row.action](Call& call) { endSession(call, state, action); }});
  table.add({"vantorel.setresolution",
             kFamily,
             {P{"width", value}, P{"height", value}, P{"result", name}},
             "Switches the screen to a mode of that size (XRandR); writes \"true\" when it "
             "changed.",
             [&state](Call& call) { setResolution(call, state); }});
  table.add({"vantorel.setdxres",
             kFamily,
             {P{"width", value}, P{"height", value}, P{"bits", value}},
             "Switches the screen to that mode for full-screen use and shows the window full "
             "screen; the bits per pixel must be the display's.",
             [&state](Call& call) { setFullScreenMode(call, state); }});
  table.add({"vantorel.unsetdxres", kFamily, {}, "Accepted; changes nothing.", [](Call&) {}});
  table.add({"vantorel.setwallpaper",
             kFamily,
             {P{"image", value}},
             "Sets the desktop's wallpaper, centred (the desktop environment's setting, else "
             "the root window).",
             [&state](Call& call) {
               const std::string path = call.path(1);
               throughService([&] { state.services.wallpaper->setDesktopWallpaper(path); });
             }});
  table.add({"vantorel.setwallpaper_alt",
             kFamily,
             {P{"image", value}},
             "Draws the picture on the X11 root window, centred.",
             [&state](Call& call) {
               const std::string path = call.path(1);
               throughService([&] { state.services.wallpaper->setRootBackground(path); });
             }});
  table.add({"vantorel.setwindowfocus",
             kFamily,
             {P{"window", value}},
             "Restores the window with that X11 id and makes it the active one.",
             [&state](Call& call) {
               // Unlike the other integer arguments, the window id is read leniently, with the
               // locale's decimal and thousands separators. An id of zero or below is ignored.
               const Separators s = localeSeparators();
               const int64_t window = lenientInteger(call.value(1), s.decimal, s.thousands);
               if (window > 0) state.services.windows->focus(static_cast<uint64_t>(window));
             }});
  table.add({"vantorel.sendmessage",
             kFamily,
             {P{"window", value}, P{"message", value}, P{"wparam", value}, P{"lparam", value}},
             "Sends the window with that X11 id a VANTOREL_MESSAGE client message carrying the "
             "message number and its two parameters.",
             [&state](Call& call) { sendMessage(call, state); }});
  struct KeyRow {
    const char* name;
    K letter;
    const char* summary;
  };
  // Each handler captures its row's letter by value, so the temporary rows can go once
  // registration is done.
  for (const KeyRow& row : {KeyRow{"vantorel.paste", K::V, "Types Ctrl+V."},
                            KeyRow{"vantorel.cut", K::X, "Types Ctrl+X."},
                            KeyRow{"vantorel.copy", K::C, "Types Ctrl+C."}})
    table.add({row.name, kFamily, {}, row.summary, [&state, letter = row.letter](Call&) {
                 shortcut(state, letter);
               }});
  table.add({"vantorel.clear", kFamily, {}, "Types Delete.", [&state](Call&) {
               keys(state, {{K::Delete, true}, {K::Delete, false}});
             }});
  table.add({"vantorel.setmouseposition",
             kFamily,
             {P{"x", value}, P{"y", value}},
             "Moves the mouse pointer to that point of the screen.",
             [&state](Call& call) {
               const int64_t x = call.integer(1);
               const int64_t y = call.integer(2);
               state.services.input->movePointer(clampToInt(x), clampToInt(y));
             }});
  table.add({"vantorel.setwavevolume",
             kFamily,
             {P{"level", value}},
             "Sets the output's volume level (0 to 255; the low 8 bits), keeping its balance.",
             [&state](Call& call) { setWaveVolume(call, state); }});
  table.add({"vantorel.setwavebalance",
             kFamily,
             {P{"balance", value}},
             "Sets the output's balance (0 right to 100 left; the low 7 bits), keeping its "
             "level.",
             [&state](Call& call) { setWaveBalance(call, state); }});
  table.add({"vantorel.setwavevolume_adv",
             kFamily,
             {P{"left", value}, P{"right", value}},
             "Sets the output's left and right volume (0 to 65535 each).",
             [&state](Call& call) { setWaveVolumeAdvanced(call, state); }});
  table.add({"vantorel.say",
             kFamily,
             {P{"text", value}},
             "Speaks the text (eSpeak NG) and returns when it has been spoken; the movie plays "
             "on meanwhile.",
             [&state](Call& call) { say(call, state); }});
  table.add({"vantorel.setdnd",
             kFamily,
             {P{"variable", name}},
             "Files dropped on the window are written into the variable one path after the "
             "other (the last stays); ends the multiple-drop mode.",
             [&state](Call& call) { dropMode(call, state, false); }});
  table.add({"vantorel.stopdnd",
             kFamily,
             {},
             "The window takes no more drops; single-drop off.",
             [&state](Call&) { stopDropMode(state, false); }});
  table.add({"vantorel.setdnd_multiple",
             kFamily,
             {P{"variable", name}},
             "Files dropped on the window are written into the variable as one text, each path "
             "after a \"|\"; ends the single-drop mode.",
             [&state](Call& call) { dropMode(call, state, true); }});
  table.add({"vantorel.stopdnd_multiple",
             kFamily,
             {},
             "The window takes no more drops; multiple-drop off.",
             [&state](Call&) { stopDropMode(state, true); }});
}

// Built once, on the first call. Each ControlState is given the context's WindowHost together with
// the context itself, from which it looks up services.
const Family& controlFamily() {
  static const Family family = makeFamily<ControlState>(
      "control",
      [](FamilyContext& ctx) {
        return std::make_unique<ControlState>(ctx.need<WindowHost>(), ctx);
      },
      addControlCommands);
  return family;
}

}  // namespace vantorel
