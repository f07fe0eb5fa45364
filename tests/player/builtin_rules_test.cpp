// The documented behaviour of the built-in classes and actions, as tables
// of cases: each row a script expression and what trace() prints for it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/engine.h"
#include "player/script_text.h"
#include "swfasm/assembler.h"

namespace vantorel::player {
namespace {

std::string run(const std::string& actions, int version) {
  Engine e;
  std::string out;
  e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
  e.loadBytes(swfasm::assemble("version " + std::to_string(version) + "\nframe\ndoaction\n" +
                               actions + "end\n"));
  e.advanceFrame();
  return out;
}

struct Case {
  const char* expression;
  const char* expected;
};

// Runs `setup`, then traces each expression; compares all lines at once so
// a failure shows every row.
void expectTable(const std::string& setup, const std::vector<Case>& cases, int version = 8) {
  std::string script = setup + "\n";
  std::string expected;
  for (const Case& c : cases) {
    script += std::string("trace(") + c.expression + ")\n";
    expected += std::string(c.expected) + "\n";
  }
  EXPECT_EQ(run(test::ScriptText::compile(script), version), expected) << "version " << version;
}

TEST(ErrorClass, ToStringGivesTheMessageAsItIs) {
  // Error.toString(): "Error" by default, else the value held in message.
  expectTable("var o = {}", {
                                {"new Error().toString()", "Error"},
                                {"new Error('m').toString()", "m"},
                                {"typeof new Error(o).toString()", "object"},
                                {"new Error(o).toString() == o", "true"},
                                {"typeof new Error(7).toString()", "number"},
                            });
}

TEST(AsBroadcasterClass, ListenersAreKeptOnceAndMatchedWithEquality) {
  // addListener goes through removeListener first; removal finds the
  // listener with ==, through the list's own splice.
  expectTable(R"(
    var b = {}
    AsBroadcaster.initialize(b)
    var l = {}
    var v = {}
    v.valueOf = function () { return "same" }
    b.addListener(l)
    b.addListener(l)
    var n1 = b._listeners.length
    b.addListener(v)
    var r1 = b.removeListener("same")
    var r2 = b.removeListener("same")
    var n2 = b._listeners.length
    var c = {}
    AsBroadcaster.initialize(c)
    var seen = ""
    c.removeListener = function (x) { seen = seen + "remove " }
    c._listeners.push = function (x) { seen = seen + "push" }
    var r3 = c.addListener(l)
  )",
              {
                  {"n1", "1"},
                  {"r1", "true"},
                  {"r2", "false"},
                  {"n2", "1"},
                  {"seen", "remove push"},
                  {"r3", "true"},
                  {"b.broadcastMessage('none')", "true"},
                  {"c.broadcastMessage('none')", "undefined"},
              });
}

TEST(Availability, PlayerSixAdditionsAreHiddenFromSwf5Code) {
  // Classes and methods documented as "Flash Player 6" do not exist for
  // SWF 5 movies; AsBroadcaster itself does, its methods do not.
  const std::vector<Case> swf5 = {
      {"typeof LocalConnection", "undefined"},
      {"typeof NetConnection", "undefined"},
      {"typeof Video", "undefined"},
      {"typeof Key.addListener", "undefined"},
      {"typeof Accessibility.isActive", "undefined"},
      {"typeof AsBroadcaster", "function"},
      {"typeof AsBroadcaster.initialize", "undefined"},
      {"typeof Key.isDown", "function"},
  };
  expectTable("", swf5, 5);
  const std::vector<Case> swf6 = {
      {"typeof LocalConnection", "function"},
      {"typeof NetConnection", "function"},
      {"typeof Video", "function"},
      {"typeof Key.addListener", "function"},
      {"typeof Accessibility.isActive", "function"},
      {"typeof AsBroadcaster", "function"},
      {"typeof AsBroadcaster.initialize", "function"},
      {"typeof Key.isDown", "function"},
  };
  expectTable("", swf6, 6);
}

TEST(TryAction, AJumpOverTheCatchBlockEndsTheTryBlock) {
  // Compilers end a try block with a jump to where the finally block
  // starts; the finally block then runs once.
  EXPECT_EQ(run(R"(
    try e
      push "body"
      trace
      jump fin
    catch
      push "catch"
      trace
    finally
    fin:
      push "finally"
      trace
    end
    push "after"
    trace
  )",
                6),
            "body\nfinally\nafter\n");
}

}  // namespace
}  // namespace vantorel::player
