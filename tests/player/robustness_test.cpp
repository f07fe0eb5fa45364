// Movies that used to crash the engine, overflow its stack or keep it busy
// without end: each case is the smallest movie that reached the fault.
// Several only fail loudly under AddressSanitizer (scripts/sanitize).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/engine.h"
#include "player/script_text.h"
#include "swfasm/assembler.h"

namespace vantorel::player {
namespace {

struct Played {
  std::string out;
  std::string log;
};

Played play(const std::string& movie, int frames = 1,
            std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
  Engine e;
  Played p;
  e.setTraceHandler([&](const std::string& t) { p.out += t + "\n"; });
  e.setLogHandler([&](const std::string& m) { p.log += m + "\n"; });
  if (limit.count() > 0) e.setScriptTimeLimit(limit);
  e.loadBytes(swfasm::assemble(movie));
  for (int i = 0; i < frames; ++i) e.advanceFrame();
  return p;
}

// One frame whose actions are the given script text.
std::string frame(const std::string& script, int version = 8) {
  return "version " + std::to_string(version) + "\nframe\ndoaction\n" +
         test::ScriptText::compile(script) + "end\n";
}

TEST(Robustness, DuplicatingAButtonOrAScriptMadeClip) {
  // A button has no timeline of its own to copy; a clip made by a script
  // has no symbol; the depth is the script's, added to the script zone.
  Played p = play(R"(
    version 8
    frame
    rect 1 10 10 #FF0000
    button 2
      record 1 up over down hit
    end
    place 2 1 "b"
    doaction
      push "b", "b2", 1
      cloneSprite
    )" + test::ScriptText::compile(R"(
      trace(typeof b2)
      _root.createEmptyMovieClip("e", 5)
      e.duplicateMovieClip("e2", 6)
      trace(typeof e2)
      trace(e2._name)
      e.duplicateMovieClip("e3", 2147483647)
      trace(typeof e3)
    )") + "end\n");
  EXPECT_EQ(p.out, "object\nmovieclip\ne2\nundefined\n");
}

TEST(Robustness, TimesOutsideTheDateRangeAreNoDates) {
  // ECMA-262 15.9.1.14: 8.64e15 ms either side of 1970 is the whole range;
  // beyond it, and for infinities, a date holds NaN.
  struct Case {
    const char* expression;
    const char* expected;
  } cases[] = {
      {"new Date(Infinity).getTime()", "NaN"},
      {"new Date(-Infinity).getDay()", "NaN"},
      {"new Date(8.64e15).getTime()", "8.64e+15"},
      {"new Date(8.64e15 + 1).getTime()", "NaN"},
      {"new Date(-8.64e15).getUTCFullYear()", "-271821"},
      {"new Date(1e300).toString()", "Invalid Date"},
      {"new Date(0).setTime(Infinity)", "NaN"},
      {"new Date(0).setUTCFullYear(1e300)", "NaN"},
      {"new Date(0).setUTCMonth(-1e18)", "NaN"},
      {"Date.UTC(1e300, 0)", "NaN"},
      {"Date.UTC(2000, 0, 1)", "946684800000"},
      {"Date.UTC(2004, 1, 29)", "1078012800000"},
      {"Date.UTC(1969, 11, 31, 23, 59, 59, 999)", "-1"},
      {"Date.UTC(2000, 12, 1) == Date.UTC(2001, 0, 1)", "true"},
      {"Date.UTC(2000, 0, 1, 1.9) == Date.UTC(2000, 0, 1, 1)", "true"},
      {"new Date(Date.UTC(2000, 1, 29)).getUTCDate()", "29"},
      {"new Date(1.5).getTime()", "1"},
      // Date methods moved onto a Number read its number as a time.
      {"Date.prototype.getUTCMonth.call(new Number(Infinity))", "NaN"},
  };
  std::string script, expected;
  for (const Case& c : cases) {
    script += std::string("trace(") + c.expression + ")\n";
    expected += std::string(c.expected) + "\n";
  }
  EXPECT_EQ(play(frame(script)).out, expected);
}

TEST(Robustness, CloneNodeAfterTheClassWasInstalled) {
  // The deep copy recurses through a function of its own, alive as long as
  // the player is.
  EXPECT_EQ(play(frame(R"(
    var x = new XML("<a k='v'><b/><c>t<d/></c></a>")
    var y = x.firstChild.cloneNode(true)
    trace(y.toString())
    trace(x.firstChild.cloneNode(false).toString())
  )"))
                .out,
            "<a k=\"v\"><b /><c>t<d /></c></a>\n<a k=\"v\" />\n");
}

TEST(Robustness, ShorteningALongArrayKeepsItsLength) {
  // Cutting most elements compacts the property store under the length
  // property, which must still be the one written to afterwards.
  std::string script = "var a = []\n";
  for (int i = 0; i < 40; ++i)
    script += "a[" + std::to_string(i) + "] = " + std::to_string(i) + "\n";
  script += R"(
    a.length = 2
    trace(a.length)
    trace(a.join())
    trace(delete a.length)
    a[3] = 3
    trace(a.length)
  )";
  EXPECT_EQ(play(frame(script)).out, "2\n0,1\nfalse\n4\n");
}

TEST(Robustness, DeepNativeChainsStopLikeDeepCalls) {
  // A movie may raise the call limit (ScriptLimits: 65535 levels); the
  // machine's own stack then runs out first, and is checked instead.
  const std::string deep = R"(
    version 8
    frame
    tag 65 ffff0f00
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
  )";
  Played p = play(deep);
  EXPECT_EQ(p.out, "");
  EXPECT_NE(p.log.find("256 levels of recursion"), std::string::npos);

  // A getter reading the next getter: each level is a call with an
  // accessor around it.
  std::string getters = R"(
    var o = {}
    var n = 0
    var g = function () { n = n + 1; return this["p" + n] }
  )";
  for (int i = 0; i < 400; ++i)
    getters += "o.addProperty(\"p" + std::to_string(i) + "\", g, null)\n";
  p = play(frame(getters + "trace(o.p0)\ntrace(\"not reached\")\n"));
  EXPECT_EQ(p.out, "");
  EXPECT_NE(p.log.find("256 levels of recursion"), std::string::npos);

  // A frame whose actions call that same frame (the Call action).
  p = play(R"(
    version 6
    frame "self"
    doaction
      push "self"
      call
      push "not reached"
      trace
    end
  )");
  EXPECT_EQ(p.out, "");
  EXPECT_NE(p.log.find("256 levels of recursion"), std::string::npos);

  // A super whose constructor is that same super resolves to nothing
  // instead of calling itself without end.
  p = play(frame(R"(
    var P = {}
    var o = {}
    o.__proto__ = P
    P.f = function () { P.__constructor__ = super; trace(typeof super()); return 1 }
    trace(o.f())
  )"));
  EXPECT_EQ(p.out, "undefined\n1\n");
}

TEST(Robustness, PropertyNumbersThatNameNoProperty) {
  // GetProperty and SetProperty take the integer part of the number; NaN,
  // negatives and numbers past the last property name nothing.
  struct Case {
    const char* index;
    const char* expected;
  } cases[] = {
      {"0", "10"},         {"0.9", "10"},       {"-0.8", "10"},         {"NaN", "undefined"},
      {"-1", "undefined"}, {"22", "undefined"}, {"1e300", "undefined"}, {"-Infinity", "undefined"},
  };
  std::string actions = test::ScriptText::compile("_root._x = 10");
  std::string expected;
  for (const Case& c : cases) {
    actions +=
        "push \"_root\"\ngetVariable\n" + test::ScriptText::value(c.index) + "getProperty\ntrace\n";
    expected += std::string(c.expected) + "\n";
  }
  // Writing to a number that names nothing leaves the clip as it was.
  for (const char* index : {"NaN", "1e300", "-1"}) {
    actions +=
        "push \"_root\"\ngetVariable\n" + test::ScriptText::value(index) + "push 99\nsetProperty\n";
  }
  actions += test::ScriptText::compile("trace(_root._x)");
  expected += "10\n";
  EXPECT_EQ(play("version 8\nframe\ndoaction\n" + actions + "end\n").out, expected);
}

TEST(Robustness, DepthsAndFramesFromAnyNumber) {
  // Script depths and frame numbers are whole 32-bit numbers however the
  // number was written; the display list's offset cannot overflow them.
  EXPECT_EQ(play(frame(R"(
    trace(typeof _root.getInstanceAtDepth(NaN))
    trace(typeof _root.getInstanceAtDepth(1e300))
    trace(typeof _root.getInstanceAtDepth(2147483647))
    var m = _root.createEmptyMovieClip("m", 2147483647)
    m.swapDepths(1e300)
    m.swapDepths(-Infinity)
    _root.gotoAndStop(1e300)
    _root.gotoAndStop("1e300")
    trace(_root._currentframe)
  )"))
                .out,
            "undefined\nundefined\nundefined\n1\n");
}

TEST(Robustness, TheTimeLimitCoversAllActionListsOfAFrame) {
  // Two frames that send the playhead to each other: every action list is
  // short, but the frame never ends. The limit counts the frame's lists
  // together; the next frame starts with a new limit.
  const std::string busy = R"(
      push "k", 0
      setVariable
    spin:
      push "k", "k"
      getVariable
      increment
      setVariable
      push "k"
      getVariable
      push 2000
      less2
      if spin
  )";
  Played p = play(R"(
    version 8
    frame
    doaction
  )" + busy + R"(
      gotoFrame 1
    end
    frame
    doaction
  )" + busy + R"(
      push "laps", "laps"
      getVariable
      increment
      setVariable
      gotoFrame 0
    end
  )",
                  1, std::chrono::milliseconds(300));
  EXPECT_NE(p.log.find("ran longer than the player allows"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::player
