/*
 * Tests the process commands registered by addProcessCommands. exec_adv starts a program from the
 * player's variables, and exec_adv_lastid, exec_adv_close, exec_adv_kill and exec_adv_killbyid act
 * on started processes. The tests also cover exec, which hands documents to the desktop,
 * executablepath, and splitCommandLine. Each test runs commands through runCommand with a
 * FakePlayer whose variables hold the arguments, then reads results from those variables, from
 * files the children write, and from /proc. Every pid read through lastId is recorded and killed
 * in TearDown if it still runs. The X11 tests start a private Xvfb, and two disabled tests are run
 * as child programs.
 */
#include "commands/system/process/process_commands.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "bridge/bridge_state.h"
#include "bridge/call.h"
#include "commands/system/info/x11_client.h"
#include "commands/system/info/xvfb_server.h"
#include "support/command_runner.h"
#include "support/fake_player.h"

namespace vantorel {
namespace {

// Waits up to five seconds for `done`; the bound only keeps a broken run
// from hanging.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The condition is tried once more after the deadline, so a state reached during the last sleep
  // still counts.
  return done();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  // A missing file leaves the stream failed and gives an empty string, which callers treat as not
  // yet written or as the process being gone.
  s << in.rdbuf();
  return s.str();
}

// The process's state letter and nice value from /proc; empty when gone.
struct ProcInfo {
  char state = 0;
  int nice = 0;
};
std::optional<ProcInfo> procInfo(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may itself contain spaces or ')', so fields are split after
  // the last ')'; the +2 skips the ") " before the state letter.
  const size_t close = stat.rfind(')');
  if (stat.empty() || close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> f;
  for (std::string t; fields >> t;) f.push_back(t);
  // Counting after the name, field 0 is the state and field 16 is the nice value, so at least 17
  // fields are needed.
  if (f.size() < 17) return std::nullopt;
  return ProcInfo{f[0][0], std::stoi(f[16])};
}
bool running(pid_t pid) {
  const auto info = procInfo(pid);
  // A zombie has ended but has not been reaped, so it does not count as running.
  return info && info->state != 'Z';
}
// Gone from the process table: ended and reaped, no zombie left.
bool gone(pid_t pid) {
  // Only a missing or unparsable /proc entry counts as gone, so an unreaped zombie still fails
  // this check.
  return !procInfo(pid);
}

class ProcessCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.path().toStdString();
    // The commands share state_, which lets tests inspect the properties exec_adv stored.
    addProcessCommands(table_, state_);
  }
  void TearDown() override {
    // Ends children left behind when an assertion stops a test early; pids that already ended are
    // skipped.
    for (pid_t pid : started_)
      if (running(pid)) kill(pid, SIGKILL);
  }

  std::string run(const std::string& command, const std::string& args) {
    return testing::runCommand(table_, player_, bridge_, command, args);
  }
  // exec_adv with the given command line, working folder, priority and show codes.
  std::string execAdv(const std::string& program, const std::string& commandLine,
                      const std::string& folder = "", const std::string& priority = "2",
                      const std::string& show = "4", const std::string& top = "0") {
    // The variable names match the argument list passed to exec_adv below, so each argument is
    // read from its variable; x is left empty.
    player_.variables = {{"title", "T"},       {"top", top},    {"left", "0"},
                         {"h", "0"},           {"w", "0"},      {"prog", program},
                         {"cmd", commandLine}, {"dir", folder}, {"pri", priority},
                         {"show", show},       {"x", ""}};
    return run("vantorel.exec_adv", "title,top,left,h,w,prog,cmd,dir,pri,show,x");
  }
  pid_t lastId() {
    // lastid writes the last started id into the variable id, with 0 meaning nothing is running.
    // Only positive ids are tracked for clean-up.
    EXPECT_EQ(run("vantorel.exec_adv_lastid", "id"), "");
    const pid_t pid = static_cast<pid_t>(std::stol(player_.variables["id"]));
    if (pid > 0) started_.push_back(pid);
    return pid;
  }

  QTemporaryDir dir_;
  std::string folder_;
  ProcessState state_;
  CommandTable table_;
  testing::FakePlayer player_;
  BridgeState bridge_;
  std::vector<pid_t> started_;
};

TEST_F(ProcessCommandsTest, TwoStartsThenCloseEndsOnlyTheSecond) {
  EXPECT_EQ(lastId(), 0);
  // Both forms start a process: an empty program with the path at the front of the command line,
  // and a program given on its own beside the command line.
  ASSERT_EQ(execAdv("", "/bin/sleep 30"), "");
  const pid_t first = lastId();
  ASSERT_EQ(execAdv("/bin/sleep", "sleep 30"), "");
  const pid_t second = lastId();
  ASSERT_NE(first, second);
  EXPECT_TRUE(running(first));
  EXPECT_TRUE(running(second));
  EXPECT_EQ(run("vantorel.exec_adv_close", ""), "");
  // The check is gone rather than !running: close must also reap the child, or a zombie would stay
  // in the process table.
  EXPECT_TRUE(eventually([&] { return gone(second); })) << "killed process left behind";
  EXPECT_TRUE(running(first));
  // The id stays the last start's after it ended; closing again finds nothing.
  EXPECT_EQ(lastId(), second);
  EXPECT_EQ(run("vantorel.exec_adv_close", ""), "No such process");
}

TEST_F(ProcessCommandsTest, CommandLineFolderEnvironmentAndPriority) {
  setenv("VANTOREL_INHERITED", "from the host", 1);
  // The spaces around the program and the folder are part of the test input. The double quotes
  // keep the sh -c script as one argument, and exec replaces the shell with sleep so the recorded
  // pid stays alive.
  ASSERT_EQ(
      execAdv(" /bin/sh ", "sh -c \"pwd > where; echo $VANTOREL_INHERITED > env; exec sleep 30\"",
              " " + folder_ + " ", "1"),
      "");
  const pid_t pid = lastId();
  // The script writes env after where, so once env has content both files are complete.
  ASSERT_TRUE(eventually([&] { return !readFile(folder_ + "/env").empty(); }));
  // The folder is canonicalised before comparing, since the temporary path may pass through a
  // symlink that the child's pwd resolves.
  EXPECT_EQ(readFile(folder_ + "/where"), std::filesystem::canonical(folder_).string() + "\n");
  EXPECT_EQ(readFile(folder_ + "/env"), "from the host\n");
  // Priority code "1" gives nice value 19.
  EXPECT_EQ(procInfo(pid)->nice, 19);  // idle
  unsetenv("VANTOREL_INHERITED");

  // A code outside "1" to "4" keeps the previous setting.
  ASSERT_EQ(execAdv("/bin/sleep", "sleep 30", "", "9", "0"), "");
  EXPECT_EQ(procInfo(lastId())->nice, 19);
  EXPECT_EQ(state_.properties.show, ExecAdvProperties::Show::Normal);
  ASSERT_EQ(execAdv("/bin/sleep", "sleep 30", "", "2", "2"), "");
  EXPECT_EQ(procInfo(lastId())->nice, 0);
  EXPECT_EQ(state_.properties.show, ExecAdvProperties::Show::Minimise);
}

TEST_F(ProcessCommandsTest, FailedStartsLeaveNothingRunning) {
  ASSERT_EQ(execAdv("/bin/sleep", "sleep 30"), "");
  ASSERT_GT(lastId(), 0);
  const std::string plain = folder_ + "/plain.txt";
  const std::string garbage = folder_ + "/garbage";
  std::ofstream(plain) << "text\n";
  // The content is not a script header or a known executable format, so starting it fails with the
  // exec format error.
  std::ofstream(garbage) << "\x01\x02 not a program\n";
  // The file is readable but not executable, which gives permission denied.
  std::filesystem::permissions(plain, std::filesystem::perms::owner_read);
  std::filesystem::permissions(garbage, std::filesystem::perms::owner_all);
  struct Case {
    std::string program;
    const char* commandLine;
    std::string folder;
    const char* error;
  };
  // Each expected error is the system's error text for the failure. The last case gives neither a
  // program nor a command line.
  const Case cases[] = {
      {"/no/such/program", "x", "", "No such file or directory"},
      {"", "no-such-program-anywhere", "", "No such file or directory"},
      {"/bin/sleep", "sleep 1", folder_ + "/missing", "No such file or directory"},
      {plain, "x", "", "Permission denied"},
      {garbage, "x", "", "Exec format error"},
      {"", "", "", "Invalid argument"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(execAdv(c.program, c.commandLine, c.folder), c.error) << c.program << c.commandLine;
    // A failed start resets the last id to 0 even though a sleep was started before the loop, and
    // close and kill then both report that no process is running.
    EXPECT_EQ(lastId(), 0);
    EXPECT_EQ(run("vantorel.exec_adv_close", ""), "Process is not running");
    EXPECT_EQ(run("vantorel.exec_adv_kill", ""), "Process is not running");
  }
}

TEST_F(ProcessCommandsTest, BadNumbersStopBeforeStarting) {
  ASSERT_EQ(execAdv("/bin/sleep", "sleep 30"), "");
  const pid_t before = lastId();
  // top is "ten", which is not a number. commandLine still holds "sleep 30" from the earlier start
  // rather than "sleep 31".
  EXPECT_NE(execAdv("/bin/sleep", "sleep 31", "", "2", "4", "ten"), "");
  // The title before the bad number was stored; nothing new was started.
  EXPECT_EQ(state_.properties.title, "T");
  EXPECT_EQ(state_.properties.commandLine, "sleep 30");
  EXPECT_EQ(lastId(), before);
}

TEST_F(ProcessCommandsTest, KillRequestEndsAProgramWithoutWindows) {
  ASSERT_EQ(execAdv("/bin/sleep", "sleep 30"), "");
  const pid_t pid = lastId();
  // No window claims this pid, so the kill request ends the process itself.
  EXPECT_EQ(run("vantorel.exec_adv_kill", ""), "");
  EXPECT_TRUE(eventually([&] { return gone(pid); }));
  // Asking a process that has ended is no error.
  EXPECT_EQ(run("vantorel.exec_adv_kill", ""), "");
}

TEST_F(ProcessCommandsTest, KillByIdEndsStubbornProcessesButNeverOurOwn) {
  // One ends on SIGTERM; one ignores it and must be killed after the time-out.
  ASSERT_EQ(execAdv("/bin/sleep", "sleep 30"), "");
  const pid_t polite = lastId();
  ASSERT_EQ(
      execAdv("/bin/sh", "sh -c \"trap '' TERM; touch ready; while :; do sleep 1; done\"", folder_),
      "");
  const pid_t stubborn = lastId();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(folder_ + "/ready"); }));

  player_.variables = {
      {"p", std::to_string(polite)}, {"s", std::to_string(stubborn)}, {"t", "200"}};
  EXPECT_EQ(run("vantorel.exec_adv_killbyid", "p,t"), "");
  EXPECT_TRUE(eventually([&] { return gone(polite); }));
  EXPECT_EQ(run("vantorel.exec_adv_killbyid", "s,t"), "");
  EXPECT_TRUE(eventually([&] { return gone(stubborn); }));

  ASSERT_EQ(execAdv("/bin/sleep", "sleep 30"), "");
  const pid_t bystander = lastId();
  player_.variables = {{"t", "200"},   {"me", std::to_string(getpid())},
                       {"zero", "0"},  {"all", "-1"},
                       {"abc", "abc"}, {"xyz", "xyz"}};
  // The test's own pid, 0 and -1 all return no error but must reach nothing, since kill with 0
  // signals this process group and kill with -1 signals every process the user may signal.
  for (const char* id : {"me", "zero", "all"})
    EXPECT_EQ(run("vantorel.exec_adv_killbyid", std::string(id) + ",t"), "") << id;
  EXPECT_TRUE(running(bystander)) << "ids 0 and -1 must not reach other processes";
  // The time-out is converted first.
  EXPECT_EQ(run("vantorel.exec_adv_killbyid", "abc,xyz"), "'xyz' is not a valid integer value");
  // With a valid time-out the invalid id is reported instead, and neither failing call touched the
  // bystander.
  EXPECT_EQ(run("vantorel.exec_adv_killbyid", "abc,t"), "'abc' is not a valid integer value");
  EXPECT_TRUE(running(bystander));
}

TEST_F(ProcessCommandsTest, WindowsOfTheProcessAreAskedToClose) {
  testing::XvfbServer server;
  if (!server.running()) VANTOREL_SKIP_OR_FAIL("Xvfb is not available");
  testing::X11Client x(server.display());
  ASSERT_TRUE(x.connected());
  ASSERT_EQ(execAdv("/bin/sleep", "sleep 30"), "");
  const pid_t pid = lastId();
  // A window that claims to belong to the started process.
  const uint64_t window = x.makeWindow("Started", true, 100, pid);
  // A window that claims this test's own pid must not be asked to close.
  const uint64_t other = x.makeWindow("Other", true, 100, getpid());
  EXPECT_EQ(run("vantorel.exec_adv_kill", ""), "");
  // receivedCloseRequest drains the queue, so the later check sees only the request that killbyid
  // sends.
  EXPECT_TRUE(x.receivedCloseRequest(window));
  EXPECT_FALSE(x.receivedCloseRequest(other));
  // The window was asked, so the process itself got no signal.
  EXPECT_TRUE(running(pid));

  // killbyid asks too, then ends it when the time-out passes.
  player_.variables["p"] = std::to_string(pid);
  // sleep has no window loop to answer the request, so the process ends only by force once the
  // time-out of 100 passes.
  player_.variables["t"] = "100";
  EXPECT_EQ(run("vantorel.exec_adv_killbyid", "p,t"), "");
  EXPECT_TRUE(x.receivedCloseRequest(window));
  EXPECT_TRUE(eventually([&] { return gone(pid); }));
}

// Run by the test below as a program of its own: one window, then waiting.
TEST(WindowOwner, DISABLED_ShowOneWindow) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  testing::X11Client x(display);
  ASSERT_TRUE(x.connected());
  // The window carries this child's pid, its own title and width 64, which the hidden case below
  // expects to be left unchanged.
  x.makeWindow("Owner's own title", true, 64, getpid());
  std::this_thread::sleep_for(std::chrono::seconds(30));
}

TEST_F(ProcessCommandsTest, StartHintsReachTheProgramsFirstWindow) {
  testing::XvfbServer server;
  if (!server.running()) VANTOREL_SKIP_OR_FAIL("Xvfb is not available");
  testing::X11Client x(server.display());
  ASSERT_TRUE(x.connected());
  // This test binary is started again as the program and runs only the disabled WindowOwner test;
  // the word owner is the first word of the command line.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string commandLine =
      "owner --gtest_also_run_disabled_tests --gtest_filter=WindowOwner.DISABLED_ShowOneWindow";

  // Title, place and size; show state normal.
  player_.variables = {{"title", "Hinted title"},
                       {"top", "40"},
                       {"left", "30"},
                       {"h", "120"},
                       {"w", "200"},
                       {"prog", self},
                       {"cmd", commandLine},
                       {"dir", ""},
                       {"pri", "2"},
                       {"show", "4"},
                       {"x", ""}};
  // Top 40, left 30, height 120 and width 200 are expected to show up as window geometry 30,40
  // with size 200x120.
  ASSERT_EQ(run("vantorel.exec_adv", "title,top,left,h,w,prog,cmd,dir,pri,show,x"), "");
  const pid_t shown = lastId();
  uint64_t window = 0;
  ASSERT_TRUE(eventually([&] {
    window = x.windowOf(shown);
    // Polling is needed because the child must start, connect and map its window before the hints
    // can be applied to it.
    return window && x.title(window) == "Hinted title";
  })) << "the window never got the title: window "
      << window << " titled " << (window ? x.title(window) : "-") << ", mapped "
      << (window && x.mapped(window));
  EXPECT_TRUE(eventually([&] {
    return x.geometry(window) == testing::X11Client::Geometry{30, 40, 200, 120};
  }));
  EXPECT_TRUE(x.mapped(window));

  // Hidden; a zero size leaves the program's own size.
  player_.variables["h"] = "0";
  player_.variables["w"] = "0";
  player_.variables["title"] = "";
  player_.variables["show"] = "1";
  // Show code 1 hides the window, and the empty title and zero size leave the program's own title
  // and width.
  ASSERT_EQ(run("vantorel.exec_adv", "title,top,left,h,w,prog,cmd,dir,pri,show,x"), "");
  const pid_t hidden = lastId();
  ASSERT_TRUE(eventually([&] {
    window = x.windowOf(hidden);
    return window && !x.mapped(window);
  })) << "the window was not hidden";
  EXPECT_EQ(x.title(window), "Owner's own title");
  EXPECT_EQ(x.geometry(window).width, 64);
}

TEST_F(ProcessCommandsTest, ExecStartsProgramsAndHandsDocumentsToTheDesktop) {
  testing::XvfbServer server;  // xdg-open asks the desktop only when there is a display
  if (!server.running()) VANTOREL_SKIP_OR_FAIL("Xvfb is not available");
  // A desktop of our own: one handler for text files and web addresses.
  const std::string opened = folder_ + "/opened";
  const std::string opener = folder_ + "/opener.sh";
  // The opener appends each argument to opened, so several opens build up in one file.
  std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> " << opened << "\n";
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(folder_ + "/data/applications");
  std::filesystem::create_directories(folder_ + "/config");
  std::ofstream(folder_ + "/data/applications/vantorel-test-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=Opener\nExec=" << opener
      << " %u\nMimeType=text/plain;x-scheme-handler/http;\n";
  std::ofstream(folder_ + "/config/mimeapps.list")
      << "[Default Applications]\ntext/plain=vantorel-test-opener.desktop\n"
         "x-scheme-handler/http=vantorel-test-opener.desktop\n";
  // xdg-open finds handlers through XDG_DATA_HOME and XDG_CONFIG_HOME, which makes this desktop
  // entry and mimeapps.list the ones used.
  setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
  std::ofstream(folder_ + "/doc.txt") << "text\n";
  // A document marked executable, as on a FAT file system, is still a document.
  std::ofstream(folder_ + "/marked.txt") << "text\n";
  std::filesystem::permissions(folder_ + "/marked.txt", std::filesystem::perms::owner_all);
  // An executable is started itself, not opened.
  const std::string program = folder_ + "/program.sh";
  std::ofstream(program) << "#!/bin/sh\necho ran > " << folder_ << "/ran\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  std::string windowsPath = folder_ + "/doc.txt";
  // The path is given with backslash separators, and the opener is still expected to receive a
  // path containing doc.txt.
  std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
  player_.variables = {{"doc", windowsPath},
                       {"url", "http://example.invalid/page"},
                       {"prog", program},
                       {"none", ""}};
  EXPECT_EQ(run("vantorel.exec", "doc"), "");
  ASSERT_TRUE(eventually([&] { return readFile(opened).find("doc.txt") != std::string::npos; }));
  player_.variables["marked"] = folder_ + "/marked.txt";
  EXPECT_EQ(run("vantorel.exec", "marked"), "");
  EXPECT_TRUE(eventually([&] { return readFile(opened).find("marked.txt") != std::string::npos; }));
  EXPECT_EQ(run("vantorel.exec", "url"), "");
  EXPECT_TRUE(eventually(
      [&] { return readFile(opened).find("http://example.invalid/page") != std::string::npos; }));
  EXPECT_EQ(run("vantorel.exec", "prog"), "");
  EXPECT_TRUE(eventually([&] { return readFile(folder_ + "/ran") == "ran\n"; }));
  EXPECT_EQ(run("vantorel.exec", "none"), "");  // nothing to open, nothing reported
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
}

TEST_F(ProcessCommandsTest, ExecutablePathIsTheProgramsFolder) {
  EXPECT_EQ(run("vantorel.executablepath", "out"), "");
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  // The expected folder keeps its trailing slash.
  EXPECT_EQ(player_.variables["out"], exe.substr(0, exe.rfind('/') + 1));
}

TEST(SplitCommandLine, WindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  };
  // Whitespace separates arguments, and quotes group text without being kept. Backslashes are
  // literal unless a quote follows them: two backslashes before a quote give one backslash and the
  // quote then ends the group, while a single backslash escapes the quote.
  const Case cases[] = {
      {"", {}},
      {"  a   b  ", {"a", "b"}},
      {"\"C:\\Program Files\\x.exe\" -v", {"C:\\Program Files\\x.exe", "-v"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"a\\\\b", {"a\\\\b"}},
      {"a\\\"b", {"a\"b"}},
      {"\"a\\\\\" b", {"a\\", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(process::splitCommandLine(c.line), c.args) << c.line;
}

}  // namespace
}  // namespace vantorel
