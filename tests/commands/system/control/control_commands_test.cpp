// The system control commands. Session end, display modes, the desktop's
// wallpaper and the volume go to recording services (the real ones would
// change the machine running the test); keys, the pointer, window focus
// and messages go to a private X server, speech to a private sound server.

#include "commands/system/control/control_commands.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <fstream>

#include "bridge/bridge_state.h"
#include "bridge/log.h"
#include "commands/system/control/pulse_server.h"
#include "commands/system/control/x11_recorder.h"
#include "commands/system/info/xvfb_server.h"
#include "commands/window/window_host.h"
#include "support/command_runner.h"
#include "support/fake_player.h"

namespace vantorel {
namespace {

using control::ChannelVolumes;
using control::SessionEnd;

// Records every end request and throws the refusal text when one is set, so both the success path
// and the failure path can be checked.
class RecordingSession : public control::SessionService {
 public:
  std::vector<SessionEnd> ended;
  std::string refusal;  // thrown when set
  void end(SessionEnd action) override {
    if (!refusal.empty()) throw std::runtime_error(refusal);
    ended.push_back(action);
  }
};

// Offers only 1024x768 and 800x600; setMode logs each call and leaves the mode unchanged for any
// other size.
class RecordingDisplay : public control::DisplayService {
 public:
  std::vector<std::pair<int, int>> sizes{{1024, 768}, {800, 600}};
  int depth = 24;
  std::pair<int, int> mode{1024, 768};
  std::vector<std::string> calls;
  bool setMode(int w, int h) override {
    calls.push_back("mode " + std::to_string(w) + "x" + std::to_string(h));
    if (std::find(sizes.begin(), sizes.end(), std::make_pair(w, h)) == sizes.end()) return false;
    mode = {w, h};
    return true;
  }
  bool setFullScreenMode(int w, int h, int bits) override {
    calls.push_back("full " + std::to_string(w) + "x" + std::to_string(h) + "x" +
                    std::to_string(bits));
    // Only the display's own depth (24) or 32 bits is accepted.
    if (bits != depth && bits != 32) return false;
    // Saved once, at the first full-screen change, so later changes still restore the mode from
    // before full screen began.
    if (!saved) saved = mode;
    return setMode(w, h);
  }
  void restoreFullScreen() override {
    calls.push_back("restore");
    // saved is not cleared here, so a second restore returns to the same mode.
    if (saved) mode = *saved;
  }
  std::optional<std::pair<int, int>> saved;
};

// Any path containing "missing" throws, like a picture that cannot load; other paths are recorded
// as "desktop" or "root" plus the path received.
class RecordingWallpaper : public control::WallpaperService {
 public:
  std::vector<std::string> calls;
  void setDesktopWallpaper(const std::string& path) override {
    if (path.find("missing") != std::string::npos)
      throw std::runtime_error("Cannot load the picture '" + path + "'");
    calls.push_back("desktop " + path);
  }
  void setRootBackground(const std::string& path) override { calls.push_back("root " + path); }
};

// Starts at 32768 on each channel; when volumes is reset, read reports no output, and writes are
// then ignored and not recorded.
class RecordingVolume : public control::VolumeService {
 public:
  std::optional<ChannelVolumes> volumes = ChannelVolumes{32768, 32768};
  std::vector<ChannelVolumes> writes;
  std::optional<ChannelVolumes> read() override { return volumes; }
  void write(ChannelVolumes v) override {
    if (!volumes) return;
    writes.push_back(v);
    volumes = v;
  }
};

// A window host with real exit and input state and a plain QWidget; the other window operations do
// nothing.
class TestHost : public WindowHost {
 public:
  ExitState& exitState() override { return exit_; }
  InputState& inputState() override { return input_; }
  void requestClose() override {}
  QWidget* window() override { return &window_; }
  void setKeepFrameSize(bool) override {}
  void refit() override {}
  void setAlphaBlending(bool) override {}
  void setOpacity(int) override {}
  void setColourKeyEnabled(bool) override {}
  void setColourKey(uint32_t) override {}

 private:
  ExitState exit_;
  InputState input_;
  QWidget window_;
};

// The four recording services are provided to the context before ControlState is built from it, so
// the commands reach them rather than the machine.
class ControlCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    setenv("VANTOREL_UNATTENDED", "1", 1);
    setenv("VANTOREL_LOG_FILE", (dir_.path() + "/log").toStdString().c_str(), 1);
    // Cleared so that no answer left over from another test can answer a box here.
    unsetenv("VANTOREL_ANSWER");
    log::reset();
    context_.provide<control::SessionService>(session_);
    context_.provide<control::DisplayService>(display_);
    context_.provide<control::WallpaperService>(wallpaper_);
    context_.provide<control::VolumeService>(volume_);
    state_ = std::make_unique<ControlState>(host_, context_);
    addControlCommands(table_, *state_);
  }
  void TearDown() override {
    // ControlState is stopped first, which restores any full-screen mode before the log is reset.
    state_->stop();
    unsetenv("VANTOREL_LOG_FILE");
    unsetenv("VANTOREL_ANSWER");
    log::reset();
  }
  // Returns the command's result, where "" means success and anything else is the error text.
  std::string run(const std::string& command, const std::string& args = "") {
    return testing::runCommand(table_, player_, bridge_, command, args);
  }
  std::string logText() {
    std::ifstream in((dir_.path() + "/log").toStdString());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  QTemporaryDir dir_;
  TestHost host_;
  RecordingSession session_;
  RecordingDisplay display_;
  RecordingWallpaper wallpaper_;
  RecordingVolume volume_;
  FamilyContext context_;
  std::unique_ptr<ControlState> state_;
  CommandTable table_;
  testing::FakePlayer player_;
  BridgeState bridge_;
};

TEST_F(ControlCommands, SessionEndsAskOnlyForTheExactWordAndOnlyOkGoesOn) {
  struct Case {
    const char* command;
    const char* mode;
    const char* answer;  // nullptr: no box may come
    std::vector<SessionEnd> ended;
  } cases[] = {
      {"vantorel.shutdown", "noask", nullptr, {SessionEnd::PowerOff}},
      {"vantorel.restart", "ASK", nullptr, {SessionEnd::Reboot}},
      {"vantorel.logoff", "", nullptr, {SessionEnd::Logoff}},
      {"vantorel.shutdown", "ask", "Cancel", {}},
      {"vantorel.restart", "ask", "OK", {SessionEnd::Reboot}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.mode);
    // Each case starts clean: no ended sessions, no exit request, and an empty log, so the check
    // for a box sees only this case.
    session_.ended.clear();
    host_.exitState().exitRequested = false;
    std::ofstream(dir_.path().toStdString() + "/log", std::ios::trunc);
    // When it is set, this variable answers the box; it is unset right after the call so it cannot
    // reach a later case.
    if (c.answer) setenv("VANTOREL_ANSWER", c.answer, 1);
    EXPECT_EQ(run(c.command, "\"" + std::string(c.mode) + "\",\"Really leave?\""), "");
    unsetenv("VANTOREL_ANSWER");
    EXPECT_EQ(session_.ended, c.ended);
    // The app is asked to exit exactly when the session was ended.
    EXPECT_EQ(host_.exitState().exitRequested, !c.ended.empty());
    // A box counts as asked only if the log shows both the information box and the question
    // followed by its answer.
    const bool asked = logText().find("messagebox [information]") != std::string::npos &&
                       logText().find("Really leave? -> ") != std::string::npos;
    EXPECT_EQ(asked, c.answer != nullptr) << logText();
  }
}

TEST_F(ControlCommands, ASessionThatCannotEndSaysWhyAndTheAppGoesOn) {
  session_.refusal = "The session cannot be ended: Access denied";
  // The service's exception text becomes the command's error, and the app is not asked to exit.
  EXPECT_EQ(run("vantorel.logoff", "\"noask\",\"\""), "The session cannot be ended: Access denied");
  EXPECT_FALSE(host_.exitState().exitRequested);
}

TEST_F(ControlCommands, ResolutionIsTrueOnlyForAModeTheDisplayHas) {
  struct Case {
    const char* args;
    const char* result;
    std::pair<int, int> mode;
  } cases[] = {
      {R"("800","600")", "true", {800, 600}},
      {R"("640","480")", "false", {800, 600}},     // no such mode: unchanged
      {R"("1024.9","768")", "true", {1024, 768}},  // the fraction is cut off
      {R"("wide","768")", "false", {1024, 768}},   // lenient: 0
      {R"("-800","600")", "false", {1024, 768}},   // negative
  };
  for (const Case& c : cases) {
    // The last argument names the variable that receives "true" or "false".
    EXPECT_EQ(run("vantorel.setresolution", std::string(c.args) + ",ok"), "") << c.args;
    EXPECT_EQ(player_.variables["ok"], c.result) << c.args;
    // A refused mode leaves the display where the earlier rows put it, so rows two, four and five
    // each check against the mode left by the row before.
    EXPECT_EQ(display_.mode, c.mode) << c.args;
  }
}

TEST_F(ControlCommands, FullScreenModeNeedsTheDisplaysDepthAndEndsWithTheApp) {
  // 16 bits is neither the depth of 24 nor 32, so the mode is refused and the window does not go
  // full screen.
  EXPECT_EQ(run("vantorel.setdxres", R"("800","600","16")"),
            "Display mode cannot be changed (800x600 16bit)");
  EXPECT_FALSE(host_.window()->isFullScreen());
  // Converted in the order bits, width, height: those before a failure stay.
  EXPECT_EQ(run("vantorel.setdxres", R"("640","tall","24")"),
            "'tall' is not a valid integer value");
  // Bits 24 and width 640 were stored before "tall" failed, and the height keeps the 600 stored by
  // the first call.
  EXPECT_EQ(state_->fullScreenBits, 24);
  EXPECT_EQ(state_->fullScreenWidth, 640);
  EXPECT_EQ(state_->fullScreenHeight, 600);
  EXPECT_EQ(run("vantorel.setdxres", R"("800","600","32")"), "");
  EXPECT_EQ(display_.mode, (std::pair<int, int>{800, 600}));
  EXPECT_TRUE(host_.window()->isFullScreen());
  // unsetdxres leaves the display at 800x600; the original mode comes back only when ControlState
  // stops, and restore is the last call made.
  EXPECT_EQ(run("vantorel.unsetdxres"), "");
  EXPECT_EQ(display_.mode, (std::pair<int, int>{800, 600}));
  state_->stop();
  EXPECT_EQ(display_.mode, (std::pair<int, int>{1024, 768}));
  EXPECT_EQ(display_.calls.back(), "restore");
}

TEST_F(ControlCommands, WallpaperPathsAcceptBackslashesAndFailuresAreReported) {
  EXPECT_EQ(run("vantorel.setwallpaper", R"("pics\sea.png")"), "");
  EXPECT_EQ(run("vantorel.setwallpaper_alt", R"("pics\sea.png")"), "");
  EXPECT_EQ(run("vantorel.setwallpaper", R"("missing.png")"),
            "Cannot load the picture 'missing.png'");
  // Backslashes arrive as slashes; setwallpaper reaches the desktop call and setwallpaper_alt the
  // root call, and the failed load records nothing.
  EXPECT_EQ(wallpaper_.calls,
            (std::vector<std::string>{"desktop pics/sea.png", "root pics/sea.png"}));
}

TEST_F(ControlCommands, VolumeAndBalanceFollowTheDevicesWordsWrapsIncluded) {
  struct Case {
    ChannelVolumes before;
    const char* command;
    const char* value;
    ChannelVolumes after;
  } cases[] = {
      // Level 128, balance 50; 300 is level 44.
      {{32768, 32768}, "vantorel.setwavevolume", "300", {11264, 11264}},
      // 255 at 50 is 127.5 a side, 128 as rounded, and 128 x 512 wraps to 0.
      {{32768, 32768}, "vantorel.setwavevolume", "-1", {0, 0}},
      // Silence has no balance of its own: the middle.
      {{0, 0}, "vantorel.setwavevolume", "100", {25600, 25600}},
      // Level 128 all to the left is 65536, one past a 16-bit word.
      {{32768, 32768}, "vantorel.setwavebalance", "100", {0, 0}},
      {{32768, 32768}, "vantorel.setwavebalance", "150", {14336, 51200}},  // 150 -> 22
      {{51200, 0}, "vantorel.setwavebalance", "50", {25600, 25600}},
  };
  // Each row sets the starting words, so the level and balance are read from them before the
  // write; for example, {51200, 0} reads as level 100 all to one side, and balance 50 splits it
  // into 50 a side, which is 25600 each.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.value);
    volume_.volumes = c.before;
    EXPECT_EQ(run(c.command, std::string("\"") + c.value + "\""), "");
    EXPECT_EQ(volume_.volumes, c.after);
  }
  volume_.writes.clear();
  // The advanced form writes the two channel words directly, keeping only the low 16 bits of
  // 70000.
  EXPECT_EQ(run("vantorel.setwavevolume_adv", R"("70000","5")"), "");
  EXPECT_EQ(volume_.volumes, (ChannelVolumes{70000 & 0xFFFF, 5}));
  EXPECT_EQ(run("vantorel.setwavevolume", R"("loud")"), "'loud' is not a valid integer value");
  EXPECT_EQ(run("vantorel.setwavevolume_adv", R"("1","x")"), "'x' is not a valid integer value");
  // Neither failed conversion wrote anything, so only the advanced write is counted.
  EXPECT_EQ(volume_.writes.size(), 1u);
  // No output whose volume can be set: nothing happens, and nothing fails.
  volume_.volumes.reset();
  EXPECT_EQ(run("vantorel.setwavevolume", R"("10")"), "");
  EXPECT_EQ(run("vantorel.setwavebalance", R"("10")"), "");
  EXPECT_EQ(volume_.writes.size(), 1u);
}

// Level and balance are converted to and from channel words directly, with no service involved.
TEST(WaveLevel, ReadAndWrittenAsTheDeviceWordsSay) {
  EXPECT_EQ(waveLevel({32768, 32768}).level, 128);
  EXPECT_EQ(waveLevel({32768, 32768}).balance, 50);
  EXPECT_EQ(waveLevel({65535, 0}).balance, 100);
  EXPECT_EQ(waveLevel({0, 0}).balance, 50);
  EXPECT_EQ(channelVolumes(255, 100), (ChannelVolumes{(255 * 512) & 0xFFFF, 0}));
  // Balance 127 puts 127 on one side of a level of 100 and -27 on the other, and both are kept to
  // 16 bits.
  EXPECT_EQ(channelVolumes(100, 127), (ChannelVolumes{127 * 512 & 0xFFFF, (-27 * 512) & 0xFFFF}));
}

// Each set command turns the other mode off, while either stop command closes the window to drops,
// whichever flags stay set.
TEST_F(ControlCommands, DropModesExcludeEachOtherAndStopTakesNoMoreDrops) {
  InputState& input = host_.inputState();
  EXPECT_EQ(run("vantorel.setdnd_multiple", "all"), "");
  EXPECT_TRUE(input.multipleDrop);
  EXPECT_EQ(input.multipleDropVariable, "all");
  EXPECT_EQ(run("vantorel.setdnd", "one"), "");
  EXPECT_TRUE(input.singleDrop);
  EXPECT_FALSE(input.multipleDrop);
  EXPECT_EQ(input.singleDropVariable, "one");
  EXPECT_TRUE(host_.window()->acceptDrops());
  // Stopping the other mode still closes the window to drops.
  EXPECT_EQ(run("vantorel.stopdnd_multiple"), "");
  EXPECT_TRUE(input.singleDrop);
  EXPECT_FALSE(host_.window()->acceptDrops());
  EXPECT_EQ(run("vantorel.setdnd_multiple", "all"), "");
  EXPECT_TRUE(host_.window()->acceptDrops());
  EXPECT_EQ(run("vantorel.stopdnd"), "");
  EXPECT_FALSE(input.singleDrop);
  // Setting the multiple mode again while the single one was still set leaves multiple set after
  // stopdnd.
  EXPECT_TRUE(input.multipleDrop);
  EXPECT_FALSE(host_.window()->acceptDrops());
}

// Keys, the pointer, focus and messages on a private X server.
class ControlOnX11 : public ControlCommands {
 protected:
  // A 640x480 Xvfb server at depth 24 and a recorder on its display are started before the base
  // SetUp; the test is skipped or failed when Xvfb cannot run.
  void SetUp() override {
    server_ = std::make_unique<testing::XvfbServer>("640x480x24");
    if (!server_->running()) VANTOREL_SKIP_OR_FAIL("Xvfb is not available");
    recorder_ = std::make_unique<testing::X11Recorder>(server_->display());
    ASSERT_TRUE(recorder_->connected());
    ControlCommands::SetUp();
  }
  std::unique_ptr<testing::XvfbServer> server_;
  std::unique_ptr<testing::X11Recorder> recorder_;
};

TEST_F(ControlOnX11, ShortcutKeysGoToTheFocusInTheirOrder) {
  // The last argument asks for a window that is shown and focused, so the keys have a target.
  const uint64_t w = recorder_->makeWindow(10, 10, 200, 100, true);
  ASSERT_EQ(recorder_->focusedWindow(), w);
  struct Case {
    const char* command;
    std::vector<std::string> events;
  } cases[] = {
      {"vantorel.paste",
       {"KeyPress Control_L", "KeyPress v", "KeyRelease v", "KeyRelease Control_L"}},
      {"vantorel.cut",
       {"KeyPress Control_L", "KeyPress x", "KeyRelease x", "KeyRelease Control_L"}},
      {"vantorel.copy",
       {"KeyPress Control_L", "KeyPress c", "KeyRelease c", "KeyRelease Control_L"}},
      {"vantorel.clear", {"KeyPress Delete", "KeyRelease Delete"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.command), "");
    // Takes the next events in arrival order, so each command's presses and releases must come in
    // exactly this order.
    EXPECT_EQ(recorder_->events(c.events.size()), c.events) << c.command;
  }
  // No command sent more events than its row lists.
  EXPECT_TRUE(recorder_->pendingEvents().empty());
}

TEST_F(ControlOnX11, PointerFocusAndMessagesReachTheirWindows) {
  EXPECT_EQ(run("vantorel.setmouseposition", R"("123","45")"), "");
  EXPECT_EQ(recorder_->pointer(), (std::pair<int, int>{123, 45}));
  EXPECT_EQ(run("vantorel.setmouseposition", R"("5","far")"), "'far' is not a valid integer value");
  // A failed conversion leaves the pointer where the first call put it.
  EXPECT_EQ(recorder_->pointer(), (std::pair<int, int>{123, 45}));

  // A window not shown is shown and gets the focus.
  const uint64_t hidden = recorder_->makeWindow(50, 50, 100, 100, false);
  EXPECT_EQ(run("vantorel.setwindowfocus", "\"" + std::to_string(hidden) + "\""), "");
  EXPECT_TRUE(recorder_->mapped(hidden));
  EXPECT_EQ(recorder_->focusedWindow(), hidden);
  // Ids that name no window change nothing.
  EXPECT_EQ(run("vantorel.setwindowfocus", R"("0")"), "");
  EXPECT_EQ(run("vantorel.setwindowfocus", R"("999999999")"), "");
  EXPECT_EQ(recorder_->focusedWindow(), hidden);

  const std::string id = "\"" + std::to_string(hidden) + "\"";
  EXPECT_EQ(run("vantorel.sendmessage", id + R"(,"1024","7","-3")"), "");
  // The message arrives as a ClientMessage carrying its number and the two values as given,
  // including the negative one.
  EXPECT_EQ(recorder_->events(1),
            std::vector<std::string>{"ClientMessage VANTOREL_MESSAGE 1024 7 -3"});
  EXPECT_EQ(run("vantorel.sendmessage", id + R"(,"16","x","0")"),
            "'x' is not a valid integer value");
  EXPECT_EQ(run("vantorel.sendmessage", R"("999999999","16","0","0")"), "");
  // Neither the bad value nor the id that names no window sent anything.
  EXPECT_TRUE(recorder_->pendingEvents().empty());
}

// Speech to a private sound server; the test records what it plays.
class ControlSpeech : public ControlCommands {
 protected:
  // The sound server runs from a folder inside the test's temporary directory and is started
  // before the base SetUp; the test is skipped or failed without it.
  void SetUp() override {
    pulse_ = std::make_unique<testing::PulseServer>(
        std::filesystem::path(dir_.path().toStdString()) / "pulse");
    if (!pulse_->running()) VANTOREL_SKIP_OR_FAIL("pulseaudio is not available (sound server)");
    ControlCommands::SetUp();
  }
  std::unique_ptr<testing::PulseServer> pulse_;
};

TEST_F(ControlSpeech, SayReturnsOnceSpokenWhileTheEventLoopTurns) {
  pulse_->record();
  int ticks = 0;
  QTimer timer;
  // The 20 ms timer counts loop turns made while say waits for the speech to end.
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(20);
  EXPECT_EQ(run("vantorel.say", R"("Hello from the movie. This is a sentence to speak.")"), "");
  timer.stop();
  pulse_->stopRecording();
  // A peak above 1000 shows that speech was actually played.
  EXPECT_GT(pulse_->loudest(), 1000) << "nothing was heard";
  // The loop turned while the text was spoken (the movie plays on).
  EXPECT_GT(ticks, 0);
  // Empty text is not an error.
  EXPECT_EQ(run("vantorel.say", R"("")"), "");
}

TEST_F(ControlSpeech, TheAppClosingEndsSpeechAndLaterTextsAreNotSpoken) {
  // Closing from inside the wait, as a close request handled there would.
  QTimer::singleShot(200, [&] { state_->stop(); });
  EXPECT_EQ(run("vantorel.say", "\"" + std::string(2000, 'a') + " the end\""), "");
  pulse_->record();
  EXPECT_EQ(run("vantorel.say", R"("not heard")"), "");
  pulse_->stopRecording();
  // After the stop, later text is not played; the recording stays near silence.
  EXPECT_LT(pulse_->loudest(), 100);
}

TEST_F(ControlCommands, SpeechWithoutASoundServerSaysSo) {
  // Points the sound client at a path where no server runs.
  setenv("PULSE_SERVER", (dir_.path() + "/no-server").toStdString().c_str(), 1);
  const std::string error = run("vantorel.say", R"("hello")");
  unsetenv("PULSE_SERVER");
  // rfind from position 0 checks only that the error starts with this prefix, since the rest
  // depends on the sound library.
  EXPECT_EQ(error.rfind("Speech cannot be played: ", 0), 0u) << error;
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  // QApplication is needed here because TestHost creates a QWidget and the tests read its
  // full-screen and drop state.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
