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
  for (const char* name : {"command vantorel.getlocaltime", "command vantorel.getenvvar",
                           "command vantorel.exit"}) {
    EXPECT_NE(commands.find(name), std::string::npos) << name << "\n" << commands;
  }
  fs::remove_all(dir);
}
#endif

}  // namespace
