// The movie clock an application keeps: getTimer, timers and dates follow
// real time however slow the frames are, while the headless engine's clock
// moves on by one frame interval per frame so that its runs repeat.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "player/engine.h"
#include "player/widget/player_widget.h"
#include "swfasm/assembler.h"

namespace vantorel::player {
namespace {

constexpr int kSlowMs = 150;   // what the host spends in each frame
constexpr int kFrameMs = 250;  // the movie's own frame interval

// Each frame counts itself and calls the host with getTimer(), the date's
// time and the getTimer() of the interval's last call, "T:D:L"; a 10 ms
// interval counts its calls meanwhile.
const char* kMovie = R"(
  version 8
  rate 4
  frame
  doaction
    push "ticks", 0
    setVariable
    push "frames", 0
    setVariable
    push "last", -1
    setVariable
    push 10
    function ''
      push "ticks", "ticks"
      getVariable
      increment
      setVariable
      push "last"
      getTime
      setVariable
    end
    push 2, "setInterval"
    callFunction
    pop
    push "_root"
    getVariable
    push "onEnterFrame"
    function ''
      push "frames", "frames"
      getVariable
      increment
      setVariable
      push "FSCommand:slow"
      getTime
      push ":"
      add2
      push 0, 0, "Date"
      newObject
      push "getTime"
      callMethod
      add2
      push ":"
      add2
      push "last"
      getVariable
      add2
      getURL2
    end
    setMember
    stop
  end
  frame
)";

struct Reading {
  double timer;
  double date;
  double lastTick;
};

// The host's handler: records what the frame read, and is slow on every
// other frame: those frames end later than the next one was due.
std::function<void(const std::string&, const std::string&)> slowHost(std::vector<Reading>& out) {
  return [&out](const std::string& command, const std::string& args) {
    if (command != "slow") return;
    size_t a = args.find(':'), b = args.find(':', a + 1);
    out.push_back({std::stod(args.substr(0, a)), std::stod(args.substr(a + 1, b - a - 1)),
                   std::stod(args.substr(b + 1))});
    if (out.size() % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(kSlowMs));
  };
}

// Whether the reading came after the host slept in the frame before.
bool afterSleep(size_t i) {
  return i % 2 == 1;
}

QApplication& app() {
  static int argc = 1;
  static char name[] = "player_real_clock_test";
  static char* argv[] = {name, nullptr};
  static QApplication instance(argc, argv);
  return instance;
}

TEST(RealClock, ApplicationTimeFollowsTheRealClockWhenFramesAreSlow) {
  app();
  auto path = std::filesystem::temp_directory_path() /
              ("vantorel-real-clock-" + std::to_string(::getpid()) + ".swf");
  {
    auto bytes = swfasm::assemble(kMovie);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  PlayerWidget widget;
  std::vector<Reading> readings;
  widget.setFSCommandHandler(slowHost(readings));
  widget.setMovie(path.string());
  std::filesystem::remove(path);
  QElapsedTimer waited;
  waited.start();
  while (readings.size() < 5 && waited.elapsed() < 30000)
    app().processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(readings.size(), 5u);
  bool tickedBetweenFrames = false;
  for (size_t i = 1; i < readings.size(); ++i) {
    const Reading &before = readings[i - 1], &now = readings[i];
    EXPECT_GT(now.timer, before.timer) << i;
    // The host's sleep counts in full, though it was longer than a frame.
    if (afterSleep(i)) {
      EXPECT_GE(now.timer - before.timer, kSlowMs) << i;
      EXPECT_GE(now.date - before.date, kSlowMs - 1) << i;
    }
    // The interval keeps its own time between frames instead of waiting
    // for them.
    if (now.lastTick > before.timer && now.lastTick < now.timer) tickedBetweenFrames = true;
  }
  EXPECT_TRUE(tickedBetweenFrames);
  const int frames = std::stoi(widget.getVariable("frames"));
  const int ticks = std::stoi(widget.getVariable("ticks"));
  EXPECT_GE(frames, 5);
  EXPECT_GT(ticks, frames);
}

TEST(RealClock, HeadlessClockMovesByFrameIntervals) {
  for (bool real : {false, true}) {
    SCOPED_TRACE(real ? "real" : "paced");
    Engine engine;
    engine.setRealClock(real);
    std::vector<Reading> readings;
    engine.setFSCommandHandler(slowHost(readings));
    engine.loadBytes(swfasm::assemble(kMovie));
    for (int i = 0; i < 5; ++i) engine.advanceFrame();  // the first frame has no enterFrame
    ASSERT_EQ(readings.size(), 4u);
    for (size_t i = 1; i < readings.size(); ++i) {
      const double timer = readings[i].timer - readings[i - 1].timer;
      const double date = readings[i].date - readings[i - 1].date;
      if (real) {
        // Frames back to back: only the host's time passed between them.
        if (afterSleep(i)) {
          EXPECT_GE(timer, kSlowMs);
          EXPECT_GE(date, kSlowMs - 1);
        }
      } else {
        // The interval ran as the clock moved on at the frame before.
        EXPECT_EQ(timer, kFrameMs);
        EXPECT_EQ(date, kFrameMs);
        EXPECT_EQ(readings[i].lastTick, readings[i].timer);
      }
    }
  }
}

}  // namespace
}  // namespace vantorel::player
