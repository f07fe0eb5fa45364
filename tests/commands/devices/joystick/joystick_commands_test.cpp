// The joystick commands with a device node made by the test (a FIFO that
// carries joystick event records) and the input they make on a private X
// server, recorded by a window there.

#include "commands/devices/joystick/joystick_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/joystick.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>
#include <fstream>

#include "bridge/bridge_state.h"
#include "bridge/log.h"
#include "bridge/movie_events.h"
#include "commands/system/control/x11_recorder.h"
#include "commands/system/info/xvfb_server.h"
#include "commands/window/window_host.h"
#include "support/command_runner.h"
#include "support/fake_player.h"

namespace vantorel {
namespace {

// Turns the Qt event loop in 5 ms slices until done() holds or 5 s pass, then returns done() once
// more, so a success that comes exactly at the deadline still counts.
template <typename F>
bool spinUntil(F done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

// Lets the event loop deliver what is pending for a moment.
void settle() {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A WindowHost whose only real part is a shown widget; close, sizing, blending and colour-key
// calls do nothing.
class TestHost : public WindowHost {
 public:
  TestHost() {
    window_.setGeometry(100, 50, 640, 400);
    window_.show();
  }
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

// Fields as built in the pointer test: frame left, frame top, frame height, client width, client
// height. X runs from 100 to 740 and Y from 77 to 477 over 0..65535, so Y 32768 gives 77 + 200 =
// 277; a zero client width or height gives no position.
TEST(PointerForStick, TheStickRangeCoversTheClientArea) {
  const WindowPlacement w{100, 50, 430, 640, 400};
  EXPECT_EQ(pointerForStick(w, 32767, 0), (std::pair<int, int>{420, 77}));  // 319.995 -> 320
  EXPECT_EQ(pointerForStick(w, 0, 65535), (std::pair<int, int>{100, 477}));
  EXPECT_EQ(pointerForStick(w, 65535, 32768), (std::pair<int, int>{740, 277}));
  EXPECT_FALSE(pointerForStick({100, 50, 30, 640, 0}, 1, 1));  // minimised: no client area
  EXPECT_FALSE(pointerForStick({100, 50, 30, 0, 400}, 1, 1));
}

// Each test has its own Xvfb, a recorder window there, and a FIFO standing in for the joystick
// device; environment variables point the runtime at that FIFO and at a log file in the temporary
// folder.
class JoystickCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    server_ = std::make_unique<testing::XvfbServer>("1024x768x24");
    if (!server_->running()) VANTOREL_SKIP_OR_FAIL("Xvfb is not available");
    recorder_ = std::make_unique<testing::X11Recorder>(server_->display());
    ASSERT_TRUE(recorder_->connected());
    fifo_ = dir_.path().toStdString() + "/js0";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    // Read and write: the test's end never waits for the runtime's.
    stick_ = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(stick_, 0);
    // joystickon opens the device named here; a missing path gives the no-joystick message
    // instead.
    setenv("VANTOREL_JOYSTICK", fifo_.c_str(), 1);
    setenv("VANTOREL_UNATTENDED", "1", 1);
    setenv("VANTOREL_LOG_FILE", (dir_.path() + "/log").toStdString().c_str(), 1);
    // Called after the log variable changes, and again in TearDown after it is removed.
    log::reset();
    context_.provide<WindowHost>(host_);
    families_ =
        std::make_unique<FamilySet>(std::vector<const Family*>{&joystickFamily()}, context_);
    families_->addRows(table_);
  }
  // Movie events are closed before the families stop, and the FIFO is closed last.
  void TearDown() override {
    events_.close();
    if (families_) families_->stop();
    if (stick_ >= 0) ::close(stick_);
    unsetenv("VANTOREL_JOYSTICK");
    unsetenv("VANTOREL_LOG_FILE");
    log::reset();
  }

  std::string run(const std::string& command) {
    return testing::runCommand(table_, player_, bridge_, command, "");
  }
  // Writes one whole js_event record into the FIFO, with its time left at zero.
  void send(uint8_t type, uint8_t number, int16_t value) {
    js_event e{};
    e.type = type;
    e.number = number;
    e.value = value;
    ASSERT_EQ(::write(stick_, &e, sizeof e), ssize_t(sizeof e));
  }
  void button(int number, bool down) { send(JS_EVENT_BUTTON, uint8_t(number), down ? 1 : 0); }
  std::string logText() {
    std::ifstream in((dir_.path() + "/log").toStdString());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The recorder's window under the pointer, with the keyboard focus.
  void focusRecorder() {
    // Covers the whole 1024x768 screen, so the window lies under the pointer wherever it is.
    const uint64_t w = recorder_->makeWindow(0, 0, 1024, 768, true);
    ASSERT_EQ(recorder_->focusedWindow(), w);
  }
  // Events reaching the recorder while the event loop turns.
  std::vector<std::string> recorded(size_t count) {
    // Collects until count events have come or 5 s pass, so on a timeout the equality check shows
    // whatever did arrive.
    std::vector<std::string> out;
    spinUntil([&] {
      for (std::string& e : recorder_->pendingEvents()) out.push_back(std::move(e));
      return out.size() >= count;
    });
    return out;
  }

  QTemporaryDir dir_;
  std::unique_ptr<testing::XvfbServer> server_;
  std::unique_ptr<testing::X11Recorder> recorder_;
  std::string fifo_;
  int stick_ = -1;
  TestHost host_;
  testing::FakePlayer player_;
  // Built after player_, and context_ after events_, because their initializers use those members;
  // moving the declarations would hand them unbuilt objects.
  MovieEvents events_{player_};
  FamilyContext context_{&events_};
  std::unique_ptr<FamilySet> families_;
  CommandTable table_;
  BridgeState bridge_;
};

// Button index 0 clicks, and indexes 1, 2 and 3 type space, "a" and "s"; each new press repeats
// every held button in button order.
TEST_F(JoystickCommands, ButtonsClickAndTypeEveryHeldButtonInOrder) {
  focusRecorder();
  ASSERT_EQ(run("vantorel.joystickon"), "");
  // The state on opening makes no input.
  send(JS_EVENT_BUTTON | JS_EVENT_INIT, 0, 0);
  button(2, true);  // button 3
  EXPECT_EQ(recorded(2), (std::vector<std::string>{"KeyPress a", "KeyRelease a"}));
  button(1, true);  // button 2, while 3 is held
  EXPECT_EQ(recorded(4), (std::vector<std::string>{"KeyPress space", "KeyPress a",
                                                   "KeyRelease space", "KeyRelease a"}));
  button(1, false);  // releases make nothing
  button(2, false);
  button(0, true);  // button 1: a click
  button(3, true);  // button 4, while 1 is held
  EXPECT_EQ(recorded(6),
            (std::vector<std::string>{"ButtonPress 1", "ButtonRelease 1", "ButtonPress 1",
                                      "KeyPress s", "ButtonRelease 1", "KeyRelease s"}));
  button(0, false);
  button(3, false);
  button(7, true);  // buttons beyond the fourth make nothing
  settle();
  EXPECT_TRUE(recorder_->pendingEvents().empty());
}

TEST_F(JoystickCommands, TheStickMovesThePointerOverTheClientArea) {
  ASSERT_EQ(run("vantorel.joystickon"), "");
  const QRect outer = host_.window()->frameGeometry();
  const QRect client = host_.window()->geometry();
  // Built from the window's real geometry rather than the requested one, so the test holds
  // wherever the window actually ends up.
  const auto expected = pointerForStick(
      {outer.left(), outer.top(), outer.height(), client.width(), client.height()}, 32767, 65535);
  ASSERT_TRUE(expected);
  // Axis 0 is X and axis 1 is Y.
  send(JS_EVENT_AXIS, 0, -1);     // X 32767
  send(JS_EVENT_AXIS, 1, 32767);  // Y 65535
  EXPECT_TRUE(spinUntil([&] { return recorder_->pointer() == *expected; }))
      << recorder_->pointer().first << "," << recorder_->pointer().second;
  // Minimised, the window has no client area to put the pointer on.
  host_.window()->showMinimized();
  send(JS_EVENT_AXIS, 0, -32767);
  settle();
  // The pointer stays where the last move before minimising put it.
  EXPECT_EQ(recorder_->pointer(), *expected);
}

TEST_F(JoystickCommands, OffStopsTheInputAndANewWatcherReplacesTheOld) {
  EXPECT_EQ(run("vantorel.joystickoff"), "There is no joystick watcher to switch off");
  focusRecorder();
  ASSERT_EQ(run("vantorel.joystickon"), "");
  // The second watcher replaces the first, so one press below must give one key pair, not two.
  ASSERT_EQ(run("vantorel.joystickon"), "");
  button(1, true);
  EXPECT_EQ(recorded(2), (std::vector<std::string>{"KeyPress space", "KeyRelease space"}));
  settle();
  EXPECT_TRUE(recorder_->pendingEvents().empty()) << "the stick acted twice";
  ASSERT_EQ(run("vantorel.joystickoff"), "");
  // Release first, so the next event is a fresh press that would type if the watcher still ran.
  button(1, false);
  button(1, true);
  settle();
  EXPECT_TRUE(recorder_->pendingEvents().empty());
}

TEST_F(JoystickCommands, WithoutAJoystickTheMessageComesAndOffStillWorks) {
  // The path does not exist; joystickon still succeeds and logs the message, and off then ends
  // that idle watcher.
  setenv("VANTOREL_JOYSTICK", (dir_.path() + "/none").toStdString().c_str(), 1);
  EXPECT_EQ(run("vantorel.joystickon"), "");
  EXPECT_NE(logText().find(std::string(": ") + kNoJoystickMessage + " -> OK"), std::string::npos)
      << logText();
  EXPECT_EQ(run("vantorel.joystickoff"), "");  // the watcher exists and does nothing
}

TEST_F(JoystickCommands, AnUnpluggedJoystickEndsItsWatcher) {
  ASSERT_EQ(run("vantorel.joystickon"), "");
  auto& state = families_->state<JoystickState>("joystick");
  ASSERT_TRUE(state.newest->worker.running());
  send(JS_EVENT_BUTTON, 0, 1);
  ::close(stick_);
  stick_ = -1;
  EXPECT_TRUE(spinUntil([&] { return !state.newest->worker.running(); }));
}

TEST_F(JoystickCommands, ClosingTheAppWithTheWatcherRunningEndsCleanly) {
  ASSERT_EQ(run("vantorel.joystickon"), "");
  // Queues 50 axis records, so stopping happens while the watcher still has input to handle.
  for (int i = 0; i < 50; ++i) send(JS_EVENT_AXIS, uint8_t(i % 2), int16_t(i * 100));
  auto& state = families_->state<JoystickState>("joystick");
  ASSERT_TRUE(state.newest->worker.running());
  events_.close();
  families_->stop();
  EXPECT_FALSE(state.newest->worker.running());
  // No movie event is left pending after the stop.
  EXPECT_EQ(events_.pending(), 0u);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  // A full QApplication because the test host shows a QWidget.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
