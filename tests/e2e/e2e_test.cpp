// Packed movies run as their users run them (offscreen, unattended); the
// tests read what they traced and what the command log recorded.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct MovieRun {
  int exitCode = -1;  // -1: still running when stopped
  std::string trace;
  std::string log;
};

class PackedMovie : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("vantorel-e2e-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);  // as a runtime folder must be
    fs::create_directories(dir / "tmp");
  }
  void TearDown() override { fs::remove_all(dir); }

  // Starts `program`; stops it after `limit` or once `until` shows in the log.
  MovieRun run(const fs::path& program, std::map<std::string, std::string> env = {},
          std::vector<std::string> args = {}, const std::string& until = "",
          std::chrono::seconds limit = std::chrono::seconds(20)) {
    const fs::path trace = dir / "trace.txt", log = dir / "commands.log";
    fs::remove(trace);
    fs::remove(log);
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      const size_t eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars["QT_QPA_PLATFORM"] = "offscreen";
    vars["VANTOREL_UNATTENDED"] = "1";
    vars["VANTOREL_LOG"] = "commands";
    vars["VANTOREL_LOG_FILE"] = log.string();
    vars["VANTOREL_TRACE_FILE"] = trace.string();
    vars["XDG_RUNTIME_DIR"] = (dir / "run").string();
    vars["TMPDIR"] = (dir / "tmp").string();
    vars.erase("VANTOREL_ANSWER");
    for (auto& [k, v] : env) vars[k] = v;
    std::vector<std::string> envStrings;
    for (auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{program.string()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    MovieRun result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      const bool seen = !until.empty() && readFile(log).find(until) != std::string::npos;
      if (seen || std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        if (!seen) ADD_FAILURE() << program << " did not end in time";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.trace = readFile(trace);
    result.log = readFile(log);
    return result;
  }

  fs::path dir;
  const fs::path build = VANTOREL_E2E_DIR;
};

TEST_F(PackedMovie, CallsCommandsTrapsAnErrorAndExits) {
  const MovieRun r = run(build / "spine_app");
  EXPECT_EQ(r.exitCode, 0) << r.log;
  EXPECT_EQ(r.trace, "4&2\nall ok\ntrapped\nafter box\nexit asked\n");
  // The trapped failure is logged but shows no box; the second one does.
  EXPECT_NE(r.log.find("command vantorel.setvar (nosuchvar,part)"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("messagebox [error] Error: Vantorel Error Handler\\r\\r"
                       "FSCommand: vantorel.setvar\\rParameter(s): part,missing\\r"
                       "Frame Number: 2\\r"
                       "VTR error: Variable `missing` (parameter number: 2) does not exist in the "
                       "movie, or is null and is required.\\r\\r"
                       "Press IGNORE to continue, or ABORT to end program. -> Ignore"),
            std::string::npos)
      << r.log;
  size_t boxes = 0;
  for (size_t at = r.log.find("messagebox"); at != std::string::npos;
       at = r.log.find("messagebox", at + 1))
    ++boxes;
  EXPECT_EQ(boxes, 1u);
  // The start-up variables, all of them, in their order.
  size_t at = 0;
  for (const char* name :
       {"vtr_appdir", "vtr_programfiles", "vtr_windows", "vtr_system", "vtr_temp", "vtr_desktop",
        "vtr_personal", "vtr_favorites", "vtr_startup", "vtr_recent", "vtr_fonts", "vtr_history",
        "vtr_computername", "vtr_computercompany", "vtr_computerowner", "vtr_winverstring",
        "vtr_programs", "vtr_hdserial", "vtr_language", "vtr_winverstring_det",
        "vtr_servicepack"}) {
    at = r.log.find(std::string("set ") + name + " = ", at);
    ASSERT_NE(at, std::string::npos) << name;
  }
  EXPECT_NE(r.log.find("set vtr_windows = /usr\n"), std::string::npos);
  EXPECT_NE(r.log.find("set vtr_temp = " + (dir / "tmp").string() + "\n"), std::string::npos);
  EXPECT_NE(r.log.find("close allowed"), std::string::npos);
  // Nothing is left behind in the temporary folder.
  EXPECT_TRUE(fs::is_empty(dir / "tmp")) << fs::directory_iterator(dir / "tmp")->path();
}

TEST_F(PackedMovie, BuildsMenusAndLeavesThroughItsExitHandler) {
  const MovieRun r = run(build / "menus_app");
  EXPECT_EQ(r.exitCode, 0) << r.log;
  EXPECT_EQ(r.trace, "menus built\nexit handler ran\n");
  EXPECT_NE(r.log.find("goto / bye"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("FSCommand: vantorel.removemenuheader"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("FSCommand: vantorel.removemenuitem"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("close allowed"), std::string::npos);
}

TEST_F(PackedMovie, AbortEndsTheProgramAtOnce) {
  const MovieRun r = run(build / "spine_app", {{"VANTOREL_ANSWER", "Abort"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.trace, "4&2\nall ok\ntrapped\n");
  EXPECT_EQ(r.log.find("close allowed"), std::string::npos);
}

TEST_F(PackedMovie, MissingResourceIsReportedAndTheWindowStays) {
  // The bare runtime carries no movie.
  const MovieRun r = run(build / "vantorel_bare", {}, {}, "Resource FLASHRES not found");
  EXPECT_NE(r.log.find("Resource FLASHRES not found"), std::string::npos) << r.log;
  EXPECT_EQ(r.exitCode, -1);  // still running until stopped
}

TEST_F(PackedMovie, BadSettingsLineIsReportedAndStopsLoading) {
  const MovieRun r = run(build / "badsettings_app", {}, {}, "is not a valid integer value");
  EXPECT_NE(r.log.find("'much' is not a valid integer value"), std::string::npos) << r.log;
  EXPECT_EQ(r.trace, "");  // the movie was not loaded
  EXPECT_EQ(r.log.find("set vtr_appdir"), std::string::npos);
}

TEST_F(PackedMovie, SecondStartEndsWhileTheFirstRuns) {
  // The first start waits in its error box... no: it runs until stopped.
  const fs::path runDir = dir / "run";
  const fs::path program = build / "vantorel_bare";
  pid_t first = 0;
  std::string xdg = "XDG_RUNTIME_DIR=" + runDir.string(), qpa = "QT_QPA_PLATFORM=offscreen",
              un = "VANTOREL_UNATTENDED=1", tmp = "TMPDIR=" + (dir / "tmp").string();
  char* envp[] = {xdg.data(), qpa.data(), un.data(), tmp.data(), nullptr};
  std::string p = program.string();
  char* argv[] = {p.data(), nullptr};
  ASSERT_EQ(posix_spawn(&first, p.c_str(), nullptr, nullptr, argv, envp), 0);
  // Wait for its lock.
  for (int i = 0; i < 250 && fs::is_empty(runDir); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const MovieRun second = run(program, {}, {}, "", std::chrono::seconds(10));
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.log.find("Resource FLASHRES"), std::string::npos);  // it never got that far
  kill(first, SIGKILL);
  int status;
  waitpid(first, &status, 0);
}

TEST_F(PackedMovie, ProgramsWithAnUnknownEndingStartNothing) {
  const fs::path copy = dir / "spine.dat";
  fs::copy_file(build / "spine_app", copy);
  const MovieRun r = run(copy, {}, {}, "", std::chrono::seconds(10));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.trace, "");
  EXPECT_EQ(r.log, "");
}


// Packs tests/e2e/<source> into `output` with extra packer options; answers
// the packer's exit code, its messages in `messages`.
int packMovie(const fs::path& folder, const std::string& source, const fs::path& output,
              const std::string& options, std::string* messages = nullptr) {
  const fs::path movie = folder / "movie.swf", err = folder / "pack.err";
  const std::string assemble = std::string("'") + VANTOREL_ASM + "' '" + VANTOREL_SOURCE +
                               "/tests/e2e/" + source + "' -o '" + movie.string() + "'";
  if (std::system(assemble.c_str()) != 0) return -1;
  const std::string pack = std::string("'") + VANTOREL_PACK + "' --runtime '" + VANTOREL_RUNTIME +
                           "' --movie '" + movie.string() + "' --settings '" + VANTOREL_SOURCE +
                           "/tests/e2e/spine.ini' -o '" + output.string() + "' " + options +
                           " 2>'" + err.string() + "'";
  const int status = std::system(pack.c_str());
  if (messages) *messages = readFile(err);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(PackedMovie, AllowedFamiliesHoldForThePackagedApp) {
  const fs::path app = dir / "allowed";
  ASSERT_EQ(packMovie(dir, "allow.vasm", app, "--allow text,files --listen 127.0.0.1"), 0);
  const fs::path listing = dir / "list.txt";
  ASSERT_EQ(std::system((std::string("'") + VANTOREL_PACK + "' --list '" + app.string() + "' >'" +
                         listing.string() + "'")
                            .c_str()),
            0);
  EXPECT_NE(readFile(listing).find("Allowed families: text,files\nListens on: 127.0.0.1\n"),
            std::string::npos)
      << readFile(listing);
  MovieRun r = run(app);
  EXPECT_EQ(r.exitCode, 0) << r.log;
  EXPECT_EQ(r.trace, "3\nafter refusal\n");
  EXPECT_NE(r.log.find("VTR error: The command vantorel.setwindowtitle belongs to the command "
                       "family \"window\", which this application may not use (vantorel-pack "
                       "--allow window allows it)."),
            std::string::npos)
      << r.log;
  // Without the option every family is there.
  ASSERT_EQ(packMovie(dir, "allow.vasm", app, ""), 0);
  r = run(app);
  EXPECT_EQ(r.log.find("may not use"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("command vantorel.setwindowtitle"), std::string::npos);

  std::string messages;
  EXPECT_EQ(packMovie(dir, "allow.vasm", dir / "other", "--listen localhost", &messages), 1);
  EXPECT_NE(messages.find("--listen needs an IPv4 address"), std::string::npos) << messages;
  EXPECT_EQ(packMovie(dir, "allow.vasm", dir / "other", "--allow text,nosuch", &messages), 1);
  EXPECT_NE(messages.find("no command family 'nosuch'"), std::string::npos) << messages;
  EXPECT_FALSE(fs::exists(dir / "other"));
  EXPECT_EQ(packMovie(dir, "allow.vasm", dir / "my.app", "", &messages), 0);
  EXPECT_NE(messages.find("warning: " + (dir / "my.app").string() + " will start nothing"),
            std::string::npos)
      << messages;
}

// The movie goes to the temporary folder as a new private file: a link
// planted under its name is never written through, the next name is used.
TEST_F(PackedMovie, ExtractionNeverFollowsALinkInTheTemporaryFolder) {
  const fs::path victim = dir / "victim.swf";
  fs::create_symlink(victim, dir / "tmp" / "rf.swf");
  fs::create_symlink(dir / "victim.ini", dir / "tmp" / "ruv2uda.ini");
  const MovieRun r = run(build / "spine_app");
  EXPECT_EQ(r.exitCode, 0) << r.log;
  EXPECT_EQ(r.trace, "4&2\nall ok\ntrapped\nafter box\nexit asked\n");
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_FALSE(fs::exists(dir / "victim.ini"));
  EXPECT_TRUE(fs::is_symlink(dir / "tmp" / "rf.swf"));
}

TEST_F(PackedMovie, ACutShortPackageSaysItIsDamaged) {
  const std::string whole = readFile(build / "spine_app");
  const fs::path cut = dir / "cut_app";
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() - 100);
  fs::permissions(cut, fs::perms::owner_all);
  const MovieRun r = run(cut, {}, {}, "cannot be read");
  EXPECT_NE(r.log.find("The package " + cut.string() +
                       " is damaged: it was cut short and its resources cannot be read"),
            std::string::npos)
      << r.log;
}

TEST(CommandReference, DocsMatchTheTable) {
  const std::string generated = readFile(fs::path(VANTOREL_E2E_DIR) / "commands.md");
  const std::string committed = readFile(fs::path(VANTOREL_SOURCE) / "docs" / "commands.md");
  ASSERT_FALSE(generated.empty());
  EXPECT_EQ(committed, generated)
      << "docs/commands.md is out of date: run `build/vantorel --reference > docs/commands.md`";
}

TEST(CommandReference, ListCommandsPrintsEveryRowOfTheReference) {
  const std::string program = (fs::path(VANTOREL_E2E_DIR) / "vantorel_bare").string();
  FILE* pipe = popen((program + " --list-commands").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string names;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) names.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0);
  const std::string reference = readFile(fs::path(VANTOREL_E2E_DIR) / "commands.md");
  size_t count = 0;
  std::istringstream lines(names);
  for (std::string name; std::getline(lines, name); ++count)
    EXPECT_NE(reference.find("| `" + name + "` |"), std::string::npos) << name;
  size_t rows = 0;
  for (size_t at = reference.find("| `vantorel."); at != std::string::npos;
       at = reference.find("| `vantorel.", at + 1))
    ++rows;
  EXPECT_EQ(count, rows);
  EXPECT_GT(count, 100u);
}

}  // namespace
