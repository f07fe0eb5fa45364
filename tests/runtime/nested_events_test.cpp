// Commands that wait keep the window's events flowing: the movie plays on
// while a script waits inside a command (a modal box shown to a person, a
// wait loop), the waiting script finds everything it held, and waits nest
// only so deep. Runs on the test X server: modal boxes are real windows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bridge/errors.h"
#include "bridge/log.h"
#include "bridge/message_box.h"
#include "bridge/nested_wait.h"
#include "player/widget/player_widget.h"
#include "support/held_script_movie.h"
#include "swfasm/assembler.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using player::PlayerWidget;
using testing::HeldFrom;

enum class Waiter { MessageBox, WaitLoop };

const char* waiterName(Waiter w) {
  return w == Waiter::MessageBox ? "MessageBox" : "WaitLoop";
}

class NestedEvents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    haveX = std::getenv("DISPLAY") != nullptr;
    setenv("QT_QPA_PLATFORM", haveX ? "xcb" : "offscreen", 1);
    static int argc = 1;
    static char name[] = "nested_events_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    if (!haveX) {
      if (std::getenv("CI")) FAIL() << "modal boxes need an X server (DISPLAY)";
      GTEST_SKIP() << "no X server: set DISPLAY (scripts/test starts Xvfb)";
    }
    // Boxes are shown to a person here; the log keeps the text of any box
    // that could not be.
    unsetenv("VANTOREL_UNATTENDED");
    logPath =
        fs::temp_directory_path() / ("vantorel-nested-" + std::to_string(::getpid()) + ".log");
    fs::remove(logPath);
    setenv("VANTOREL_LOG_FILE", logPath.c_str(), 1);
    log::reset();
  }
  void TearDown() override {
    unsetenv("VANTOREL_LOG_FILE");
    log::reset();
    fs::remove(logPath);
  }

  // Waits the way a command does, until `done`.
  static void wait(Waiter waiter, const std::function<bool()>& done) {
    if (waiter == Waiter::MessageBox) {
      MessageBoxRequest box;
      box.text = "waiting";
      showMessageBox(box);
    } else {
      waitFor(done, std::chrono::seconds(60));
    }
  }

  // Clicks OK on the open modal box when `close` says so.
  static void closeBoxWhen(const std::function<bool()>& close) {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      if (close()) box->button(QMessageBox::Ok)->click();
  }

  std::string logText() const {
    std::ifstream in(logPath);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  static std::string writeMovie(const std::string& source) {
    const auto bytes = swfasm::assemble(source);
    const fs::path path =
        fs::temp_directory_path() / ("vantorel-nested-" + std::to_string(::getpid()) + ".swf");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
  }

  static inline bool haveX = false;
  fs::path logPath;
};

bool collected(const std::vector<size_t>& sizes) {
  for (size_t i = 1; i < sizes.size(); ++i)
    if (sizes[i] < sizes[i - 1]) return true;
  return false;
}

// Each way of waiting, from each place a script runs: while it waits the
// movie plays its 140 frames (the garbage they make is collected), then the
// script goes on with everything it held.
TEST_F(NestedEvents, TheMoviePlaysOnWhileAScriptWaits) {
  for (Waiter waiter : {Waiter::MessageBox, Waiter::WaitLoop}) {
    for (HeldFrom from : {HeldFrom::FrameScript, HeldFrom::ButtonHandler, HeldFrom::Interval}) {
      SCOPED_TRACE(std::string(waiterName(waiter)) + " from " + testing::heldFromName(from));
      const std::string path = writeMovie(testing::heldScriptMovie(from, 120));
      PlayerWidget widget;
      widget.resize(200, 200);
      widget.show();
      std::string out, messages;
      widget.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
      widget.setLogHandler([&](const std::string& m) { messages += m + "\n"; });
      auto played = [&] { return out.find("played 70") != std::string::npos; };
      int waits = 0;
      bool returned = false;
      widget.setFSCommandHandler([&](const std::string& command, const std::string&) {
        if (command != "wait") return;
        ++waits;
        wait(waiter, played);
        returned = true;
      });
      std::vector<size_t> heap;
      QTimer watch;
      QObject::connect(&watch, &QTimer::timeout, [&] {
        if (waits > 0 && !returned) heap.push_back(widget.engine().stage().vm().heap.size());
        closeBoxWhen(played);
      });
      watch.start(2);
      // Should the movie go astray, the box closes and the checks fail.
      QTimer::singleShot(60000, [&] { closeBoxWhen([] { return true; }); });
      widget.setMovie(path);

      QElapsedTimer clock;
      clock.start();
      bool pressed = false;
      while (!returned && clock.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        if (from == HeldFrom::ButtonHandler && !pressed && widget.frameNum() >= 1) {
          // The press runs the handler, which waits inside the release.
          pressed = true;
          const QPointF at(100, 100);
          QMouseEvent press(QEvent::MouseButtonPress, at, widget.mapToGlobal(at), Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier);
          QMouseEvent release(QEvent::MouseButtonRelease, at, widget.mapToGlobal(at),
                              Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
          QApplication::sendEvent(&widget, &press);
          QApplication::sendEvent(&widget, &release);
        }
      }
      EXPECT_TRUE(returned);
      EXPECT_EQ(waits, 1);
      EXPECT_EQ(out, testing::heldScriptTrace());
      EXPECT_EQ(widget.frameNum(), 3);
      EXPECT_TRUE(collected(heap)) << "no collection ran while the script waited";
      EXPECT_EQ(messages, "");
      fs::remove(path);
    }
  }
}

// Every frame calls a command that waits, so waits nest inside each other
// until the limit refuses one; the waits then end one by one, and the movie
// plays on.
TEST_F(NestedEvents, WaitsNestOnlySoDeep) {
  for (Waiter waiter : {Waiter::MessageBox, Waiter::WaitLoop}) {
    SCOPED_TRACE(waiterName(waiter));
    const std::string path = writeMovie(R"(
      version 6
      rate 120
      frame
      doaction
        push "n", "n"
        getVariable
        increment
        setVariable
        fscommand "wait" ""
      end
      frame
    )");
    PlayerWidget widget;
    std::string error;
    int deepest = 0;
    bool unwound = false;
    int returnedAfterError = 0;
    widget.setFSCommandHandler([&](const std::string& command, const std::string&) {
      if (command != "wait" || !error.empty()) return;
      deepest = std::max(deepest, NestedWait::depth() + 1);
      try {
        wait(waiter, [&] { return !error.empty(); });
        if (!error.empty()) ++returnedAfterError;
      } catch (const CommandError& e) {
        error = e.what();
      }
      unwound = NestedWait::depth() == 0;
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout,
                     [&] { closeBoxWhen([&] { return !error.empty(); }); });
    watch.start(2);
    QTimer::singleShot(60000, [&] {
      if (error.empty()) error = "the limit never came";
    });
    widget.setMovie(path);
    QElapsedTimer clock;
    clock.start();
    while (!unwound && clock.elapsed() < 60000)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(error, kTooManyWaits);
    EXPECT_EQ(deepest, kMaxNestedWaits + 1);
    EXPECT_EQ(returnedAfterError, kMaxNestedWaits);
    EXPECT_EQ(NestedWait::depth(), 0);
    if (waiter == Waiter::MessageBox) {
      EXPECT_NE(
          logText().find("messagebox [none] : waiting -> not shown: " + std::string(kTooManyWaits)),
          std::string::npos)
          << logText();
    }
    // The movie plays on.
    const int before = std::stoi(widget.getVariable("n"));
    while (std::stoi(widget.getVariable("n")) < before + 3 && clock.elapsed() < 60000)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GE(std::stoi(widget.getVariable("n")), before + 3);
    fs::remove(path);
  }
}

}  // namespace
}  // namespace vantorel
