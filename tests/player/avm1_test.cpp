// The script machine beyond SWF 4: objects, functions, scopes, built-ins
// and clips from scripts. Movies are written in the assembler's text form.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bridge/errors.h"

#include "player/engine.h"
#include "swfasm/assembler.h"

namespace vantorel::player {
namespace {

std::string run(const std::string& source, int frames = 1) {
  Engine e;
  std::string out;
  e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
  e.loadBytes(swfasm::assemble(source));
  for (int i = 0; i < frames; ++i) e.advanceFrame();
  return out;
}

// One frame with the given actions in a movie of the given version.
std::string script(const std::string& actions, int version = 8, int frames = 1) {
  return run("version " + std::to_string(version) + "\nframe\ndoaction\n" + actions + "\nend\n",
             frames);
}

TEST(Objects, ConstructorsPrototypesAndMethods) {
  // function P(n) { this.n = n } P.prototype.twice = function() { return this.n * 2 }
  // var p = new P(21); trace(p.twice()); trace(p instanceof P); trace(typeof p)
  EXPECT_EQ(script(R"(
    function P n
      push r:0
      pop
      push "this"
      getVariable
      push "n", "n"
      getVariable
      setMember
    end
    push "P"
    getVariable
    push "prototype"
    getMember
    push "twice"
    function '' 
      push "this"
      getVariable
      push "n"
      getMember
      push 2
      multiply
      return
    end
    setMember
    push "p", 21, 1, "P"
    newObject
    defineLocal
    push 0, "p"
    getVariable
    push "twice"
    callMethod
    trace
    push "p"
    getVariable
    push "P"
    getVariable
    instanceOf
    trace
    push "p"
    getVariable
    typeof
    trace
  )"),
            "42\ntrue\nobject\n");
}

TEST(Functions, RegistersAndArguments) {
  // function2 with this and arguments preloaded, a parameter in a register
  EXPECT_EQ(script(R"(
    function2 f 4 0x0005 3:a
      push r:2
      push "length"
      getMember
      trace
      push r:3
      trace
    end
    push "x", "y", 2, "f"
    callFunction
    pop
  )"),
            "2\ny\n");
}

// The action list ends at the limit; every later script still runs.
TEST(Functions, DeepRecursionEndsOnlyItsActionList) {
  Engine e;
  std::string out, log;
  e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
  e.setLogHandler([&](const std::string& m) { log += m + "\n"; });
  e.loadBytes(swfasm::assemble(R"(
    version 8
    frame
    doaction
      function r
        push 0, "r"
        callFunction
      end
      push 0, "r"
      callFunction
      push "not reached"
      trace
    end
    frame
    doaction
      push "frame 2 plays"
      trace
      push 0, "r"
      callFunction
      push "not reached"
      trace
      stop
    end
  )"));
  e.advanceFrame();
  e.advanceFrame();
  EXPECT_EQ(out, "frame 2 plays\n");
  EXPECT_EQ(log,
            "256 levels of recursion were exceeded in one action list; this is probably an "
            "infinite loop. The rest of the action list was skipped.\n"
            "256 levels of recursion were exceeded in one action list; this is probably an "
            "infinite loop. The rest of the action list was skipped.\n");
  EXPECT_EQ(e.frameNum(), 1);
}

TEST(Exceptions, TryCatchFinallyAndUncaught) {
  EXPECT_EQ(script(R"(
    try e
      push "boom"
      throw
    catch
      push "caught "
      push "e"
      getVariable
      add2
      trace
    finally
      push "finally"
      trace
    end
    push "oops"
    throw
    push "not reached"
    trace
  )"),
            "caught boom\nfinally\nWarning: Uncaught exception, oops\n");
}

TEST(Scopes, WithAndCaseSensitivityByVersion) {
  const std::string body = R"(
    push "o", "Value", 1, 1
    initObject
    setVariable
    push "o"
    getVariable
    with
      push "value"
      getVariable
      trace
    end
  )";
  EXPECT_EQ(script(body, 6), "1\n");          // SWF 6: names ignore case
  EXPECT_EQ(script(body, 7), "undefined\n");  // SWF 7: they do not
}

TEST(Conversions, ByVersion) {
  const std::string body = R"(
    push "[", undefined
    add2
    push "]"
    add2
    trace
    push undefined, 1
    add2
    trace
  )";
  EXPECT_EQ(script(body, 6), "[]\n1\n");
  EXPECT_EQ(script(body, 7), "[undefined]\nNaN\n");
}

TEST(BuiltIns, StringsArraysMath) {
  EXPECT_EQ(script(R"(
    push "a,b,c", 1, "s"
    pop
    push ",", 1, "a,b,c"
    push "split"
    callMethod
    storeRegister 1
    pop
    push 0, r:1
    push "reverse"
    callMethod
    pop
    push "-", 1, r:1
    push "join"
    callMethod
    trace
    push 3, 1, 2, "héllo"
    push "substr"
    callMethod
    trace
    push 7.5, 1, "Math"
    getVariable
    push "floor"
    callMethod
    trace
    push 16, 1, 255
    push "toString"
    callMethod
    trace
  )"),
            "c-b-a\n\xc3\xa9ll\n7\nff\n");
}

TEST(Xml, ParsesAndWritesBack) {
  EXPECT_EQ(script(R"(
    push "<a x='1'><b>t &amp; u</b><c/></a>", 1, "XML"
    newObject
    storeRegister 1
    pop
    push r:1
    push "firstChild"
    getMember
    push "firstChild"
    getMember
    push "firstChild"
    getMember
    push "nodeValue"
    getMember
    trace
    push r:1
    push "firstChild"
    getMember
    push "attributes"
    getMember
    push "x"
    getMember
    trace
    push r:1
    trace
  )"),
            "t & u\n1\n<a x=\"1\"><b>t &amp; u</b><c /></a>\n");
}

TEST(Timers, IntervalsRunOnTheMovieClock) {
  // rate 10: each frame is 100 ms; an interval of 250 ms fires at 250, 500.
  EXPECT_EQ(run(R"(
    version 8
    rate 10
    frame
    doaction
      function tick
        push "tick"
        trace
      end
      push 250, "tick"
      getVariable
      push 2, "setInterval"
      callFunction
      pop
    end
    frame
    frame
    frame
    frame
    frame
  )",
                5),
            "tick\ntick\n");
}

TEST(Clips, CreatedAndRemovedFromScripts) {
  EXPECT_EQ(script(R"(
    push 5, "a", 2, "_root"
    getVariable
    push "createEmptyMovieClip"
    callMethod
    pop
    push "_root"
    getVariable
    push "a"
    getMember
    storeRegister 1
    targetPath
    trace
    push 0, r:1
    push "getDepth"
    callMethod
    trace
    push 0, "_root"
    getVariable
    push "getNextHighestDepth"
    callMethod
    trace
    push 0, r:1
    push "removeMovieClip"
    callMethod
    pop
    push "_root"
    getVariable
    push "a"
    getMember
    typeof
    trace
  )"),
            "_level0.a\n5\n6\nundefined\n");
}

TEST(Timeline, SpritesPlayAndClipEventsRun) {
  EXPECT_EQ(run(R"(
    version 8
    sprite 10
      frame
      doaction
        push "child 1"
        trace
      end
      frame
      doaction
        push "child 2"
        trace
        stop
      end
    end
    frame
    doaction
      push "root 1"
      trace
    end
    place 10 1 "kid"
    frame
    doaction
      push "/kid:_currentframe"
      getVariable
      trace
      stop
    end
  )",
                3),
            "root 1\nchild 1\nchild 2\n2\n");
}

TEST(SharedObjects, FlushAndReadBack) {
  auto dir = std::filesystem::temp_directory_path() / ("vantorel-so-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  const std::string get = R"(
    push "prefs", 1, "SharedObject"
    getVariable
    push "getLocal"
    callMethod
    storeRegister 1
    pop
  )";
  script(get + R"(
    push r:1
    push "data"
    getMember
    push "name", "Ann"
    setMember
    push 0, r:1
    push "flush"
    callMethod
    trace
  )");
  EXPECT_EQ(script(get + R"(
    push r:1
    push "data"
    getMember
    push "name"
    getMember
    trace
  )"),
            "Ann\n");
  // A name that would leave the folder gets no object.
  EXPECT_EQ(script(R"(
    push "../escape", 1, "SharedObject"
    getVariable
    push "getLocal"
    callMethod
    trace
  )"),
            "null\n");
  ::unsetenv("XDG_DATA_HOME");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantorel::player

namespace vantorel::player {
namespace {

TEST(Limits, SelfNestingSpritesAndHugeArraysAreBounded) {
  Engine e;
  std::string log, out;
  e.setLogHandler([&](const std::string& m) { log += m + "\n"; });
  e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
  e.loadBytes(swfasm::assemble(R"(
    version 8
    frame
    sprite 10
      place 10 1 "again"
    end
    place 10 1 "top"
    doaction
      push "", 1, 5000000, 1, "Array"
      newObject
      push "join"
      callMethod
      trace
    end
    frame
    doaction
      push "still playing"
      trace
    end
  )"));
  e.advanceFrame();
  e.advanceFrame();
  EXPECT_EQ(out, "still playing\n");
  EXPECT_NE(log.find("array is too large"), std::string::npos);
}

TEST(Limits, SortingALongLevelArrayAnswersToTheTimeLimit) {
  // Items that all compare level are the slow case of the player's sort.
  Engine e;
  std::string log, out;
  e.setLogHandler([&](const std::string& m) { log += m + "\n"; });
  e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
  // Set before loading: the limit holds for the movie loaded next.
  e.setScriptTimeLimit(std::chrono::milliseconds(200));
  e.loadBytes(swfasm::assemble(R"(
    version 8
    frame
    doaction
      push 0, 400000, 1, "Array"
      newObject
      push "sort"
      callMethod
      pop
      push "not reached"
      trace
    end
    frame
    doaction
      push "still playing"
      trace
    end
  )"));
  e.advanceFrame();
  e.advanceFrame();
  EXPECT_EQ(out, "still playing\n");
  EXPECT_NE(log.find("ran longer than the player allows"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::player

namespace vantorel::player {
namespace {

class Levels : public ::testing::Test {
 protected:
  void SetUp() override {
    dir =
        std::filesystem::temp_directory_path() / ("vantorel-levels-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    write("child.swf", R"(
      version 8
      frame
      doaction
        push "child here"
        trace
        push "greeting", "hi"
        setVariable
      end
    )");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void write(const std::string& name, const std::string& source) {
    auto bytes = swfasm::assemble(source);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::filesystem::path dir;
};

TEST_F(Levels, ScriptsLoadAndUnloadLevelsAndClips) {
  write("main.swf", R"(
    version 8
    frame
    doaction
      getURL "child.swf" "_level1"
      push 1, "a", 2, "_root"
      getVariable
      push "createEmptyMovieClip"
      callMethod
      pop
      push "child.swf", 1, "_root"
      getVariable
      push "a"
      getMember
      push "loadMovie"
      callMethod
      pop
    end
    frame
    doaction
      push "_level1.greeting"
      getVariable
      trace
      push "_root.a.greeting"
      getVariable
      trace
      getURL "" "_level1"
    end
    frame
    doaction
      push "_level1"
      getVariable
      typeof
      trace
      stop
    end
  )");
  Engine e;
  std::string out;
  e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
  e.loadFile((dir / "main.swf").string());
  for (int i = 0; i < 4; ++i) e.advanceFrame();
  EXPECT_EQ(out, "child here\nchild here\nhi\nhi\nundefined\n");
}

TEST_F(Levels, HostLoadsIntoALevelRelativeToBase) {
  write("main.swf", "version 8\nframe\ndoaction\nstop\nend\n");
  Engine e;
  std::string out;
  e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
  e.loadFile((dir / "main.swf").string());
  e.advanceFrame();
  e.setBase(dir.string());
  e.loadMovie(2, "child.swf");
  e.advanceFrame();
  EXPECT_EQ(out, "child here\n");
  EXPECT_EQ(e.getVariable("_level2.greeting"), "hi");
  EXPECT_THROW(e.loadMovie(3, "missing.swf"), CommandError);
  e.loadMovie(0, "file://" + (dir / "child.swf").string());
  e.advanceFrame();
  EXPECT_EQ(e.getVariable("greeting"), "hi");
}

}  // namespace
}  // namespace vantorel::player

namespace vantorel::player {
namespace {

TEST_F(Levels, ReplacingTheRootFromAScript) {
  write("main.swf", R"(
    version 8
    frame
    doaction
      getURL "child.swf" "_level0"
      getURL "child.swf" "_level1"
      push "main still runs"
      trace
    end
  )");
  Engine e;
  std::string out;
  e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
  e.loadFile((dir / "main.swf").string());
  for (int i = 0; i < 3; ++i) e.advanceFrame();
  // The new root replaces every level, the one loaded just before too.
  EXPECT_EQ(out, "main still runs\nchild here\n");
  EXPECT_EQ(e.getVariable("greeting"), "hi");
  EXPECT_THROW(e.getVariable("_level1.greeting"), CommandError);
}

}  // namespace
}  // namespace vantorel::player

namespace vantorel::player {
namespace {

TEST_F(Levels, VariablesAndXmlFromLocalFiles) {
  std::ofstream(dir / "vars.txt") << "name=Ann%20Lee&score=12";
  std::ofstream(dir / "data.xml") << "<list><item>one</item></list>";
  write("main.swf", R"(
    version 8
    frame
    doaction
      push "vars.txt", "_root"
      getURL2 get variables
      push "name"
      getVariable
      trace
      push "x", 0, "XML"
      newObject
      setVariable
      push "x"
      getVariable
      push "onLoad"
      function '' ok
        push "ok"
        getVariable
        trace
        push "x"
        getVariable
        push "firstChild"
        getMember
        push "firstChild"
        getMember
        trace
      end
      setMember
      push "data.xml", 1, "x"
      getVariable
      push "load"
      callMethod
      pop
    end
    frame
    doaction
      push "name"
      getVariable
      trace
      push "missing.xml", 1, "x"
      getVariable
      push "load"
      callMethod
      pop
      stop
    end
  )");
  Engine e;
  std::string out;
  e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
  e.loadFile((dir / "main.swf").string());
  // Loads arrive with the frame after the one that asked for them.
  e.advanceFrame();
  e.advanceFrame();
  e.advanceFrame();
  // A failed load reports false and leaves the document as it was.
  EXPECT_EQ(out, "undefined\ntrue\n<item>one</item>\nAnn Lee\nfalse\n<item>one</item>\n");
  EXPECT_EQ(e.getVariable("score"), "12");
}

// A movie loaded into a placed clip: its load event comes before its first
// frame's actions, and the timeline still owns the clip, so going back over
// the frame that placed it keeps the loaded content and loads nothing again.
TEST_F(Levels, LoadedClipLoadsFirstAndStaysTheTimelinesOwn) {
  write("main.swf", R"(
    version 8
    frame
    sprite 10
      frame
    end
    doaction
      push "MovieClip"
      getVariable
      push "prototype"
      getMember
      push "onLoad"
      function ''
        push "this"
        getVariable
        trace
      end
      setMember
    end
    frame
    place 10 1 "a"
    doaction
      push "child.swf", 1, "_root"
      getVariable
      push "a"
      getMember
      push "loadMovie"
      callMethod
      pop
    end
    frame
    frame
    doaction
      push 3
      gotoFrame2
    end
  )");
  Engine e;
  std::string out;
  e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
  e.loadFile((dir / "main.swf").string());
  for (int i = 0; i < 6; ++i) e.advanceFrame();
  EXPECT_EQ(out, "_level0\n_level0.a\n_level0.a\nchild here\n");
  EXPECT_EQ(e.getVariable("_root.a.greeting"), "hi");
}

}  // namespace
}  // namespace vantorel::player
