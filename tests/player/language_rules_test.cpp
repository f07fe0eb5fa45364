// The language core's conversions and global functions, as tables of
// cases: each row a script expression and what trace() prints for it.

#include <gtest/gtest.h>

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

TEST(ToNumber, StringsByVersion) {
  // SWF 6 and later read "0x" and a leading zero as hexadecimal and octal,
  // but only from the first character; both wrap to 32 bits. A blank
  // before the digits is skipped, one after them makes the text no number.
  const std::vector<Case> swf6 = {
      {"Number('0x10')", "16"},   {"Number('0XfF')", "255"},      {"Number('0x-10')", "-16"},
      {"Number('0x+10')", "16"},  {"Number('0x-ffffffff')", "1"}, {"Number('0xffffffff')", "-1"},
      {"Number('-0x10')", "NaN"}, {"Number(' 0x10')", "NaN"},     {"Number('0x')", "NaN"},
      {"Number('0x1g')", "NaN"},  {"Number('010')", "8"},         {"Number('-010')", "-8"},
      {"Number(' 010')", "10"},   {"Number('019')", "19"},        {"Number('  12')", "12"},
      {"Number('12 ')", "NaN"},   {"Number('2e')", "2"},          {"Number('-56e+')", "-56"},
      {"Number('-56e-')", "-56"}, {"Number('2e1')", "20"},        {"Number('2e1x')", "NaN"},
      {"Number('2a')", "NaN"},    {"Number('.5')", "0.5"},        {"Number('Infinity')", "NaN"},
      {"Number('')", "NaN"},
  };
  expectTable("", swf6, 6);
  const std::vector<Case> swf5 = {
      {"Number('0x10')", "NaN"},  {"Number('010')", "10"}, {"Number('2e')", "2"},
      {"Number('-56e-')", "-56"}, {"Number(' 7')", "7"},
  };
  expectTable("", swf5, 5);
}

TEST(ThisValue, ScriptFunctionsSeePrimitivesWrapped) {
  // A method called on a string, number or boolean gets the value wrapped
  // in a new object as this, each call its own; so does call() given one.
  const std::vector<Case> rows = {
      {"typeof 'abc'.me()", "object"},
      {"'abc'.me() == 'abc'", "true"},
      {"'abc'.me().length", "3"},
      {"s.me() === s.me()", "false"},
      {"typeof n.me()", "object"},
      {"n.me() + 1", "6"},
      {"typeof true.me()", "object"},
      {"typeof f.call('x')", "object"},
      {"typeof f.call(o) == typeof o", "true"},
      {"'abc'.charAt(1)", "b"},
  };
  expectTable(
      "f = function () { return this }; o = {}\n"
      "String.prototype.me = f; Number.prototype.me = f; Boolean.prototype.me = f\n"
      "s = 'text'; n = 5",
      rows);
}

TEST(EqualsAction, Swf5ComparesObjectsByTheirValues) {
  // SWF 5 compares two objects by their primitive values, and a function,
  // which inherits no valueOf there, has the value undefined; later
  // versions compare objects by identity.
  const std::vector<Case> rows = {
      {"f == g", "true"},
      {"f == undefined", "true"},
      {"null == f", "true"},
      {"f == 0", "false"},
      {"new String('1') == new Number(1)", "true"},
      {"new String('a') == new String('a')", "true"},
      {"new String('a') == new String('b')", "false"},
      {"o == p", "false"},
      {"o == o", "true"},
      {"o == undefined", "false"},
      {"v == 7", "true"},
      {"v == w", "true"},
      // ...and so in arithmetic too.
      {"2 + f", "2"},
      {"f * 3", "0"},
      {"'' + f == ''", "true"},
  };
  const std::string setup =
      "f = function () {}; g = function () {}; o = {}; p = {}\n"
      "v = {}; v.valueOf = function () { return 7 }\n"
      "w = {}; w.valueOf = function () { return '7' }";
  expectTable(setup, rows, 5);
  const std::vector<Case> swf6 = {
      {"f == g", "false"},
      {"f == undefined", "false"},
      {"f == f", "true"},
      {"new String('1') == new Number(1)", "false"},
      {"new String('a') == new String('a')", "false"},
      {"v == 7", "true"},
      {"v == w", "false"},
  };
  expectTable(setup, swf6, 6);
}

TEST(Names, RootAndLevelsAreExactFromSwf7) {
  // From SWF 7 on names are case-sensitive, _root and _levelN with them;
  // the clip properties keep any case in every version.
  const std::vector<Case> rows6 = {{"typeof _ROOT", "movieclip"},
                                   {"typeof _Level0", "movieclip"},
                                   {"_root._X == _root._x", "true"}};
  expectTable("", rows6, 6);
  const std::vector<Case> rows7 = {{"typeof _ROOT", "undefined"},
                                   {"typeof _Level0", "undefined"},
                                   {"typeof _level0", "movieclip"},
                                   {"_root._X == _root._x", "true"}};
  expectTable("", rows7, 7);
}

TEST(GlobalFunctions, ParseIntPrefixesAndRadix) {
  // ECMA-262 15.1.2.2 as the player has it: the "0x" and octal prefixes
  // count only at the very start of the text, the hexadecimal digits may
  // carry a sign after the prefix, and a radix argument overrides the base
  // the prefix chose.
  const std::vector<Case> cases = {
      {"parseInt('0x111')", "273"},   {"parseInt('0x-111')", "-273"},
      {"parseInt('0X+111')", "273"},  {"parseInt('-0x111')", "NaN"},
      {"parseInt('+0x111')", "NaN"},  {"parseInt(' 0x111')", "0"},
      {"parseInt('0352')", "234"},    {"parseInt('-0352')", "-234"},
      {"parseInt('   0352')", "352"}, {"parseInt('  -0352')", "-352"},
      {"parseInt('07658')", "7658"},  {"parseInt('0x123', 8)", "83"},
      {"parseInt(' 0x123', 8)", "0"}, {"parseInt('ff', 16)", "255"},
      {"parseInt('12', 1)", "NaN"},   {"parseInt('12', 37)", "NaN"},
      {"parseInt('  -12.9')", "-12"}, {"parseInt('')", "NaN"},
      {"parseInt()", "NaN"},
  };
  expectTable("", cases, 6);
}

TEST(GlobalFunctions, EscapeKeepsOnlyLettersAndDigits) {
  // "All nonalphanumeric characters are replaced with % hexadecimal
  // sequences"; unescape drops a % that ends the text.
  const std::vector<Case> cases = {
      {"escape('aZ09')", "aZ09"},
      {"escape(' \"#$%&+,/:;<=')", "%20%22%23%24%25%26%2B%2C%2F%3A%3B%3C%3D"},
      {"escape('>?@[]^`{|}~')", "%3E%3F%40%5B%5D%5E%60%7B%7C%7D%7E"},
      {"escape('!()*-._')", "%21%28%29%2A%2D%2E%5F"},
      {"escape('\xc3\xa9')", "%C3%A9"},
      {"unescape('%3a%2F%3f')", ":/?"},
      {"unescape('%3a%')", ":"},
      {"unescape(escape('@*_+-./'))", "@*_+-./"},
  };
  expectTable("", cases, 6);
}

TEST(ToPrimitive, ClipsAreNotAskedForValueOf) {
  // A clip converts to a number as NaN, even with a valueOf of its own;
  // comparing it is then undefined, adding two clips gives a number and a
  // clip joins a string as its target path.
  const std::vector<Case> cases = {
      {"isNaN(_root)", "true"},
      {"typeof (_root < 18)", "undefined"},
      {"typeof (_root + _root)", "number"},
      {"'at ' + _root", "at _level0"},
      {"_root == 5", "false"},
      {"o + 1", "6"},
  };
  expectTable("_root.valueOf = function () { return 5 }\nvar o = {}\no.valueOf = _root.valueOf",
              cases, 6);
}

TEST(GlobalFunctions, ParseIntReadsTheTextAStringObjectWraps) {
  const std::vector<Case> cases = {
      {"parseInt(new String('12'))", "12"},
      {"parseInt(o)", "7"},
  };
  expectTable(
      "String.prototype.toString = function () { return 'x' }\n"
      "var o = {}\no.toString = function () { return '7' }",
      cases, 6);
}

TEST(FunctionClass, FunctionsAreInstancesOfFunction) {
  // Every function, the built-in classes too, has a constructor property
  // of its own naming Function; new Function() gives an object (not
  // callable) that inherits call and apply and carries what new writes.
  const std::vector<Case> cases = {
      {"f.hasOwnProperty('constructor')", "true"},
      {"f.constructor == Function", "true"},
      {"Number.hasOwnProperty('constructor')", "true"},
      {"Object.hasOwnProperty('constructor')", "true"},
      {"f.prototype.constructor == f", "true"},
      {"typeof o", "object"},
      {"o.__proto__ == Function.prototype", "true"},
      {"o.hasOwnProperty('__constructor__')", "true"},
      {"o.__constructor__ == Function", "true"},
      {"typeof o.apply", "function"},
      {"typeof Function()", "object"},
  };
  expectTable("var f = function () {}\nvar o = new Function()", cases, 6);
}

// B.prototype.NAME = function () { return super.NAME() + SUFFIX }
std::string methodCallingSuper(const std::string& cls, const std::string& name,
                               const std::string& suffix) {
  return "push \"" + cls + "\"\ngetVariable\npush \"prototype\"\ngetMember\npush \"" + name +
         "\"\nfunction ''\npush 0, \"super\"\ngetVariable\npush \"" + name +
         "\"\ncallMethod\npush \"" + suffix + "\"\nadd2\nreturn\nend\nsetMember\n";
}

TEST(SuperObject, Swf6MethodsTakeSuperFromTheObjectCalledOn) {
  // SWF 6 code takes super from the prototype of the object a method is
  // called on (and, inside a super call, from where that lookup began);
  // SWF 7 code from the prototype that holds the method.
  const std::string classes = test::ScriptText::compile(R"(
    A = function () {}
    A.prototype.who = function () { return "A" }
    B = function () {}
    B.prototype = new A()
    C = function () {}
  )");
  const std::string setup =
      classes + methodCallingSuper("B", "who", ".B") + test::ScriptText::compile(R"(
    C.prototype = new B()
    var co = new C()
    trace(co.who())
    trace(new B().who())
  )");
  EXPECT_EQ(run(setup, 6), "A.B.B\nA.B\n");
  EXPECT_EQ(run(setup, 7), "A.B\nA.B\n");
  // Three levels each calling super end at A in both.
  const std::string three =
      setup + methodCallingSuper("C", "who", ".C") + test::ScriptText::compile("trace(co.who())");
  EXPECT_EQ(run(three, 6), "A.B.B\nA.B\nA.B.C\n");
  EXPECT_EQ(run(three, 7), "A.B\nA.B\nA.B.C\n");
  // super came with SWF 6: in SWF 5 code it is an unknown name.
  EXPECT_EQ(run(setup, 5), ".B\n.B\n");
  EXPECT_EQ(run(three, 5), ".B\n.B\n.C\n");
}

TEST(DefineFunction2, AValuePreloadedAndSuppressedIsNotMade) {
  // Preloaded values take registers from 1 in flag order; one whose
  // suppress flag is set too is not made, its register left undefined.
  struct Row {
    const char* flags;
    const char* expected;  // registers 1 and 2
  } rows[] = {
      {"0x0001", "[object Object]\nundefined\n"},
      {"0x0003", "undefined\nundefined\n"},
      {"0x0007", "undefined\n\n"},
      {"0x0005", "[object Object]\n\n"},
      {"0x000D", "[object Object]\nundefined\n"},
      {"0x0011", "[object Object]\n[object Object]\n"},
      {"0x0031", "[object Object]\nundefined\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.flags);
    const std::string script = std::string(R"(
      push "o", 0
      initObject
      setVariable
      push "o"
      getVariable
      push "f"
      function2 '' 3 )") + r.flags +
                               R"(
        push r:1
        trace
        push r:2
        trace
      end
      setMember
      push 0, "o"
      getVariable
      push "f"
      callMethod
      pop
    )";
    EXPECT_EQ(run(script, 7), r.expected);
  }
}

TEST(InstanceOfAction, AChainThatLoopsStopsTheScript) {
  // The player walks a looping __proto__ chain until its time limit stops
  // the action list, whether or not the right side has a prototype.
  struct Row {
    const char* script;
    const char* expected;
  } rows[] = {
      {"a = {}\nb = {}\na.__proto__ = b\nb.__proto__ = a\ntrace('in')\ntrace(a instanceof b)\n"
       "trace('out')",
       "in\n"},
      {"F = function () {}\na = {}\na.__proto__ = a\ntrace('in')\ntrace(a instanceof F)\n"
       "trace('out')",
       "in\n"},
      {"F = function () {}\na = new F()\ntrace(a instanceof F)\ntrace(a instanceof Array)\n"
       "trace('out')",
       "true\nfalse\nout\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script);
    EXPECT_EQ(run(test::ScriptText::compile(r.script), 6), r.expected);
  }
}

TEST(ExtendsAction, ThePrototypeNamesOnlyTheSuperConstructor) {
  // Subclass.prototype = new Object(), its __proto__ the superclass's
  // prototype and its __constructor__ the superclass; no constructor.
  std::string script = test::ScriptText::compile(
      "var Base = function () {}\nBase.prototype.m = 'from base'\nvar Sub = function () {}");
  script += "push 'Sub'\ngetVariable\npush 'Base'\ngetVariable\nextends\n";
  script += test::ScriptText::compile(
      "trace(Sub.prototype.__constructor__ == Base)\n"
      "trace(Sub.prototype.hasOwnProperty('constructor'))\n"
      "trace(Sub.prototype.__proto__ == Base.prototype)\n"
      "trace(new Sub().m)\n"
      "trace(new Sub() instanceof Base)");
  EXPECT_EQ(run(script, 7), "true\nfalse\ntrue\nfrom base\ntrue\n");
}

TEST(Primitives, ReadTheirClassPrototypeAsProto) {
  const std::vector<Case> cases = {
      {"a.__proto__ == Number.prototype", "true"},
      {"a.__proto__.hasOwnProperty('valueOf')", "true"},
      {"'s'.__proto__ == String.prototype", "true"},
      {"true.__proto__ == Boolean.prototype", "true"},
  };
  expectTable("var a = 1", cases, 6);
}

TEST(DateClass, MethodsOnObjectsWithoutATimeGiveUndefined) {
  // An object that only inherits from a date holds no time of its own:
  // the methods neither read nor write it.
  const std::vector<Case> cases = {
      {"typeof t.setYear", "function"},     {"typeof t.setYear(2007)", "undefined"},
      {"typeof t.getYear()", "undefined"},  {"typeof t.getFullYear()", "undefined"},
      {"d.setYear(99)", "915148800000"},    {"d.getFullYear()", "1999"},
      {"d.setYear(2007)", "1167609600000"}, {"d.getYear()", "107"},
  };
  expectTable(
      "var T = function () {}\nT.prototype = new Date(0)\nvar t = new T()\n"
      "var d = new Date(0)",
      cases, 6);
}

TEST(NativeTables, SetNativeNamesTakeNumbersInTurn) {
  // ASSetNative(o, 200, names, first): each name is given the next entry
  // of table 200 (Math's functions: abs, min, max, sin...); a leading
  // version digit is dropped, an empty name still uses up its number.
  // ASSetNativeAccessor makes getters of the same entries.
  const std::vector<Case> cases = {
      {"o.abs == Math.abs", "true"},
      {"o.min == Math.min", "true"},
      {"o.sin == Math.sin", "true"},
      {"o.hasOwnProperty('6sin')", "false"},
      {"p.cos == Math.cos", "true"},
      {"p[' 7x'] == Math.atan2", "true"},
      {"typeof q.a", "number"},
      {"isNaN(q.a)", "true"},
      {"typeof ASconstructor(200, 0)", "function"},
      {"typeof ASconstructor(999, 0)", "undefined"},
  };
  expectTable(
      "var o = {}\nASSetNative(o, 200, 'abs,min,,6sin')\n"
      "var p = {}\nASSetNative(p, 200, 'cos, 7x', 4)\n"
      "var q = {}\nASSetNativeAccessor(q, 200, 'a')",
      cases, 8);
}

TEST(PropertyFlags, AHiddenPropertyIsAbsentForTheVersionItIsHiddenFrom) {
  // ASSetPropFlags bit 4096 keeps a property from movies older than SWF 9:
  // they read through to the prototype, and a write makes a plain
  // property in its place.
  const std::vector<Case> cases = {
      {"before", "9"},
      {"a.m", "2"},
      {"a.hasOwnProperty('m')", "true"},
      {"b.m", "9"},
  };
  expectTable(
      "var b = {m: 9}\nvar a = {m: 1}\na.__proto__ = b\nASSetPropFlags(a, 'm', 4096)\n"
      "var before = a.m\na.m = 2",
      cases, 7);
}

TEST(PropertyFlags, WritesToPropertiesHiddenFromSwf6) {
  // In SWF 6 a property hidden by the SWF 7 mark (1024) still takes
  // writes, which show once the mark is cleared; one hidden by 256 or
  // 4096 is replaced by a plain property.
  const std::vector<Case> cases = {
      {"typeof hiddenRead", "undefined"},
      {"a.m", "2"},
      {"c.m", "5"},
      {"e.m", "6"},
  };
  expectTable(
      "var a = {m: 1}\nASSetPropFlags(a, 'm', 1024)\na.m = 2\nvar hiddenRead = a.m\n"
      "ASSetPropFlags(a, 'm', 0, 1024)\n"
      "var c = {m: 1}\nASSetPropFlags(c, 'm', 256)\nc.m = 5\n"
      "var e = {m: 1}\nASSetPropFlags(e, 'm', 4096)\ne.m = 6",
      cases, 6);
}

TEST(ToIntegerAction, NaNAndTheInfinitiesGiveZero) {
  std::string script;
  for (const char* v : {"1 / 0", "-1 / 0", "0 / 0", "-7.8", "4294967297"}) {
    script += test::ScriptText::compile(std::string("var x = ") + v);
    script += "push 'x'\ngetVariable\ntoInteger\ntrace\n";
  }
  EXPECT_EQ(run(script, 6), "0\n0\n0\n-7\n1\n");
}

}  // namespace
}  // namespace vantorel::player
