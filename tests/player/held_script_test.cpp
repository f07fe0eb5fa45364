// Scripts held by the host: an fscommand that waits while the movie plays
// on. Here the host's wait is the test itself calling advanceFrame from the
// command handler, as the widget's clock does while a command waits.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "player/display/input.h"
#include "player/engine.h"
#include "support/held_script_movie.h"
#include "swfasm/assembler.h"

namespace vantorel::player {
namespace {

using testing::HeldFrom;

struct Played {
  std::string trace;
  std::string log;
};

// Whether the heap ever got smaller from one frame to the next: a
// collection ran.
bool collected(const std::vector<size_t>& sizes) {
  for (size_t i = 1; i < sizes.size(); ++i)
    if (sizes[i] < sizes[i - 1]) return true;
  return false;
}

class HeldScripts : public ::testing::TestWithParam<HeldFrom> {};

TEST_P(HeldScripts, KeepWhatTheyHoldWhileFramesPlayAndCollect) {
  Engine e;
  Played p;
  e.setTraceHandler([&](const std::string& t) { p.trace += t + "\n"; });
  e.setLogHandler([&](const std::string& m) { p.log += m + "\n"; });
  std::vector<size_t> heap;
  int waits = 0;
  e.setFSCommandHandler([&](const std::string& command, const std::string&) {
    if (command != "wait") return;
    ++waits;
    EXPECT_TRUE(e.stage().scriptHeld());
    for (int i = 0; i < 80; ++i) {
      e.advanceFrame();
      heap.push_back(e.stage().vm().heap.size());
    }
  });
  e.loadBytes(swfasm::assemble(testing::heldScriptMovie(GetParam())));
  e.advanceFrame();
  e.advanceFrame();
  if (GetParam() == HeldFrom::ButtonHandler) {
    input::mouseMove(e.stage(), 100 * 20, 100 * 20);
    input::mouseDown(e.stage());
    input::mouseUp(e.stage());
  }
  for (int i = 0; i < 3; ++i) e.advanceFrame();
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(p.trace, testing::heldScriptTrace());
  EXPECT_TRUE(collected(heap)) << "no collection ran while the script was held";
  EXPECT_EQ(p.log, "");
  EXPECT_FALSE(e.stage().scriptHeld());
}

INSTANTIATE_TEST_SUITE_P(From, HeldScripts,
                         ::testing::Values(HeldFrom::FrameScript, HeldFrom::ButtonHandler,
                                           HeldFrom::Interval),
                         [](const auto& info) { return testing::heldFromName(info.param); });

// The clip whose script waits is taken off the stage and collected around
// it; its script ends its list on the objects it holds, and the rest of
// the movie plays on.
TEST(HeldScript, ClipRemovedMeanwhileCostsOnlyThatClip) {
  Engine e;
  Played p;
  e.setTraceHandler([&](const std::string& t) { p.trace += t + "\n"; });
  e.setLogHandler([&](const std::string& m) { p.log += m + "\n"; });
  std::vector<size_t> heap;
  e.setFSCommandHandler([&](const std::string& command, const std::string&) {
    if (command != "wait") return;
    for (int i = 0; i < 64; ++i) {
      e.advanceFrame();
      heap.push_back(e.stage().vm().heap.size());
    }
  });
  e.loadBytes(swfasm::assemble(R"(
    version 8
    sprite 10
      frame
      doaction
        push "v", "clip stack", 1
        initObject
        push "clip waiting"
        trace
        fscommand "wait" ""
        push "v"
        getMember
        trace
        push "this"
        getVariable
        typeof
        trace
        push "clip goes on"
        trace
      end
    end
    frame
    doaction
      push "n", 0
      setVariable
    end
    place 10 1 "c"
    frame
    remove 1
    doaction
      push "removed: ", "c"
      getVariable
      typeof
      add2
      trace
    end
    frame "loop"
    doaction
      push "i", 0
      setVariable
    junk:
      push "junk", "a", "b", 1
      initObject
      setVariable
      push "i", "i"
      getVariable
      increment
      setVariable
      push "i"
      getVariable
      push 300
      less2
      if junk
      push "n", "n"
      getVariable
      increment
      setVariable
    end
    frame
    doaction
      push "n"
      getVariable
      push 70
      less2
      not
      if done
      push "loop"
      gotoFrame2 play
      jump out
    done:
      push "played ", "n"
      getVariable
      add2
      trace
      stop
    out:
    end
  )"));
  for (int i = 0; i < 20; ++i) e.advanceFrame();
  EXPECT_EQ(p.trace,
            "clip waiting\nremoved: undefined\nclip stack\nmovieclip\nclip goes on\nplayed 70\n");
  EXPECT_TRUE(collected(heap)) << "no collection ran while the script was held";
  EXPECT_EQ(p.log, "");
}

// The host replacing the movie while a script of it is held (the movie
// commands can): the held script ends on the old movie, and the new one
// starts with the next frame after it returned.
TEST(HeldScript, MovieReplacedMeanwhileTakesOverAfterwards) {
  Engine e;
  std::string out;
  e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
  const auto next = swfasm::assemble(R"(
    version 6
    frame
    doaction
      push "new movie"
      trace
      stop
    end
  )");
  e.setFSCommandHandler([&](const std::string& command, const std::string&) {
    if (command != "wait") return;
    e.loadBytes(next);
    e.advanceFrame();
  });
  e.loadBytes(swfasm::assemble(R"(
    version 6
    frame
    doaction
      push "v", "kept", 1
      initObject
      fscommand "wait" ""
      push "v"
      getMember
      trace
    end
    frame
    doaction
      push "old frame 2"
      trace
      stop
    end
  )"));
  e.advanceFrame();
  EXPECT_EQ(out, "old frame 2\nkept\n");
  e.advanceFrame();
  EXPECT_EQ(out, "old frame 2\nkept\nnew movie\n");
}

// A clip is placed and its class's constructor waits; meanwhile the clip
// that was placing it gets another movie. The rest of the old movie's frame
// (a script, another placement) is not applied to the new one.
TEST(HeldScript, ClipReloadedWhilePlacingTakesNoMoreOldTags) {
  const std::string other = (std::filesystem::temp_directory_path() /
                             ("vantorel-held-" + std::to_string(::getpid()) + ".swf"))
                                .string();
  {
    const auto bytes = swfasm::assemble(R"(
      version 8
      frame
      doaction
        push "other movie plays"
        trace
        stop
      end
    )");
    std::ofstream(other, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  Engine e;
  Played p;
  e.setTraceHandler([&](const std::string& t) { p.trace += t + "\n"; });
  e.setLogHandler([&](const std::string& m) { p.log += m + "\n"; });
  e.setFSCommandHandler([&](const std::string& command, const std::string&) {
    if (command != "wait") return;
    e.advanceFrame();
    e.advanceFrame();
  });
  e.loadBytes(swfasm::assemble(R"(
    version 8
    frame
    sprite 10
      frame
    end
    tag 56 01000a0057616974657200
    rect 12 20 20 #FF0000
    sprite 11
      frame
      place 10 1 "waiter"
      doaction
        push "old frame script"
        trace
      end
      place 12 2 "square"
    end
    doaction
      function Waiter
        push "constructing"
        trace
        fscommand "wait" ""
        push "constructed"
        trace
      end
      push "Waiter"
      getVariable
      push "Waiter", 2, "Object"
      getVariable
      push "registerClass"
      callMethod
      pop
    end
    frame
    doaction
      push "path"
      getVariable
      push "holder"
      getURL2 get target
    end
    place 11 1 "holder"
    frame
    doaction
      stop
    end
  )"));
  e.setVariable("path", other);
  e.advanceFrame();
  e.advanceFrame();
  EXPECT_EQ(p.trace, "constructing\nother movie plays\nconstructed\n");
  EXPECT_EQ(p.log, "");
  auto* holder = e.stage().root()->asMovieClip()->childAtDepth(1);
  ASSERT_NE(holder, nullptr);
  EXPECT_TRUE(holder->asMovieClip()->children.empty());
  std::filesystem::remove(other);
}

// Time held by the host is not the script's: a wait longer than the time
// limit stops nothing, and scripts inside it have a limit of their own.
TEST(HeldScript, TimeHeldDoesNotCountAgainstTheTimeLimit) {
  Engine e;
  Played p;
  e.setTraceHandler([&](const std::string& t) { p.trace += t + "\n"; });
  e.setLogHandler([&](const std::string& m) { p.log += m + "\n"; });
  e.setScriptTimeLimit(std::chrono::milliseconds(150));
  e.setFSCommandHandler([&](const std::string& command, const std::string&) {
    if (command != "wait") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    e.advanceFrame();
  });
  e.loadBytes(swfasm::assemble(R"(
    version 6
    frame
    doaction
      fscommand "wait" ""
      push "held script goes on"
      trace
    end
    frame
    doaction
      push "frame 2"
      trace
      stop
    end
  )"));
  e.advanceFrame();
  EXPECT_EQ(p.trace, "frame 2\nheld script goes on\n");
  EXPECT_EQ(p.log, "");
}

// A failing host (the error leaves its handler) does not end the script.
TEST(HeldScript, HostFailureIsLoggedAndTheScriptGoesOn) {
  Engine e;
  Played p;
  e.setTraceHandler([&](const std::string& t) { p.trace += t + "\n"; });
  e.setLogHandler([&](const std::string& m) { p.log += m + "\n"; });
  e.setFSCommandHandler([&](const std::string&, const std::string&) {
    throw std::runtime_error("Too many commands waiting inside each other (limit 16)");
  });
  e.loadBytes(swfasm::assemble(R"(
    version 6
    frame
    doaction
      fscommand "vantorel.msgbox" "text"
      push "goes on"
      trace
    end
  )"));
  e.advanceFrame();
  EXPECT_EQ(p.trace, "goes on\n");
  EXPECT_EQ(p.log,
            "fscommand vantorel.msgbox failed: Too many commands waiting inside each other "
            "(limit 16)\n");
}

}  // namespace
}  // namespace vantorel::player
