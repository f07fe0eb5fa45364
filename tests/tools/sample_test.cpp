// The sample movie's sources and what the build makes of them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/resources/resource_archive.h"
#include "swfasm/assembler.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path sourceDir() {
  return fs::path(std::getenv("VANTOREL_SOURCE_DIR")) / "examples/sample";
}

TEST(Sample, SettingsRecordHasItsThirtyFourCrLfLines) {
  const std::string ini = readAll(sourceDir() / "sample.ini");
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < ini.size()) {
    const size_t end = ini.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "last line is not ended by CR LF";
    lines.push_back(ini.substr(pos, end - pos));
    pos = end + 2;
  }
  ASSERT_EQ(lines.size(), 34u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "bare CR or LF in " << line;
  }
  EXPECT_EQ(lines[1], "BT2");
  EXPECT_EQ(lines[2], "Vantorel sample");
  EXPECT_EQ(lines[4], "FLA");
  EXPECT_EQ(lines[7], "CEN");
  // These lines are always read as numbers: an empty one would stop start-up.
  for (int n : {8, 9, 16, 18, 20}) {
    EXPECT_FALSE(lines[n].empty()) << "line " << n;
    EXPECT_EQ(lines[n].find_first_not_of("0123456789"), std::string::npos) << "line " << n;
  }
  EXPECT_EQ(lines[25].size(), 7u);  // colour #RRGGBB
}

TEST(Sample, BuildMakesTheMovieAndTheApplication) {
  const auto movie = vantorel::swfasm::assemble(readAll(sourceDir() / "sample.vasm"));
  const fs::path built = fs::path(std::getenv("VANTOREL_BUILD_DIR")) / "examples";
  EXPECT_EQ(readAll(built / "sample.swf"), std::string(movie.begin(), movie.end()));
#ifdef VANTOREL_HAS_RUNTIME
  const fs::path appPath = VANTOREL_SAMPLE_APP;
  const auto app = vantorel::resources::ResourceArchive::fromFile(appPath.string());
  EXPECT_EQ(app.require("RT_RCDATA", "FLASHRES"), std::string(movie.begin(), movie.end()));
  EXPECT_EQ(app.require("RT_RCDATA", "INIRES"), readAll(sourceDir() / "sample.ini"));
  EXPECT_NE(fs::status(appPath).permissions() & fs::perms::owner_exec, fs::perms::none);
#endif
}

#ifdef VANTOREL_HAS_RUNTIME
// The packed sample runs unattended, traces what it was told, and, with a
// time limit in its environment, ends by itself.
TEST(Sample, PackedApplicationRunsAndEndsByItself) {
  std::string tmpl = (fs::temp_directory_path() / "vtr-sample-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  const fs::path trace = dir / "trace.txt";
  const fs::path log = dir / "commands.log";
  const std::string command = "cd '" + dir.string() + "' && TMPDIR='" + dir.string() +
                              "' QT_QPA_PLATFORM=offscreen VANTOREL_UNATTENDED=1 "
                              "VANTOREL_SAMPLE_SECONDS=1 VANTOREL_LOG=commands "
                              "VANTOREL_LOG_FILE='" +
                              log.string() + "' VANTOREL_TRACE_FILE='" + trace.string() +
                              "' timeout 60 '" + std::string(VANTOREL_SAMPLE_APP) +
                              "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readAll(trace),
            "Hello from the Vantorel sample movie\ngreeting: Hello from Vantorel\ndone\n");
  // Start-up fills the fields without a single error box.
  const std::string commands = readAll(log);
  EXPECT_EQ(commands.find("messagebox"), std::string::npos) << commands;
  for (const char* name :
       {"command vantorel.getlocaltime", "command vantorel.getenvvar", "command vantorel.exit"}) {
    EXPECT_NE(commands.find(name), std::string::npos) << name << "\n" << commands;
  }
  fs::remove_all(dir);
}
// On an X display, a person's typing and clicks (sent by xdotool through
// the X server) reach the sample's input field and buttons, and the buttons'
// commands write the fields the person sees.
TEST(Sample, TypingAndButtonsWorkOnAnXDisplay) {
  const bool ci = std::getenv("CI") != nullptr;
  if (!std::getenv("DISPLAY") || std::system("xdotool version >/dev/null 2>&1") != 0) {
    if (ci) FAIL() << "needs an X server and xdotool (scripts/test provides both)";
    GTEST_SKIP() << "no X server or no xdotool";
  }
  std::string tmpl = (fs::temp_directory_path() / "vtr-sample-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  const fs::path log = dir / "commands.log";
  const fs::path trace = dir / "trace.txt";
  const fs::path errors = dir / "errors.txt";
  // The application ends by itself after 30 s should the clicks go astray.
  const std::string app = "cd '" + dir.string() + "' && TMPDIR='" + dir.string() +
                          "' QT_QPA_PLATFORM=xcb VANTOREL_UNATTENDED=1 "
                          "VANTOREL_SAMPLE_SECONDS=30 VANTOREL_LOG=commands VANTOREL_LOG_FILE='" +
                          log.string() + "' VANTOREL_TRACE_FILE='" + trace.string() +
                          "' timeout 60 '" + std::string(VANTOREL_SAMPLE_APP) + "' >/dev/null 2>'" +
                          errors.string() + "'";
  // The window is found by its title; positions are the movie's pixels.
  const std::string script =
      "( " + app +
      " ) & app=$!\n"
      "w=''\n"
      "for i in $(seq 1 300); do\n"
      "  w=$(xdotool search --name '^Vantorel sample$' 2>/dev/null | head -n 1)\n"
      "  [ -n \"$w\" ] && break; sleep 0.1\n"
      "done\n"
      "[ -n \"$w\" ] || { kill $app; exit 3; }\n"
      "sleep 0.5\n"
      "click() { xdotool mousemove --window $w $1 $2 click 1; sleep 0.3; }\n"
      "click 300 195; xdotool key --window $w ctrl+a; xdotool type --window $w Tester\n"
      "click 70 270\n"   // Greet
      "click 400 270\n"  // Memory
      "click 400 308\n"  // Exit
      "wait $app\n";
  const fs::path scriptPath = dir / "clicks.sh";
  std::ofstream(scriptPath) << script;
  EXPECT_EQ(std::system(("bash '" + scriptPath.string() + "'").c_str()), 0);
  const std::string commands = readAll(log);
  SCOPED_TRACE("the application's error output:\n" + readAll(errors));
  EXPECT_NE(commands.find("get name = Tester"), std::string::npos) << commands;
  EXPECT_NE(commands.find("set greeting = Hello Tester"), std::string::npos) << commands;
  EXPECT_NE(commands.find("command vantorel.getramsize"), std::string::npos) << commands;
  // Ended by its Exit button: the time limit would have traced "done".
  EXPECT_NE(commands.find("command vantorel.exit"), std::string::npos) << commands;
  EXPECT_EQ(readAll(trace).find("done"), std::string::npos);
  fs::remove_all(dir);
}
#endif

}  // namespace
