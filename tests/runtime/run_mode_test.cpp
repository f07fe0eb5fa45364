/*
 * Checks that chooseRunMode decides by the first argument when it names a mode, and otherwise by
 * the last three letters of the program path in any case. It also checks that programBaseName
 * strips the folder and the extension.
 */
#include <gtest/gtest.h>

#include "runtime/run_mode.h"

namespace vantorel {
namespace {

TEST(RunMode, FirstArgumentThenTheEndOfThePath) {
  // Each case pairs arguments and a program path with the mode expected. For c and p a suffix
  // after the switch letter is accepted ("/C:1234", "/p 4711"), but an s switch must be the whole
  // argument, so "/sx" falls through to the path.
  struct Case {
    std::vector<std::string> args;
    const char* path;
    RunMode mode;
  } cases[] = {
      {{"/S"}, "/x/app.scr", RunMode::ScreenSaver},
      {{"/s"}, "/x/app", RunMode::ScreenSaver},
      {{"/sx"}, "/x/app.scr", RunMode::Configure},  // whole argument compared; extension decides
      {{"/sx"}, "/x/app.dat", RunMode::None},
      {{"/c"}, "/x/app", RunMode::Configure},
      {{"/C:1234"}, "/x/app", RunMode::Configure},
      {{"-c"}, "/x/app", RunMode::Configure},
      {{"/p 4711"}, "/x/app", RunMode::Preview},
      {{"/P"}, "/x/app", RunMode::Preview},
      {{}, "/x/app.exe", RunMode::Application},
      {{}, "/x/APP.EXE", RunMode::Application},
      {{}, "/x/rexe", RunMode::Application},   // the last three letters, not the extension
      {{}, "/x/saver.SCR", RunMode::Configure},
      {{}, "/x/app.dat", RunMode::None},
      {{}, "/x/sample", RunMode::Application},  // no extension: a Linux program
      {{"file.txt"}, "/x/sample", RunMode::Application},
      {{"/S"}, "/x/app.dat", RunMode::ScreenSaver},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chooseRunMode(c.args, c.path), c.mode)
        << c.path << " " << (c.args.empty() ? "" : c.args[0]);
}

TEST(RunMode, ProgramBaseNameDropsFolderAndExtension) {
  EXPECT_EQ(programBaseName("/opt/demo/Show.exe"), "Show");
  EXPECT_EQ(programBaseName("/opt/demo/show"), "show");
  // A name that is only a leading dot and text keeps it whole rather than losing it as an
  // extension.
  EXPECT_EQ(programBaseName("/opt/demo/.hidden"), ".hidden");
}

}  // namespace
}  // namespace vantorel
