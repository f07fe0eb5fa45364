#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "bridge/errors.h"
#include "player/engine.h"
#include "player/swf_builder.h"

namespace vantorel::player {
namespace {

using test::Actions;
using test::Tags;

struct Run {
  std::string trace;
  std::vector<std::pair<std::string, std::string>> commands;
};

// Plays a movie for some frames and collects what it traced.
Run play(const std::vector<uint8_t>& bytes, int frames = 1, Engine* external = nullptr) {
  Engine local;
  Engine& e = external ? *external : local;
  Run run;
  e.setTraceHandler([&](const std::string& t) { run.trace += t + "\n"; });
  e.setFSCommandHandler(
      [&](const std::string& c, const std::string& a) { run.commands.emplace_back(c, a); });
  e.loadBytes(bytes);
  for (int i = 0; i < frames && !e.quitRequested(); ++i) e.advanceFrame();
  return run;
}

std::string traceOf(const Actions& a, int version = 6) {
  return play(test::scriptMovie(a, version)).trace;
}

TEST(MovieHeader, UncompressedAndCompressedMoviesReadTheSame) {
  Tags t;
  t.background(0x12, 0x34, 0x56).doAction(Actions().push("hi").trace()).showFrame();
  for (bool compress : {false, true}) {
    Engine e;
    e.loadBytes(test::movie(t, 6, 30, compress));
    EXPECT_DOUBLE_EQ(e.frameRate(), 30);
    EXPECT_EQ(e.frameWidth(), 550);
    EXPECT_EQ(e.frameHeight(), 400);
    EXPECT_EQ(e.backgroundColour(), 0x123456u);
    EXPECT_EQ(e.swfVersion(), 6);
    std::string out;
    e.setTraceHandler([&](const std::string& s) { out += s; });
    e.advanceFrame();
    EXPECT_EQ(out, "hi");
  }
}

struct ActionCase {
  const char* name;
  Actions actions;
  int version;
  std::string expected;
};

TEST(Actions, Swf4Families) {
  std::vector<ActionCase> cases = {
      {"add numbers", Actions().push(2).push("3").op(0x0A).trace(), 4, "5\n"},
      {"subtract", Actions().push(10).push(4).op(0x0B).trace(), 4, "6\n"},
      {"multiply", Actions().push(6).push(7).op(0x0C).trace(), 4, "42\n"},
      {"divide", Actions().push(1).push(4).op(0x0D).trace(), 4, "0.25\n"},
      {"divide by zero in SWF 4", Actions().push(3).push(0).op(0x0D).trace(), 4, "#ERROR#\n"},
      {"divide by zero in SWF 5", Actions().push(3).push(0).op(0x0D).trace(), 5, "Infinity\n"},
      {"equals is numeric", Actions().push("10").push(10).op(0x0E).trace(), 4, "1\n"},
      {"less", Actions().push(1).push(2).op(0x0F).trace(), 5, "true\n"},
      {"and/or/not",
       Actions()
           .push(1)
           .push(0)
           .op(0x10)
           .trace()
           .push(1)
           .push(0)
           .op(0x11)
           .trace()
           .push(0)
           .op(0x12)
           .trace(),
       4, "0\n1\n1\n"},
      {"string add", Actions().push("ab").push("cd").op(0x21).trace(), 4, "abcd\n"},
      {"string length", Actions().push("hello").op(0x14).trace(), 4, "5\n"},
      {"string extract", Actions().push("abcdef").push(2).push(3).op(0x15).trace(), 4, "bcd\n"},
      {"string equals/less",
       Actions().push("a").push("a").op(0x13).trace().push("a").push("b").op(0x29).trace(), 4,
       "1\n1\n"},
      {"to integer", Actions().push(-3.7).op(0x18).trace(), 4, "-3\n"},
      {"char codes", Actions().push("A").op(0x32).trace().push(98).op(0x33).trace(), 4, "65\nb\n"},
      {"numbers print like the player",
       Actions().push(0.1).push(0.2).op(0x0A).trace().push(1e21).trace().push(1.0 / 3).trace(), 5,
       "0.3\n1e+21\n0.333333333333333\n"},
      {"trace of undefined", Actions().pushUndefined().trace(), 6, "undefined\n"},
      {"pop and stack underflow", Actions().push("x").op(0x17).op(0x17).push("ok").trace(), 4,
       "ok\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(traceOf(c.actions, c.version), c.expected) << c.name;
  }
}

TEST(Actions, JumpsAndIfRunALoop) {
  // i = 0; while (i < 3) { trace(i); i = i + 1; }
  Actions body;
  body.traceVar("i").push("i").push("i").getVar().push(1).op(0x0A).setVar();
  Actions cond;
  cond.push("i").getVar().push(3).op(0x0F).op(0x12);  // !(i < 3)
  Actions a;
  a.set("i", 0.0);
  size_t loopStart = a.size();
  a.append(cond);
  a.ifJump(int16_t(body.size() + 5));  // skip body and the back jump
  a.append(body);
  int16_t back = int16_t(-(int(a.size() - loopStart) + 5));
  a.jump(back);
  a.push("done").trace();
  EXPECT_EQ(traceOf(a, 4), "0\n1\n2\ndone\n");
}

TEST(Variables, SlashAndDotPathsReachTheSameTimeline) {
  Tags inner;
  inner.showFrame();
  Actions a;
  a.set("/:a", "slash");
  a.traceVar("_root.a").traceVar("_level0.a").traceVar("a");
  a.set("/clip:v", "in clip");
  a.traceVar("_root.clip.v").traceVar("/clip:v").traceVar("clip.v");
  a.set("_level0.clip.w", 7.0);
  a.traceVar("/clip:w");
  a.setTarget("clip").traceVar("v").setTarget("");
  a.traceVar("/missing:v");
  Tags t;
  t.sprite(1, 1, inner).place(1, 1, "clip").doAction(a).showFrame();
  EXPECT_EQ(play(test::movie(t, 6)).trace,
            "slash\nslash\nslash\nin clip\nin clip\nin clip\n7\nin clip\nundefined\n");
}

TEST(Variables, HostReadsAndWritesThroughPaths) {
  Tags inner;
  inner.showFrame();
  Tags t;
  t.sprite(1, 1, inner).place(1, 1, "clip").doAction(Actions().set("score", 12.5)).showFrame();
  Engine e;
  play(test::movie(t), 1, &e);
  EXPECT_EQ(e.getVariable("score"), "12.5");
  EXPECT_EQ(e.getVariable("/:score"), "12.5");
  e.setVariable("/clip:name", "Ann");
  EXPECT_EQ(e.getVariable("_root.clip.name"), "Ann");
  e.setVariable("_level0.other", "x");
  EXPECT_EQ(e.getVariable("other"), "x");
  try {
    e.getVariable("nothingHere");
    FAIL() << "missing variable must fail";
  } catch (const CommandError& err) {
    EXPECT_STREQ(err.what(), kUnspecifiedError);
  }
  EXPECT_THROW(e.getVariable("/noclip:x"), CommandError);
}

TEST(FSCommand, RaisedFromGetUrlAndGetUrl2) {
  Actions a;
  a.getUrl("FSCommand:vantorel.first", "a,b");
  // getURL2 with a computed command and a variable target.
  a.push("FSCommand:").push("vantorel.").push("second").op(0x21).op(0x21);
  a.push("ar").push("gs").op(0x21);
  a.getUrl2(0);
  a.getUrl("http://example.invalid/", "_blank");
  auto run = play(test::scriptMovie(a, 6));
  ASSERT_EQ(run.commands.size(), 2u);
  EXPECT_EQ(run.commands[0], std::make_pair(std::string("vantorel.first"), std::string("a,b")));
  EXPECT_EQ(run.commands[1], std::make_pair(std::string("vantorel.second"), std::string("args")));
}

TEST(FSCommand, HandlerWritesAreVisibleToTheNextAction) {
  Engine e;
  std::string out;
  e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
  e.setFSCommandHandler([&](const std::string& c, const std::string& args) {
    e.setVariable(args, "answer to " + c);
  });
  Actions a;
  a.getUrl("FSCommand:ask", "result").traceVar("result");
  e.loadBytes(test::scriptMovie(a, 6));
  e.advanceFrame();
  EXPECT_EQ(out, "answer to ask\n");
}

TEST(FSCommand, QuitEndsThePlay) {
  Tags t;
  t.doAction(Actions().push("one").trace()).showFrame();
  t.doAction(Actions().getUrl("FSCommand:quit", "")).showFrame();
  t.doAction(Actions().push("three").trace()).showFrame();
  Engine e;
  auto run = play(test::movie(t), 10, &e);
  EXPECT_TRUE(e.quitRequested());
  EXPECT_EQ(run.trace, "one\n");
}

TEST(Timeline, StopPlayGotoAndLabels) {
  Tags t;
  t.doAction(Actions().push("f1").trace()).showFrame();
  t.doAction(Actions().push("f2").trace().op(0x07)).showFrame();  // stop
  t.label("end").doAction(Actions().push("f3").trace()).showFrame();
  Engine e;
  auto run = play(test::movie(t), 5, &e);
  EXPECT_EQ(run.trace, "f1\nf2\n");
  EXPECT_EQ(e.frameNum(), 1);
  std::string out;
  e.setTraceHandler([&](const std::string& s) { out += s + "\n"; });
  e.gotoLabel("/", "end");
  EXPECT_EQ(out, "f3\n");
  EXPECT_EQ(e.frameNum(), 2);
  out.clear();
  e.gotoFrame(0);
  EXPECT_EQ(out, "f1\n");
  EXPECT_EQ(e.frameNum(), 0);
  EXPECT_THROW(e.gotoLabel("/", "nowhere"), CommandError);
  EXPECT_THROW(e.gotoFrame(99), CommandError);
  out.clear();
  e.play();
  e.advanceFrame();
  EXPECT_EQ(out, "f2\n");
}

TEST(Timeline, FrameActionsFromScripts) {
  Tags t;
  t.doAction(Actions().push("start").trace().gotoLabel("third")).showFrame();
  t.doAction(Actions().push("second").trace()).showFrame();
  t.label("third").doAction(Actions().push("third").trace().op(0x05)).showFrame();  // prevFrame
  auto run = play(test::movie(t), 1);
  EXPECT_EQ(run.trace, "start\nthird\nsecond\n");
}

TEST(DamagedMovies, FailWithAClearError) {
  Tags t;
  t.doAction(Actions().push("x").trace()).showFrame();
  auto good = test::movie(t);
  std::vector<std::vector<uint8_t>> bad;
  bad.push_back({});
  bad.push_back({'F', 'W', 'S'});
  bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 10));  // truncated header
  auto longTag = good;
  longTag[21] = 0xff;  // the DoAction claims more bytes than there are
  longTag[22] = 0xff;
  bad.push_back(longTag);
  bad.push_back({'C', 'W', 'S', 6, 100, 0, 0, 0, 1, 2, 3, 4, 5});  // not zlib
  bad.push_back({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0});
  for (size_t i = 0; i < bad.size(); ++i) {
    Engine e;
    EXPECT_THROW(e.loadBytes(bad[i]), MovieError) << "case " << i;
    EXPECT_FALSE(e.hasMovie());
  }
  Engine e;
  EXPECT_THROW(e.loadFile("/nonexistent/movie.swf"), MovieError);
  EXPECT_THROW(e.setMovie("/nonexistent/movie.swf"), CommandError);
}

TEST(DamagedMovies, RandomDamageNeverCrashes) {
  Tags inner;
  inner.doAction(Actions().push("in").trace()).showFrame();
  Actions body;
  body.push("r").trace();
  Actions a;
  a.defineFunction("f", {"x"}, body).push(0).push("f").op(0x3D).trace();
  a.set("/:v", "w").traceVar("_root.v").getUrl("FSCommand:x", "y");
  Tags t;
  t.sprite(1, 2, inner).place(1, 1, "c").doAction(a).showFrame().showFrame();
  auto good = test::movie(t, 6);
  std::mt19937 rng(1234);
  for (int round = 0; round < 400; ++round) {
    auto m = good;
    int flips = 1 + int(rng() % 6);
    for (int k = 0; k < flips; ++k) m[8 + rng() % (m.size() - 8)] = uint8_t(rng());
    if (rng() % 4 == 0) m.resize(8 + rng() % (m.size() - 8));
    Engine e;
    e.setScriptTimeLimit(std::chrono::milliseconds(100));
    try {
      e.loadBytes(m);
      e.setScriptTimeLimit(std::chrono::milliseconds(100));
      for (int f = 0; f < 3; ++f) e.advanceFrame();
    } catch (const MovieError&) {
    }
  }
  SUCCEED();
}

// A limit set before loading holds for the movie loaded after it.
TEST(Limits, TimeLimitSetBeforeLoadingHolds) {
  Tags t;
  Actions loop;
  loop.push("before").trace().jump(-5);
  t.doAction(loop).showFrame();
  Engine e;
  e.setScriptTimeLimit(std::chrono::milliseconds(150));
  e.loadBytes(test::movie(t, 6));
  EXPECT_EQ(e.stage().vm().scriptTimeLimit, std::chrono::milliseconds(150));
  std::string log;
  e.setLogHandler([&](const std::string& m) { log += m; });
  e.advanceFrame();
  EXPECT_NE(log.find("ran longer"), std::string::npos);
}

TEST(Limits, EndlessLoopIsStoppedAndTheMovieGoesOn) {
  Tags t;
  Actions loop;
  loop.push("before").trace().jump(-5);  // jumps back onto itself forever
  t.doAction(loop).showFrame();
  t.doAction(Actions().push("next frame").trace()).showFrame();
  Engine e;
  std::string log;
  e.setLogHandler([&](const std::string& m) { log += m; });
  e.loadBytes(test::movie(t, 6));
  e.setScriptTimeLimit(std::chrono::milliseconds(200));
  std::string out;
  e.setTraceHandler([&](const std::string& s) { out += s + "\n"; });
  auto start = std::chrono::steady_clock::now();
  e.advanceFrame();
  e.advanceFrame();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(out, "before\nnext frame\n");
  EXPECT_NE(log.find("ran longer"), std::string::npos);
}

TEST(Limits, DeepRecursionIsBounded) {
  // function f() { depth = depth + 1; f(); }  f(); trace(depth);
  Actions body;
  body.push("depth").push("depth").getVar().push(1).op(0x0A).setVar();
  body.push(0).push("f").op(0x3D).op(0x17);
  Actions a;
  a.set("depth", 0.0).defineFunction("f", {}, body).push(0).push("f").op(0x3D).op(0x17);
  Engine e;
  std::string log;
  e.setLogHandler([&](const std::string& m) { log += m; });
  play(test::scriptMovie(a, 6), 1, &e);
  EXPECT_EQ(e.getVariable("depth"), "256");
  EXPECT_NE(log.find("256 levels of recursion"), std::string::npos);
}

TEST(Limits, StringDoublingCannotExhaustMemory) {
  // s = "x"; loop: s = s add s
  Actions a;
  a.set("s", "x");
  size_t start = a.size();
  a.push("s").push("s").getVar().push("s").getVar().op(0x21).setVar();
  a.jump(int16_t(-(int(a.size() - start) + 5)));
  Engine e;
  std::string log;
  e.setLogHandler([&](const std::string& m) { log += m; });
  e.loadBytes(test::scriptMovie(a, 6));
  e.advanceFrame();
  EXPECT_NE(log.find("longer than the player allows"), std::string::npos);
  EXPECT_LE(e.getVariable("s").size(), 16u * 1024u * 1024u);
}

TEST(Player, PropertiesAreKept) {
  Engine e;
  e.setLoop(false);
  e.setScaleMode(2);
  e.setWMode("transparent");
  e.setMenu(false);
  e.setBase("/tmp/base");
  e.setScale("NoScale");
  e.setBGColor("#FF0000");
  e.setQuality2("Low");
  EXPECT_FALSE(e.loop());
  EXPECT_EQ(e.scaleMode(), 2);
  EXPECT_EQ(e.wmode(), "transparent");
  EXPECT_FALSE(e.menu());
  EXPECT_EQ(e.base(), "/tmp/base");
  EXPECT_EQ(e.scale(), "NoScale");
  EXPECT_EQ(e.bgColor(), "#FF0000");
  EXPECT_EQ(e.quality(), "Low");
  EXPECT_EQ(e.flashVersion(), 8);
  EXPECT_THROW(e.getVariable("x"), CommandError);
}

}  // namespace
}  // namespace vantorel::player
