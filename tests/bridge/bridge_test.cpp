/*
 * Tests the bridge that turns player commands into calls: splitting argument lists into fields,
 * resolving each field to a value through the fake player, and dispatching through a real command
 * table. A field is either a variable name or a quoted expression built from literals and names
 * joined by &. Dispatch tests leave message boxes unattended and read what they showed from a
 * per-process log file. They check error wording, error trapping and abort, exit, secret masking,
 * size limits, command-family permissions, and callback variables.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bridge/call.h"
#include "bridge/callbacks.h"
#include "bridge/dispatcher.h"
#include "bridge/fields.h"
#include "bridge/log.h"
#include "commands/window/window_commands.h"
#include "support/fake_player.h"

namespace vantorel {
namespace {

using testing::FakePlayer;

// field(list, sep, k) returns the k-th field counting from 1 and keeps empty fields, so "a,,b"
// gives "" at 2. A k past the end gives the last field: "a,b" with k 7 gives "b". An empty list
// gives "" for every k.
TEST(Field, WalksSeparators) {
  struct Case {
    const char* list;
    int k;
    const char* field;
  } cases[] = {
      {"", 1, ""},        {"", 3, ""},        {"a,b", 1, "a"},   {"a,b", 2, "b"},
      {"a,b", 3, "b"},    {"a,b", 7, "b"},    {"a,,b", 2, ""},   {"a,,b", 3, "b"},
      {"a, b", 2, " b"},  {",a", 1, ""},      {"a,", 2, ""},     {"one", 3, "one"},
  };
  // Streaming the list and k names the failing case in the output.
  for (const auto& c : cases) EXPECT_EQ(field(c.list, ',', c.k), c.field) << c.list << " #" << c.k;
}

// Each call() builds a Call for the command name "vantorel.x" over the given argument text. It
// shares the fixture's player and state, so a test can check what the Call recorded in
// state.currentParameter.
class CallTest : public ::testing::Test {
 protected:
  FakePlayer player;
  BridgeState state;
  Call call(const std::string& args) { return Call(player, state, "vantorel.x", args); }
};

// A plain field is looked up as a variable name exactly as written. The empty middle field of
// "a,,b" is read as the variable with the empty name, and currentParameter holds the last
// parameter number read.
TEST_F(CallTest, ValueAndNameOfPlainFields) {
  player.variables = {{"a", "1"}, {"", "empty name"}, {" b", "blank b"}};
  Call c = call("a,,b");
  EXPECT_EQ(c.value(1), "1");
  EXPECT_EQ(c.value(2), "empty name");  // GetVariable of the empty name
  EXPECT_EQ(c.name(2), "");
  EXPECT_EQ(state.currentParameter, 2);
  Call blank = call("a, b");
  EXPECT_EQ(blank.value(2), "blank b");  // blanks are part of the name
  Call one = call("a");
  EXPECT_EQ(one.value(3), "1");  // every parameter resolves from the one field
  EXPECT_EQ(one.name(3), "a");
}

TEST_F(CallTest, Expressions) {
  player.variables = {{"file", "report"}, {"x", "X"}};
  // The backslash before a closing quote is plain text. The literal "C:\data\" is followed by the
  // variable file and the literal ".txt".
  EXPECT_EQ(call(R"("C:\data\"&file&".txt")").value(1), R"(C:\data\report.txt)");
  EXPECT_EQ(call(R"("literal")").value(1), "literal");
  EXPECT_EQ(call(R"(ab"cd)").value(1), "b\"c");  // first and last characters go
  // @AMP@ inside a literal stands for a literal &, which would otherwise split the expression.
  EXPECT_EQ(call(R"("a@AMP@b")").value(1), "a&b");
  EXPECT_EQ(call(R"("a"& x &"b")").value(1), "aXb");   // blanks around a name are trimmed
  // A piece with blanks outside its quotes is a variable name.
  EXPECT_THROW(call(R"( "a" &x)").value(1), MissingVariableError);
  EXPECT_EQ(call(R"("a"&&"b")").value(1), "ab");  // an empty piece adds nothing
  // name() of an expression is its evaluated text, so "res"&x names the variable resX.
  EXPECT_EQ(call(R"("res"&x)").name(1), "resX");
  EXPECT_EQ(call(R"(")").value(1), "");  // a lone quote piece
  // The result is empty, not "&", so the field is split at & first; both pieces are lone quotes
  // that add nothing.
  EXPECT_EQ(call(R"("&")").value(1), "");
}

// integer() raises CommandError on text like "1x". path() turns backslashes into forward slashes.
TEST_F(CallTest, ConversionsAndPaths) {
  player.variables = {{"n", "12"}, {"bad", "1x"}, {"p", R"(C:\a\b)"}, {"f", "3.7"}};
  EXPECT_EQ(call("n").integer(1), 12);
  EXPECT_THROW(call("bad").integer(1), CommandError);
  EXPECT_EQ(call("p").path(1), "C:/a/b");
  EXPECT_DOUBLE_EQ(call("f").number(1), 3.7);
}

// Runs commands through the real table with unattended message boxes whose
// text lands in a log file.
class DispatchTest : public ::testing::Test, public WindowHost {
 protected:
  // The log file name carries the process id, and any old file is removed so logText sees only
  // this test's output. The environment makes boxes answer themselves, sends the "commands" log to
  // the file, and clears VANTOREL_ANSWER so each box takes its default button.
  void SetUp() override {
    logPath = std::filesystem::temp_directory_path() /
              ("vantorel-bridge-" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(logPath);
    setenv("VANTOREL_UNATTENDED", "1", 1);
    setenv("VANTOREL_LOG", "commands", 1);
    setenv("VANTOREL_LOG_FILE", logPath.c_str(), 1);
    unsetenv("VANTOREL_ANSWER");
    log::reset();
    addWindowCommands(table, *this, windowState);
    // vantorel.fail throws at once. vantorel.read3 reads its three parameters in order, so a
    // missing third variable fails with parameter number 3.
    table.add({"vantorel.fail", "test", {}, "fails at once", [](Call&) {
                 throw CommandError("boom");
               }});
    table.add({"vantorel.read3", "test", {{"a"}, {"b"}, {"c"}}, "reads three values", [](Call& c) {
                 c.value(1);
                 c.value(2);
                 c.value(3);
               }});
    dispatcher = std::make_unique<Dispatcher>(table, player, state);
    // aborts counts calls of the abort handler, which an Abort answer to an error box triggers.
    dispatcher->setAbortHandler([this] { ++aborts; });
  }
  void TearDown() override {
    log::reset();
    std::filesystem::remove(logPath);
  }
  std::string logText() {
    std::ifstream in(logPath);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Of the WindowHost hooks, only close requests are counted. Exit and input state are plain
  // members, so tests can read the flags an exit command sets.
  ExitState& exitState() override { return exit; }
  InputState& inputState() override { return input; }
  void requestClose() override { ++closes; }
  QWidget* window() override { return nullptr; }
  void setKeepFrameSize(bool) override {}
  void refit() override {}
  void setAlphaBlending(bool) override {}
  void setOpacity(int) override {}
  void setColourKeyEnabled(bool) override {}
  void setColourKey(uint32_t) override {}

  std::filesystem::path logPath;
  FakePlayer player;
  BridgeState state;
  CommandTable table;
  std::unique_ptr<Dispatcher> dispatcher;
  ExitState exit;
  InputState input;
  WindowCommandState windowState;
  int closes = 0;
  int aborts = 0;
};

// Names match without regard to case, but a trailing blank or a missing "vantorel." prefix runs
// nothing. After dispatch, currentParameter returns to kNoParameter.
TEST_F(DispatchTest, NamesMatchWithoutCaseButExactly) {
  player.variables = {{"n", "v"}, {"val", "1"}};
  dispatcher->onFSCommand("VANTOREL.SETVAR", R"("target",val)");
  EXPECT_EQ(player.variables["target"], "1");
  dispatcher->onFSCommand("vantorel.setvar ", R"("other",val)");
  dispatcher->onFSCommand("setvar", R"("other",val)");
  EXPECT_EQ(player.variables.count("other"), 0u);
  // setvar's first parameter is by value: n holds the target's name.
  dispatcher->onFSCommand("vantorel.setvar", "n,val");
  EXPECT_EQ(player.variables["v"], "1");
  EXPECT_EQ(state.currentParameter, BridgeState::kNoParameter);
}

// currentFrame 4 is shown as Frame Number 5, so the box counts frames from 1. The log writes the
// box's carriage returns as the two characters \r, and an unattended error box answers Ignore.
TEST_F(DispatchTest, ErrorBoxWordsEachCause) {
  player.currentFrame = 4;
  player.variables = {{"a", "1"}, {"b", "2"}};
  dispatcher->onFSCommand("vantorel.fail", "");
  dispatcher->onFSCommand("vantorel.read3", "a,b,x");
  dispatcher->onFSCommand("vantorel.setvar", R"(a,"v"&missing)");
  const std::string log = logText();
  EXPECT_NE(log.find("messagebox [error] Error: Vantorel Error Handler\\r\\rFSCommand: vantorel.fail"
                     "\\rParameter(s): \\rFrame Number: 5\\rVTR error: boom (No arguments given.)"
                     "\\r\\rPress IGNORE to continue, or ABORT to end program. -> Ignore"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("VTR error: Variable `x` (parameter number: 3) does not exist in the movie, "
                     "or is null and is required."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("VTR error: Variable `missing` (parameter number: 2)"), std::string::npos)
      << log;
  EXPECT_EQ(aborts, 0);
}

// A failed integer conversion quotes the offending text, 'z', inside the error the box shows.
TEST_F(DispatchTest, ConversionErrorNamesTheTrapText) {
  table.add({"vantorel.int", "test", {{"a"}, {"b"}}, "", [](Call& c) { c.integer(2); }});
  player.variables = {{"a", "1"}, {"b", "z"}};
  dispatcher->onFSCommand("vantorel.int", "a,b");
  EXPECT_NE(logText().find("VTR error: VTR has encountered the following error: 'z' is not a valid "
                           "integer value"),
            std::string::npos);
}

// With traperrors set, a failing command shows no box. After showerrors, an Abort answer runs the
// abort handler exactly once.
TEST_F(DispatchTest, TrapFlagSilencesAndAbortEnds) {
  dispatcher->onFSCommand("vantorel.traperrors", "");
  EXPECT_TRUE(state.trapErrors);
  dispatcher->onFSCommand("vantorel.fail", "");
  EXPECT_EQ(logText().find("messagebox"), std::string::npos);
  dispatcher->onFSCommand("vantorel.showerrors", "");
  setenv("VANTOREL_ANSWER", "Abort", 1);
  dispatcher->onFSCommand("vantorel.fail", "");
  EXPECT_EQ(aborts, 1);
  EXPECT_NE(logText().find("-> Abort"), std::string::npos);
}

// In "ask" mode exit shows msg first. Cancel leaves the window open and both exit flags false,
// while OK closes it and sets both. Exit with no arguments closes without such a box being
// required by the test.
TEST_F(DispatchTest, ExitAsksWhenTold) {
  player.variables = {{"m", "ask"}, {"msg", "Really?"}};
  setenv("VANTOREL_ANSWER", "Cancel", 1);
  dispatcher->onFSCommand("vantorel.exit", "m,msg");
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(exit.forcedExit);
  EXPECT_FALSE(exit.exitRequested);
  unsetenv("VANTOREL_ANSWER");  // OK is the default button
  dispatcher->onFSCommand("vantorel.exit", "m,msg");
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(exit.forcedExit && exit.exitRequested);
  dispatcher->onFSCommand("vantorel.exit", "");
  EXPECT_EQ(closes, 2);
  EXPECT_NE(logText().find("messagebox [information]"), std::string::npos);
}

// The version box prints the player's version number and is answered OK.
TEST_F(DispatchTest, VersionShowsThePlayersNumber) {
  player.version = 9;
  dispatcher->onFSCommand("vantorel.version", "");
  EXPECT_NE(logText().find(": 9 -> OK"), std::string::npos) << logText();
}

// Values are logged with newlines escaped as \n. The log holds the command line, each variable
// read (get) and each write (set).
TEST_F(DispatchTest, CommandLogHasCallsReadsAndWrites) {
  player.variables = {{"val", "x\ny"}};
  dispatcher->onFSCommand("vantorel.setvar", R"("t",val)");
  const std::string log = logText();
  EXPECT_NE(log.find("command vantorel.setvar (\"t\",val)"), std::string::npos) << log;
  EXPECT_NE(log.find("get val = x\\ny"), std::string::npos) << log;
  EXPECT_NE(log.find("set t = x\\ny"), std::string::npos) << log;
}


// The true in the second parameter's spec marks it secret. Its field text shows as ****, whether
// it is a name or an expression with literals, in the command line, get lines and error boxes.
// Each call fails at c.integer(3), since "x" and "hunter2" are not integers and pw's value is a
// missing variable, so every variant reaches a box.
TEST_F(DispatchTest, SecretParametersNeverReachTheLogOrTheBox) {
  table.add({"vantorel.login",
             "test",
             {{"user"}, {"password", ParamMode::Value, true}, {"check"}},
             "",
             [](Call& c) {
               c.value(1);
               c.value(2);
               c.integer(3);
             }});
  player.variables = {{"u", "ann"}, {"pw", "hunter2"}, {"n", "x"}};
  dispatcher->onFSCommand("vantorel.login", "u,pw,n");
  dispatcher->onFSCommand("vantorel.login", R"(u,"lit-"&pw&"-eral",n)");
  // Parameters past the last field read the last field: it is masked too.
  dispatcher->onFSCommand("vantorel.login", "u,pw");
  dispatcher->onFSCommand("vantorel.login", "u,missing,n");
  const std::string log = logText();
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  EXPECT_EQ(log.find("lit-"), std::string::npos) << log;
  EXPECT_NE(log.find("command vantorel.login (u,****,n)"), std::string::npos) << log;
  EXPECT_NE(log.find("get pw = ****"), std::string::npos) << log;
  EXPECT_NE(log.find("Parameter(s): u,****,n"), std::string::npos) << log;
  EXPECT_NE(log.find("Parameter(s): u,****\\r"), std::string::npos) << log;
  // The missing variable behind a secret is named by its masked field.
  EXPECT_NE(log.find("Variable `****` (parameter number: 2)"), std::string::npos) << log;
  EXPECT_EQ(log.find("`missing`"), std::string::npos) << log;
}

// A command nested inside another (while the first waits) must not change
// the parameter the first one's error names.
TEST_F(DispatchTest, ANestedCommandLeavesTheOuterParameterNumberAlone) {
  // The inner read3 fails with its own box naming parameter 3. The outer box must still name the
  // outer command and its "zz" integer failure.
  table.add({"vantorel.outer", "test", {{"a"}, {"b"}}, "", [this](Call& c) {
               c.value(1);
               dispatcher->onFSCommand("vantorel.read3", "a,b,x");  // fails at 3
               c.integer(2);
             }});
  player.variables = {{"a", "1"}, {"b", "zz"}};
  dispatcher->onFSCommand("vantorel.outer", "a,b");
  const std::string log = logText();
  EXPECT_NE(log.find("Variable `x` (parameter number: 3)"), std::string::npos) << log;
  EXPECT_NE(log.find("FSCommand: vantorel.outer\\rParameter(s): a,b\\rFrame Number: 1\\rVTR "
                     "error: VTR has encountered the following error: 'zz' is not a valid integer"),
            std::string::npos)
      << log;
}

TEST_F(DispatchTest, OversizedExpressionsAreRefusedAndControlBytesEscaped) {
  // big is half the limit plus one byte, so big&big passes kMaxParameterBytes and setvar writes
  // nothing to t.
  player.variables = {{"big", std::string(kMaxParameterBytes / 2 + 1, 'x')},
                      {"nul", std::string("a\0b\001c", 5)}};
  dispatcher->onFSCommand("vantorel.setvar", R"("t",big&big&"")");
  EXPECT_EQ(player.variables.count("t"), 0u);
  dispatcher->onFSCommand("vantorel.setvar", R"("u",nul)");
  // Values holding NUL and other control bytes pass through intact; only the log shows them as
  // \xNN.
  EXPECT_EQ(player.variables["u"], std::string("a\0b\001c", 5));
  const std::string log = logText();
  EXPECT_NE(log.find("The parameter's value is longer than 16 MB"), std::string::npos);
  EXPECT_NE(log.find("get nul = a\\x00b\\x01c"), std::string::npos) << log.substr(log.size() - 300);
}

// Once allowedFamilies is set, a command from a family outside it is refused with a box naming the
// family and the packing option. The bridge's own commands such as setvar still run, and reset()
// lifts the restriction.
TEST_F(DispatchTest, FamiliesOutsideThePackagesListAreRefused) {
  table.add({"vantorel.net", "network", {}, "", [this](Call&) { ++closes; }});
  state.allowedFamilies = std::set<std::string>{"files"};
  player.variables = {{"v", "1"}};
  dispatcher->onFSCommand("vantorel.net", "");
  EXPECT_EQ(closes, 0);
  dispatcher->onFSCommand("vantorel.setvar", R"("w",v)");  // the bridge's own stay allowed
  EXPECT_EQ(player.variables["w"], "1");
  EXPECT_NE(logText().find("VTR error: The command vantorel.net belongs to the command family "
                           "\"network\", which this application may not use (vantorel-pack "
                           "--allow network allows it)."),
            std::string::npos)
      << logText();
  state.allowedFamilies.reset();
  dispatcher->onFSCommand("vantorel.net", "");
  EXPECT_EQ(closes, 1);
}

// A CallbackVariable writes only to the last name set, and an unset one writes to the empty name.
// A single & in a caption is dropped and && kept, with the label jumped to starting "/ ".
// writePairs writes each name and value pair.
TEST(Callbacks, SlotsWriteTheNewestNameAndJumpWithoutAmpersand) {
  FakePlayer player;
  CallbackVariable slot;
  slot.set("first");
  slot.set("second");
  slot.write(player, "OK");
  EXPECT_EQ(player.variables.count("first"), 0u);
  EXPECT_EQ(player.variables["second"], "OK");
  CallbackVariable empty;
  empty.write(player, "x");
  EXPECT_EQ(player.variables[""], "x");
  jumpToLabel(player, labelFromCaption("&File && more"));
  ASSERT_EQ(player.labelJumps.size(), 1u);
  EXPECT_EQ(player.labelJumps[0], "/ File && more");
  writePairs(player, {{"a", "1"}, {"b", "2"}});
  EXPECT_EQ(player.variables["b"], "2");
}

}  // namespace
}  // namespace vantorel
