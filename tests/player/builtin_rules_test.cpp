// The documented behaviour of the built-in classes and actions, as tables
// of cases: each row a script expression and what trace() prints for it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "player/engine.h"
#include "player/script_text.h"
#include "swfasm/assembler.h"
#include "trace_table.h"

namespace vantorel::player {
namespace {

std::string run(const std::string& actions, int version) {
  return test::runActions(actions, version);
}

using Case = test::TraceCase;

void expectTable(const std::string& setup, const std::vector<Case>& cases, int version = 8) {
  test::expectTraceTable(setup, cases, version);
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

TEST(BuiltInMethods, CannotBeDeletedUntilASSetPropFlagsAllowsIt) {
  // The player's own methods are protected from delete; clearing the flag
  // with ASSetPropFlags (bit 2) lets a script delete them, and a script's
  // own properties are deleted as ever.
  const std::vector<Case> rows = {
      {"a", "false"},
      {"t", "function"},
      {"s", "false"},
      {"b", "true"},
      {"typeof Math.abs", "undefined"},
      {"c", "true"},
  };
  expectTable(
      "a = delete Math.abs; t = typeof Math.abs; s = delete String.prototype.toString\n"
      "ASSetPropFlags(Math, 'abs', 0, 2); b = delete Math.abs\n"
      "o = {}; o.f = 1; c = delete o.f",
      rows);
}

TEST(StringClass, SplitBySeparatorLimitAndVersion) {
  // From SWF 6: no separator gives the whole string whatever the limit;
  // the empty string gives one empty string unless the separator is
  // empty too; otherwise a limit below one gives nothing.
  const std::vector<Case> swf6 = {
      {"'a,b'.split().join('|')", "a,b"},
      {"'aa'.split(undefined, 0).length", "1"},
      {"''.split('x').length", "1"},
      {"typeof ''.split('x', 0)[0]", "string"},
      {"''.split('x', -1).length", "1"},
      {"''.split('').length", "0"},
      {"''.split('', 1).length", "0"},
      {"'aa'.split('', 0).length", "0"},
      {"'f'.split('x', 0).length", "0"},
      {"'aa'.split('aa', -1).length", "0"},
      {"'abc'.split('').join('|')", "a|b|c"},
      {"'abc'.split('', 2).join('|')", "a|b"},
      {"'aa'.split('aa').join('|')", "|"},
      {"'wallawalla'.split('la').join('|')", "wal|wal|"},
      {"'a:b:c'.split(':', 2).join('|')", "a|b"},
  };
  expectTable("", swf6, 6);
  // SWF 5 splits at commas without a separator and only at a single
  // character: an empty separator gives the whole string whatever the
  // limit, a longer one the whole string unless the limit is below one.
  const std::vector<Case> swf5 = {
      {"'a,b'.split().join('|')", "a|b"},
      {"'aa'.split(undefined, 0).length", "0"},
      {"'aa'.split('').join('|')", "aa"},
      {"'aa'.split('', -1).join('|')", "aa"},
      {"''.split('', 0).length", "1"},
      {"'wallawalla'.split('la').join('|')", "wallawalla"},
      {"'aa'.split('aa', 0).length", "0"},
      {"''.split('x', 0).length", "0"},
      {"''.split('h').length", "1"},
      {"'hh'.split('h').join('|')", "||"},
      {"'aa'.split('a', undefined).length", "3"},
  };
  expectTable("", swf5, 5);
}

TEST(StringClass, MethodsReadTheirObjectAsText) {
  // A String object gives its own text; other objects, a Date among them,
  // are converted to text as any value is.
  const std::vector<Case> rows = {
      {"o.split('b').join('|')", "[o|ject O|ject]"},
      {"d.split(':').length", "3"},
      {"n.split('2').join('|')", "1|3"},
      {"s.substr(0, 2)", "ab"},
  };
  expectTable(
      "o = {}; o.split = String.prototype.split\n"
      "d = new Date(0); d.split = String.prototype.split\n"
      "n = new Number(123); n.split = String.prototype.split\n"
      "s = new String('abc'); s.toString = function () { return 'zz' }",
      rows);
}

TEST(StringClass, EachStringObjectOwnsItsLength) {
  // The constructor gives each String object a length of its own that a
  // script may overwrite but not delete; the prototype has none, and a
  // primitive's length cannot be changed.
  const std::vector<Case> rows = {
      {"typeof String.prototype.length", "undefined"},
      {"s.hasOwnProperty('length')", "true"},
      {"t.length", "another"},
      {"t == '123'", "true"},
      {"delete t.length", "false"},
      {"t.length", "another"},
      {"p.length", "10"},
      {"new String('héllo').length", "5"},
  };
  expectTable(
      "s = new String('abc'); t = new String('123'); t.length = 'another'\n"
      "p = '1234567890'; p.length = 4",
      rows);
}

TEST(ObjectRegisterClass, ClipsAreMarkedWithTheirClassAsNewMarksInstances) {
  // A clip of a registered class is constructed as new constructs: it
  // names its class as __constructor__, and as constructor before SWF 7.
  auto play = [](int version) {
    Engine e;
    std::string out;
    e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
    e.loadBytes(swfasm::assemble("version " + std::to_string(version) + R"(
      frame
      sprite 10
        frame
      end
      tag 56 01000a00436c697000
      doaction
    )" + test::ScriptText::compile(R"(
        C = function () {}
        Object.registerClass('Clip', C)
        _root.attachMovie('Clip', 'c1', 1)
        trace(c1.hasOwnProperty('__constructor__'))
        trace(c1.__constructor__ == C)
        trace(c1.hasOwnProperty('constructor'))
        trace(c1.constructor == C)
    )") + "end\n"));
    e.advanceFrame();
    return out;
  };
  EXPECT_EQ(play(6), "true\ntrue\ntrue\ntrue\n");
  // From SWF 7 constructor is only the one C.prototype holds.
  EXPECT_EQ(play(7), "true\ntrue\nfalse\ntrue\n");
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
      {"typeof _root.createEmptyMovieClip", "undefined"},
      {"typeof _root.gotoAndStop", "function"},
      {"typeof Object.prototype.hasOwnProperty", "undefined"},
      {"typeof ASnative(101, 5)", "function"},
      // A class of a later player keeps its prototype for new and
      // instanceof, though SWF 5 code cannot read it.
      {"typeof TextField.prototype", "undefined"},
      {"new TextField() instanceof TextField", "true"},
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
      {"typeof _root.createEmptyMovieClip", "function"},
      {"typeof _root.gotoAndStop", "function"},
      {"typeof Object.prototype.hasOwnProperty", "function"},
      {"ASnative(101, 5) == Object.prototype.hasOwnProperty", "true"},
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

TEST(DeleteAction, PathsMissingObjectsAndDeclaredVariables) {
  const std::string setup = test::ScriptText::compile("o = {b: 5}\ns = 'text'");
  const std::string show = test::ScriptText::compile("trace(o.b)");
  struct Row {
    int version;
    const char* actions;
    const char* expected;
  } rows[] = {
      // Delete2 reads a path to the holder.
      {6, "push \"o.b\"\ndelete2\ntrace\n", "true\nundefined\n"},
      // Delete with nothing below the name: SWF 6 reads it as Delete2 does,
      // SWF 7 deletes nothing.
      {6, "push \"o.b\"\ndelete\ntrace\n", "true\nundefined\n"},
      {7, "push \"o.b\"\ndelete\ntrace\n", "false\n5\n"},
      // A primitive holder has no property to delete.
      {6, "push \"str\", \"o.b\"\ndelete\ntrace\n", "false\n5\n"},
      // A path through a primitive: the player says it made no object.
      {6, "push \"s.length\"\ndelete2\ntrace\n",
       "Parameters of primitive types are no longer coerced into the required type - "
       "Object.\nfalse\n5\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.actions);
    EXPECT_EQ(run(setup + r.actions + show, r.version), r.expected);
  }
  // A function's var cannot be deleted; the timeline's variable of the
  // same name is left alone too.
  expectTable(R"(
    e = "timeline"
    var f = function () { var e = "local"; var r = delete e; return r + " " + e }
    var inner = f()
    var outer = delete e
  )",
              {{"inner", "false local"}, {"outer", "true"}, {"typeof e", "undefined"}}, 6);
}

TEST(MovieClipBounds, EmptyClipsGiveTheNoBoundsMarker) {
  // An empty clip measured in its own space gives 0x7FFFFFF twips; in another space the same until
  // code of version 8 or later has measured that way, then 0x8000000 (rounded through a float).
  const std::string setup = "mc = createEmptyMovieClip('a', 1)";
  const std::vector<Case> before = {{"mc.getBounds(mc).xMin", "6710886.35"},
                                    {"mc.getBounds(this).xMin", "6710886.35"},
                                    {"mc.getRect(_root).yMax", "6710886.35"},
                                    {"mc._width", "0"}};
  expectTable(setup, before, 6);
  expectTable(setup, before, 7);
  expectTable(setup,
              {{"mc.getBounds(mc).xMin", "6710886.35"},
               {"mc.getRect(mc).yMax", "6710886.35"},
               {"mc.getBounds(this).xMin", "6710886.4"},
               {"mc.getRect(_root).yMin", "6710886.4"},
               {"mc.getBounds(mc).xMax", "6710886.35"},
               {"mc._height", "0"}},
              8);
}

TEST(WithAction, ScopeRules) {
  // A primitive is made an object, whose __proto__ is found; writes go to
  // the object only for properties of its own; at most 15 scopes.
  std::string nested = "push \"depth\", 0\nsetVariable\n";
  for (int i = 0; i < 20; ++i) {
    nested += test::ScriptText::compile("o" + std::to_string(i) + " = {}") + "push \"o" +
              std::to_string(i) + "\"\ngetVariable\nwith\n" +
              test::ScriptText::compile("_root.depth = _root.depth + 1");
  }
  for (int i = 0; i < 20; ++i) nested += "end\n";
  std::string actions = R"(
    push 4
    with
      push "__proto__"
      getVariable
      push "mark", "number proto"
      setMember
    end
  )" + test::ScriptText::compile(R"(
    var p = {inherited: "proto"}
    var w = {own: "own"}
    w.__proto__ = p
  )") + R"(
    push "w"
    getVariable
    with
      push "own", "own written"
      setVariable
      push "inherited", "inherited written"
      setVariable
    end
  )" + nested + test::ScriptText::compile(R"(
    trace(Number.prototype.mark)
    trace(w.own)
    trace(p.inherited)
    trace(w.inherited)
    trace(inherited)
    trace(depth)
  )");
  EXPECT_EQ(run(actions, 6), "number proto\nown written\nproto\nproto\ninherited written\n13\n");
}

std::string playMovie(const std::string& movie, int frames = 1) {
  Engine e;
  std::string out;
  e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
  e.loadBytes(swfasm::assemble(movie));
  for (int i = 0; i < frames; ++i) e.advanceFrame();
  return out;
}

TEST(ActionLists, OneStackAndTheByteStream) {
  // The player runs a movie's actions as one byte stream on one stack:
  // what one list leaves, the next finds; the constant pool stays set
  // until replaced.
  EXPECT_EQ(playMovie(R"(
    version 6
    frame
    doaction
      constantPool "A"
      push c:0
      constantPool "B"
    end
    doaction
      push c:0
      add2
      trace
    end
  )"),
            "AB\n");
  // A jump may land in the actions of an earlier tag; that list's end
  // ends the run. The second list jumps 42 bytes back: over its own 32
  // bytes of actions, the 2-byte tag header and the first list's 8 bytes.
  EXPECT_EQ(playMovie(R"(
    version 6
    frame
    doaction
      push "x"
      trace
    end
    doaction
      push "done"
      getVariable
      if 17
      push "done", true
      setVariable
      jump -42
      push "not reached"
      trace
    end
  )"),
            "x\nx\n");
}

TEST(ActionLists, CallsShareTheStackButNotTheConstantPool) {
  // A function called by the call actions leaves what it pushed for its
  // caller and cannot pop the caller's values; it and a frame run by the
  // Call action keep their own constant pools.
  EXPECT_EQ(playMovie(R"(
    version 6
    frame
    doaction
      constantPool "a"
      function f
        pop
        pop
        push c:0
        constantPool "c"
        push c:0
      end
      constantPool "b"
      push "r", c:0, 0, "f"
      callFunction
      pop
      push c:0
      add2
      add2
      add2
      trace
      push "two"
      call
      push c:0
      add2
      trace
      stop
    end
    frame "two"
    doaction
      constantPool "z"
      push c:0
    end
  )"),
            "bacb\nzb\n");
}

TEST(InitActions, RunOncePerSprite) {
  // The first DoInitAction met for a sprite runs, once; another one for the
  // same sprite later (here in a sprite placed after) does not.
  EXPECT_EQ(playMovie(R"(
    version 6
    frame
    sprite 1
      frame
    end
    sprite 2
      frame
      tag 59 0100960800007365636f6e64002600
    end
    initaction 1
      push "first"
      trace
    end
    place 2 1
    place 2 2
  )"),
            "first\n");
}

TEST(MathClass, FixedArgumentsAndThePlayersPowers) {
  // The reference gives each function its parameters (max and min take x
  // and y); missing ones are NaN in every version.
  const std::vector<Case> cases = {
      {"Math.max()", "-Infinity"},
      {"Math.min()", "Infinity"},
      {"Math.max(1)", "NaN"},
      {"Math.max(1, 2, 3)", "2"},
      {"Math.min(1, 2, 0)", "1"},
      {"Math.atan2(1)", "NaN"},
      {"Math.sqrt()", "NaN"},
      {"Math.pow(1)", "NaN"},
      {"Math.pow(1, NaN)", "NaN"},
      {"Math.pow(NaN, 0)", "1"},
      {"Math.pow(2, 10)", "1024"},
      {"Math.pow(-2, 3)", "-8"},
      {"Math.pow(-2, -2)", "0.25"},
      {"Math.pow(-2, 0.5)", "NaN"},
      {"Math.pow(0, -0.5)", "Infinity"},
      {"Math.pow(2, 0.5)", "1.41421356237309"},
      {"Math.pow(2, -0.5)", "0.707106781186547"},
      {"Math.SQRT2", "1.4142135623731"},
  };
  expectTable("", cases, 5);
  expectTable("", cases, 7);
}

TEST(StageClass, DisplayStateTakesTheTwoStatesInAnyCase) {
  expectTable(R"(
    var s0 = Stage.displayState
    Stage.displayState = "FULLSCREEN"
    var s1 = Stage.displayState
    Stage.displayState = "X"
    var s2 = Stage.displayState
    Stage.displayState = "NORMAl"
  )",
              {{"s0", "normal"},
               {"s1", "fullScreen"},
               {"s2", "fullScreen"},
               {"Stage.displayState", "normal"},
               {"typeof Stage.addListener", "function"},
               {"typeof Video.prototype.attachVideo", "function"},
               {"typeof new Video().clear", "function"}});
  expectTable("", {{"typeof Stage.addListener", "undefined"}}, 5);
}

TEST(ColorClass, TargetsAndFixedPointMultipliers) {
  // A target that is no clip is read as a path each time it is used;
  // multipliers (and _alpha) are kept as signed 8.8 fixed-point numbers.
  expectTable(R"(
    var reads = 0
    var path = {}
    path.toString = function () { reads = reads + 1; return "_root" }
    var c = new Color(path)
    var afterNew = reads
    c.setRGB(0x336699)
    var rgb = c.getRGB()
    c.setTransform({ra: 99.9, ba: 32, aa: 12800})
    var t = c.getTransform()
    _root._alpha = 30
  )",
              {{"afterNew", "0"},
               {"reads", "4"},
               {"rgb", "3368601"},
               {"t.ra", "99.609375"},
               {"t.ba", "31.640625"},
               {"t.aa", "-12800"},
               {"_root._alpha", "29.6875"}});
}

TEST(MovieClipClass, TransformIsTheClipsTransformFromSwf8) {
  // Reading transform gives a Transform bound to the clip; assigning one
  // copies its clip's matrix and colour transform. SWF 7 code sees nothing.
  const std::string setup = R"(
    _root.createEmptyMovieClip("a", 1)
    _root.createEmptyMovieClip("b", 2)
    b._x = 10
    b._xscale = 200
    var t = a.transform
    a.transform = b.transform
    a.transform = 5
  )";
  expectTable(setup, {{"typeof t", "object"},
                      {"t instanceof flash.geom.Transform", "true"},
                      {"t.matrix", "(a=2, b=0, c=0, d=1, tx=10, ty=0)"},
                      {"a._x + ' ' + a._xscale", "10 200"},
                      {"a.transform.colorTransform",
                       "(redMultiplier=1, greenMultiplier=1, blueMultiplier=1, alphaMultiplier=1, "
                       "redOffset=0, greenOffset=0, blueOffset=0, alphaOffset=0)"},
                      {"a.transform.pixelBounds", "(x=0, y=0, w=0, h=0)"}});
  expectTable(setup, {{"typeof t", "undefined"}, {"a._x", "0"}}, 7);
}

TEST(Swf5Objects, TextFieldNamesStandForTheirTimeline) {
  // SWF 5 text fields (and buttons) have no script object of their own.
  const std::string setup = "_root.createTextField('tf', 5, 0, 0, 10, 10)";
  expectTable(setup, {{"typeof tf", "movieclip"}, {"tf == _root", "true"}}, 5);
  expectTable(setup, {{"typeof tf", "object"}, {"tf == _root", "false"}}, 6);
}

TEST(SelectionClass, SetFocusWithoutAnArgumentChangesNothing) {
  expectTable("", {{"Selection.setFocus()", "false"}, {"Selection.setFocus(null)", "true"}}, 6);
}

TEST(NewAction, InstancesTakeTheClassPrototypeAsItIsNow) {
  // Object.prototype cannot be replaced; String.prototype can, and new
  // instances (also those Object() wraps) take whatever it holds then.
  expectTable(R"(
    Object.prototype = 6
    var before = new String("a")
    String.prototype = 8
    var s = new String("hello")
    var w = new Object("hello")
    var n = new Object(5)
    var C = function () {}
    var c = new C()
  )",
              {{"typeof Object.prototype", "object"},
               {"s.__proto__", "8"},
               {"s == undefined", "true"},
               {"w == undefined", "true"},
               {"before.toUpperCase()", "A"},
               {"n + 1", "6"},
               {"typeof c.__constructor__", "function"}},
              6);
  expectTable("var C = function () {}\nvar c = new C()",
              {{"typeof c.__constructor__", "undefined"}}, 5);
}

TEST(RemovedClips, ReferencesDangleUnlessAnUnloadHandlerWaits) {
  // A removed clip is gone for scripts at once; writes through an old
  // reference go nowhere, and a new clip at its path takes its place. One
  // with an onUnload handler stays reachable until that handler has run.
  expectTable(R"(
    var a = _root.createEmptyMovieClip("a", 1)
    a.removeMovieClip()
    a.mark = 1
    var typeAfter = typeof a.mark
    var b = _root.createEmptyMovieClip("b", 2)
    b.onUnload = function () {}
    b.removeMovieClip()
    b.mark = 2
    var again = _root.createEmptyMovieClip("a", 3)
    again._x = 5
  )",
              {{"typeAfter", "undefined"}, {"b.mark", "2"}, {"a._x", "5"}});
}

TEST(AddAction, ObjectsWhoseValueOfGivesAnObject) {
  // valueOf giving another object sends add to the object's toString, and
  // to "[type Object]" when that gives no text; valueOf giving the object
  // itself (the built-in one) adds as a number from SWF 6 on.
  const std::string setup = R"(
    var calls = ""
    var o = {}
    o.valueOf = function () { calls = calls + "v"; return {} }
    o.toString = function () { calls = calls + "s"; return {} }
    var joined = "" + o
    var arrays = [1] + [2]
  )";
  expectTable(setup, {{"joined", "[type Object]"}, {"calls", "vs"}, {"arrays", "NaN"}}, 6);
  expectTable(setup, {{"joined", "[type Object]"}, {"calls", "vs"}, {"arrays", "12"}}, 5);
}

TEST(CallFunctionAction, PathsNameTheMethodsClip) {
  // A function named by a path is called on the clip the path leads to; a
  // slash path without a variable part names a clip, never a method.
  struct Row {
    const char* name;
    const char* expected;
  } rows[] = {
      {"_root.mc1.gotoAndStop", "root 2 mc1 3\n"},  {"_root.mc1:gotoAndStop", "root 2 mc1 3\n"},
      {"/mc1/:gotoAndStop", "root 2 mc1 3\n"},      {"/mc1:gotoAndStop", "root 2 mc1 3\n"},
      {"/_root/mc1/gotoAndStop", "root 2 mc1 1\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(playMovie(std::string(R"(
      version 6
      frame
      sprite 5
        frame
        doaction
          stop
        end
        frame
        frame
      end
      place 5 1 "mc1"
      frame
      doaction
        push 3, 1, ")") + r.name +
                            R"("
        callFunction
        pop
        push "root ", "_root"
        getVariable
        push "_currentframe"
        getMember
        add2
        push " mc1 "
        add2
        push "mc1"
        getVariable
        push "_currentframe"
        getMember
        add2
        trace
        stop
      end
      frame
    )",
                        3),
              r.expected);
  }
}

TEST(PathSyntax, VariablePathsAndTargetPaths) {
  // A variable path splits at its last colon or dot into a target path and
  // a name; its first name may be any variable in scope ("this"). A slash
  // path without a variable part names a clip, or failing that is a plain
  // variable name. A target path (tellTarget) names clips from the timeline
  // down and never reads variables. ".." climbs only as a whole name, and a
  // path ending in two separators names nothing.
  const std::string setup = test::ScriptText::compile(R"(
    _root.createEmptyMovieClip("c1", 1)
    c1.createEmptyMovieClip("c2", 1)
    c1.c2.createEmptyMovieClip("c3", 1)
    c1.v = "v1"
    c1.c2.v = "v2"
    _root["this/c1"] = "plain"
  )");
  struct Row {
    const char* path;
    const char* variable;  // what GetVariable gives
    const char* target;    // the _name of what SetTarget2 makes the target
  } rows[] = {
      {"c1/c2:v", "v2", "undefined"},
      {"c1.c2.v", "v2", "undefined"},
      {"c1/c2/..:v", "v1", "undefined"},
      {"c1/c2/...v", "v1", "undefined"},
      {"c1/c2/..", "undefined", "c1"},
      {"c1/c2/...", "undefined", "undefined"},
      {"c1:c2:...c2", "_level0.c1.c2", "undefined"},
      {"c1/c2", "_level0.c1.c2", "c2"},
      {"c1.c2", "_level0.c1.c2", "c2"},
      {"this/c1:c2:v", "v2", "undefined"},
      {"this.c1", "_level0.c1", "undefined"},
      {"this/c1", "plain", "undefined"},
      {"c1:c2::v", "v2", "undefined"},
      {"c1:c2:::v", "undefined", "undefined"},
      {"c1:c2:", "undefined", "c2"},
      {"c1:c2::", "undefined", "undefined"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    const std::string path = std::string("\"") + r.path + "\"";
    EXPECT_EQ(run(setup + "push " + path + "\ngetVariable\ntrace\npush " + path +
                      "\nsetTarget2\npush \"\", 13\ngetProperty\ntrace\nsetTarget \"\"\n",
                  8),
              std::string(r.variable) + "\n" + r.target + "\n");
  }
}

TEST(SystemClass, CapabilitiesAndExactSettingsAsTheReferenceLists) {
  // Every System.capabilities property the ActionScript reference lists is
  // there, serverString sums them up in its short codes; exactSettings is
  // on from SWF 7 on.
  const std::vector<Case> common = {
      {"typeof System.capabilities.hasStreamingAudio", "boolean"},
      {"typeof System.capabilities.hasStreamingVideo", "boolean"},
      {"typeof System.capabilities.hasEmbeddedVideo", "boolean"},
      {"typeof System.capabilities.hasAudioEncoder", "boolean"},
      {"typeof System.capabilities.hasScreenPlayback", "boolean"},
      {"typeof System.capabilities.hasScreenBroadcast", "boolean"},
      {"typeof System.capabilities.hasIME", "boolean"},
      {"typeof System.capabilities.windowlessDisable", "boolean"},
      {"System.capabilities.serverString.split('&')[0]", "A=t"},
      {"System.capabilities.serverString.indexOf('&V=LNX%208%2C0%2C0%2C0&') > 0", "true"},
      {"System.capabilities.serverString.indexOf('&R=1920x1080&') > 0", "true"},
      {"System.capabilities.serverString.split('&').pop()", "IME=f"},
  };
  std::vector<Case> swf7 = common, swf6 = common;
  swf7.push_back({"System.exactSettings", "true"});
  swf6.push_back({"System.exactSettings", "false"});
  expectTable("", swf7, 7);
  expectTable("", swf6, 6);
}

TEST(DisplacementMapFilterClass, MapPointTakesBothCoordinatesAsIntegers) {
  // mapPoint keeps x and y as 32-bit integers, fraction cut off; NaN and
  // values out of range give 0x80000000. Both are converted, x first; one
  // whose valueOf throws counts as NaN and the first error is thrown after
  // the point is stored. Without both coordinates the point is the origin.
  const std::string helpers = R"(
    function boom
      push "boom"
      throw
    end
    function boom2
      push "boom2"
      throw
    end
    function attempt p
      try e
        push "f"
        getVariable
        push "mapPoint"
        push "p"
        getVariable
        setMember
        push "f"
        getVariable
        push "mapPoint"
        getMember
        trace
      catch
        push "e"
        getVariable
        push " "
        add2
        push "f"
        getVariable
        push "mapPoint"
        getMember
        add2
        trace
      end
    end
  )";
  const std::vector<Case> cases = {
      {"{x: 1, y: 2}", "(x=1, y=2)"},
      {"{x: 1.9, y: -2.9}", "(x=1, y=-2)"},
      {"{x: '7', y: 0}", "(x=7, y=0)"},
      {"{x: 0 / 0, y: 3e9}", "(x=-2147483648, y=-2147483648)"},
      {"{x: -2147483648, y: 2147483647}", "(x=-2147483648, y=2147483647)"},
      {"{x: 5}", "(x=0, y=0)"},
      {"{y: bad}", "boom (x=0, y=0)"},
      {"{x: bad, y: 8}", "boom (x=-2147483648, y=8)"},
      {"{x: 3, y: bad}", "boom (x=3, y=-2147483648)"},
      {"{x: bad2, y: bad}", "boom2 (x=-2147483648, y=-2147483648)"},
      {"true", "(x=0, y=0)"},
      {"null", "(x=0, y=0)"},
  };
  std::string script =
      "var f = new flash.filters.DisplacementMapFilter()\n"
      "var bad = {}\nbad.valueOf = boom\nvar bad2 = {}\nbad2.valueOf = boom2\n";
  std::string expected;
  for (const Case& c : cases) {
    script += std::string("f.mapPoint = {x: 9, y: 9}\nattempt(") + c.expression + ")\n";
    expected += std::string(c.expected) + "\n";
  }
  script += "trace(new flash.filters.DisplacementMapFilter(null, {x: 4.5, y: 6}).mapPoint)\n";
  expected += "(x=4, y=6)\n";
  EXPECT_EQ(run(helpers + test::ScriptText::compile(script), 8), expected);
}

TEST(FileReferenceClass, TypeListsMustBeNonEmptyArraysOfOwnNamedFilters) {
  // browse(typelist): none means all files; otherwise every entry needs its
  // own non-empty description and extension. With no host dialog, the one
  // dialog opened waits for the frame's end, so a second browse is refused.
  expectTable(R"(
    var L = flash.net.FileReferenceList
    var P = function () {}
    P.prototype.description = "t"
    P.prototype.extension = "*.t"
    var g = {}
    g.addProperty("description", function () { return "t" }, null)
    g.addProperty("extension", function () { return "*.t" }, null)
  )",
              {
                  {"new L().browse([])", "false"},
                  {"new L().browse(['a'])", "false"},
                  {"new L().browse([{extension: '*.t'}])", "false"},
                  {"new L().browse([{description: 't', extension: ''}])", "false"},
                  {"new L().browse(undefined)", "false"},
                  {"new L().browse('t')", "false"},
                  {"new L().browse([new P()])", "false"},
                  {"new flash.net.FileReference().download()", "false"},
                  {"new flash.net.FileReference().upload('http://a/')", "false"},
                  {"new L().browse([{description: 't', extension: '*.t'}, g])", "true"},
                  {"new flash.net.FileReference().browse()", "false"},
              });
}

class OneFile : public FileChooser {
 public:
  explicit OneFile(std::string path) : path_(std::move(path)) {}
  std::vector<std::string> chooseToOpen(const std::vector<FileFilter>& filters,
                                        bool many) override {
    asked += filters.empty() ? "all" : filters[0].description + " " + filters[0].extension;
    asked += many ? " many" : " one";
    return {path_, path_};
  }
  std::string asked;

 private:
  std::string path_;
};

TEST(FileReferenceClass, ChosenFilesAreDescribedAndDismissedDialogsCancel) {
  // Events come between frames: onSelect with the file's name, size and
  // extension, or onCancel when nothing was chosen; properties stay
  // undefined until a choice.
  auto dir = std::filesystem::temp_directory_path() / "vantorel_file_reference_test";
  std::filesystem::create_directories(dir);
  std::string path = (dir / "notes.txt").string();
  std::ofstream(path) << "12345";
  const std::string script = test::ScriptText::compile(R"(
    var f = new flash.net.FileReference()
    var l = {}
    l.onSelect = function (x) {
      trace("select " + x.name + " " + x.size + " " + x.type + " " + (x == f) + " " +
            (x.modificationDate instanceof Date) + " " + x.creator)
    }
    l.onCancel = function (x) { trace("cancel " + x.name) }
    f.addListener(l)
    trace(f.name + " " + f.browse([{description: "Text", extension: "*.txt"}]))
    var m = new flash.net.FileReferenceList()
    m.addListener({onSelect: function (x) { trace("list " + x.fileList.length + " " +
                                                  x.fileList[1].name) }})
  )");
  for (bool withChooser : {true, false}) {
    Engine e;
    OneFile chooser(path);
    if (withChooser) e.setFileChooser(&chooser);
    std::string out;
    e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
    e.loadBytes(swfasm::assemble("version 8\nframe\ndoaction\n" + script +
                                 "end\nframe\ndoaction\n" +
                                 test::ScriptText::compile("m.browse()") + "end\n"));
    e.advanceFrame();
    e.advanceFrame();
    if (withChooser) {
      EXPECT_EQ(out, "undefined true\nselect notes.txt 5 .txt true true null\nlist 2 notes.txt\n");
      EXPECT_EQ(chooser.asked, "Text *.txt oneall many");
    } else {
      EXPECT_EQ(out, "undefined true\ncancel undefined\n");
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantorel::player
