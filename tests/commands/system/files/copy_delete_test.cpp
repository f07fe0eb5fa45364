// Copies, deletion, folder creation and the current folder.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "command_fixture.h"
#include "commands/system/files/file_commands.h"

namespace vantorel::testing {
namespace {

class CopyDeleteTest : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    // Each test gets its own FilesState and a table holding the file commands.
    addFileCommands(table, state);
  }
  mode_t modeOf(const std::string& relative) {
    struct stat st {};
    EXPECT_EQ(stat(path(relative).c_str(), &st), 0) << relative;
    // Masking with 07777 keeps the permission bits only, so a regular file with mode 0100640 gives
    // 0640.
    return st.st_mode & 07777;
  }
  int entryCount(const std::string& relative) {
    int n = 0;
    if (DIR* d = opendir(path(relative).c_str())) {
      while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
      closedir(d);
    }
    // A folder that cannot be opened counts 0.
    return n;
  }
  FilesState state;
};

TEST_F(CopyDeleteTest, CopyFileToNameFolderAndOverExistingFile) {
  makeDir("src");
  makeDir("dst");
  writeFile("src/a.txt", "alpha");
  chmod(path("src/a.txt").c_str(), 0640);
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  // The source gets mode 0640 and time 1000000000; the loop checks each copy kept both.
  utimensat(AT_FDCWD, path("src/a.txt").c_str(), old, 0);
  // The existing target is longer than "alpha", so a replacement that left its tail would fail the
  // check.
  writeFile("dst/a.txt", "old contents, longer");
  var("s") = path("src/a.txt");
  struct Case {
    std::string target, landed;
  } cases[] = {
      {path("dst"), "dst/a.txt"},                  // into an existing folder, replacing
      {path("dst/b.txt"), "dst/b.txt"},            // under a new name
      {path("new/deep/c.txt"), "new/deep/c.txt"},  // missing folders are made
  };
  for (const auto& c : cases) {
    var("t") = c.target;
    // The arguments name variables: s holds the source, t the target.
    run("vantorel.copyfile", "s,t");
    EXPECT_EQ(readFile(c.landed), "alpha") << c.target;
    EXPECT_EQ(modeOf(c.landed), 0640u) << c.target;
    struct stat st {};
    stat(path(c.landed).c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << c.target;
  }
  // dst holds a.txt and b.txt only, two entries.
  EXPECT_EQ(entryCount("dst"), 2);  // no temporary files left behind
}

TEST_F(CopyDeleteTest, CopyWithWildcardsAndWholeFolders) {
  makeDir("src");
  makeDir("src/sub");
  writeFile("src/1.txt", "one");
  writeFile("src/2.log", "two");
  writeFile("src/sub/3.txt", "three");
  // The 4-byte extended attribute on the source must come over with the copy; getxattr reads back
  // 4 bytes.
  ASSERT_EQ(setxattr(path("src/1.txt").c_str(), "user.DOSATTRIB", "0x22", 4, 0), 0);
  // Backslash separators and a wildcard: only the top-level .txt file matches, so 2.log stays
  // behind.
  var("s") = root + "\\src\\*.txt";
  var("t") = path("out");
  run("vantorel.copyfile", "s,t");
  EXPECT_EQ(readFile("out/1.txt"), "one");
  EXPECT_FALSE(exists("out/2.log"));
  char stored[16] = {};
  EXPECT_EQ(getxattr(path("out/1.txt").c_str(), "user.DOSATTRIB", stored, sizeof stored), 4);
  EXPECT_STREQ(stored, "0x22");

  var("s") = path("src");
  var("t") = path("copy");
  run("vantorel.copyfolder", "s,t");
  EXPECT_EQ(readFile("copy/sub/3.txt"), "three");
  EXPECT_EQ(readFile("copy/2.log"), "two");
  // An existing target folder receives the source under its own name.
  run("vantorel.copyfolder", "s,t");
  EXPECT_EQ(readFile("copy/src/sub/3.txt"), "three");
}

TEST_F(CopyDeleteTest, CopyNeverRecursesIntoItselfOrCopiesNothing) {
  makeDir("a");
  writeFile("a/f", "x");
  var("s") = path("a");
  var("t") = path("a/inner");
  // The target lies inside the source, so nothing is copied.
  run("vantorel.copyfolder", "s,t");
  EXPECT_FALSE(exists("a/inner"));
  var("s") = path("a/*");
  // With the wildcard, f is copied into a/inner, which is made, but inner is not copied into
  // itself.
  run("vantorel.copyfile", "s,t");
  EXPECT_EQ(readFile("a/inner/f"), "x");
  EXPECT_FALSE(exists("a/inner/inner"));
  // Empty texts and missing sources copy nothing and raise nothing.
  var("e") = "";
  EXPECT_EQ(errorOf("vantorel.copyfile", "e,t"), "");
  EXPECT_EQ(errorOf("vantorel.copyfile", "s,e"), "");
  var("s") = path("missing");
  var("t") = path("target");
  EXPECT_EQ(errorOf("vantorel.copyfile", "s,t"), "");
  // A missing source creates no target either.
  EXPECT_FALSE(exists("target"));
}

TEST_F(CopyDeleteTest, AFailedCopyLeavesTheOldTargetWhole) {
  makeDir("dst");
  writeFile("big", std::string(5000, 'b'));
  writeFile("dst/big", "previous version");
  var("s") = path("big");
  var("t") = path("dst");
  {
    FileSizeLimit limit(1000);  // the disk "fills up" in the middle of the copy
    // The failed copy raises no error to the movie.
    EXPECT_EQ(errorOf("vantorel.copyfile", "s,t"), "");
  }
  EXPECT_EQ(readFile("dst/big"), "previous version");
  // The old content stays and no temporary file is left: one entry.
  EXPECT_EQ(entryCount("dst"), 1);
  // Without the limit the same copy succeeds and replaces the file.
  run("vantorel.copyfile", "s,t");
  EXPECT_EQ(readFile("dst/big"), std::string(5000, 'b'));
}

TEST_F(CopyDeleteTest, DeleteFileLeavesFoldersAndReadOnlyFiles) {
  makeDir("d");
  writeFile("plain", "x");
  writeFile("locked", "x");
  chmod(path("locked").c_str(), 0444);
  for (const char* name : {"plain", "locked", "d", "missing"}) {
    var("p") = path(name);
    // No case raises an error, whether it deletes anything or not.
    EXPECT_EQ(errorOf("vantorel.deletefile", "p"), "");
  }
  EXPECT_FALSE(exists("plain"));
  // The read-only file survives deletefile.
  EXPECT_TRUE(exists("locked"));
  EXPECT_TRUE(exists("d"));
}

TEST_F(CopyDeleteTest, DeleteFolderModes) {
  auto build = [&] {
    makeDir("victim");
    makeDir("victim/sub");
    writeFile("victim/sub/f", "x");
    writeFile("victim/ro", "x");
    chmod(path("victim/ro").c_str(), 0444);
    chmod(path("victim/sub").c_str(), 0555);  // a read-only folder is emptied too
  };
  build();
  var("p") = path("victim");
  struct Case {
    std::string mode, answer;
    bool deleted;
  } cases[] = {
      {"ASK", "OK", false},
      {"maybe", "OK", false},
      {"ask", "Cancel", false},
      {"ask", "OK", true},
  };
  for (const auto& c : cases) {
    var("m") = c.mode;
    // Each case sets the answer the prompt receives.
    setenv("VANTOREL_ANSWER", c.answer.c_str(), 1);
    run("vantorel.deletefolder", "p,m");
    EXPECT_EQ(exists("victim"), !c.deleted) << c.mode << " " << c.answer;
  }
  // The last case deleted the folder, so it is rebuilt.
  build();
  var("m") = "noask";
  run("vantorel.deletefolder", "p,m");
  EXPECT_FALSE(exists("victim"));
}

TEST_F(CopyDeleteTest, DeleteFolderRemovesLinksNotWhatTheyPointAt) {
  makeDir("keep");
  writeFile("keep/precious", "x");
  makeDir("victim");
  // The link inside victim points at keep, which must survive the deletion.
  ASSERT_EQ(symlink(path("keep").c_str(), path("victim/link").c_str()), 0);
  var("p") = path("victim");
  var("m") = "noask";
  run("vantorel.deletefolder", "p,m");
  EXPECT_FALSE(exists("victim"));
  EXPECT_EQ(readFile("keep/precious"), "x");
  // A file named as the folder is not deleted.
  var("p") = path("keep/precious");
  run("vantorel.deletefolder", "p,m");
  EXPECT_TRUE(exists("keep/precious"));
}

TEST_F(CopyDeleteTest, MakeFolderCreatesParentsAndRejectsEmptyPath) {
  // Backslash separators and a trailing separator; missing parents a and b are made too.
  var("p") = root + "\\a\\b\\c\\";
  run("vantorel.makefolder", "p");
  struct stat st {};
  EXPECT_EQ(stat(path("a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Existing folders and short relative names are fine.
  EXPECT_EQ(errorOf("vantorel.makefolder", "p"), "");
  var("p") = "ab";
  // A relative name is made under the current folder, here cwd.
  run("vantorel.makefolder", "p");
  EXPECT_TRUE(exists("cwd/ab"));
  var("p") = "";
  // Only the empty path raises an error.
  EXPECT_EQ(errorOf("vantorel.makefolder", "p"), "Unable to create directory");
  // Beneath a file nothing can be made, silently.
  writeFile("file", "x");
  var("p") = path("file/sub");
  EXPECT_EQ(errorOf("vantorel.makefolder", "p"), "");
}

TEST_F(CopyDeleteTest, CurrentAndTemporaryFolders) {
  run("vantorel.tempdir", "r");
  // tempdir ends with a slash; getcurrentdir below gives none.
  EXPECT_EQ(var("r"), path("tmp/"));
  run("vantorel.getcurrentdir", "r");
  EXPECT_EQ(var("r"), path("cwd"));
  var("p") = root + "\\tmp";
  // After the change, appdir reports the new folder.
  run("vantorel.changedir", "p");
  run("vantorel.appdir", "r");
  EXPECT_EQ(var("r"), path("tmp"));
  var("p") = path("missing");
  // The error for a missing folder includes its path.
  EXPECT_NE(errorOf("vantorel.changedir", "p").find(path("missing")), std::string::npos);
  run("vantorel.getcurrentdir", "r");
  // The failed change left the current folder at tmp.
  EXPECT_EQ(var("r"), path("tmp"));
}

TEST_F(CopyDeleteTest, PrepFileCopiesIntoTheTemporaryFolderByRelativePath) {
  makeDir("cwd/media");
  writeFile("cwd/media/intro.mpg", "movie bytes");
  makeDir("tmp/media");
  writeFile("tmp/media/intro.mpg", "stale");
  // The relative path is read from the current folder and copied to the same place under TMPDIR,
  // replacing "stale".
  var("p") = "media\\intro.mpg";
  run("vantorel.prepfile", "p");
  EXPECT_EQ(readFile("tmp/media/intro.mpg"), "movie bytes");
  var("p") = "deep\\er\\missing.mpg";
  EXPECT_EQ(errorOf("vantorel.prepfile", "p"), "");
  // For a missing source the folders under tmp are still made, but no file.
  EXPECT_TRUE(exists("tmp/deep/er"));
  EXPECT_FALSE(exists("tmp/deep/er/missing.mpg"));
  // Run from the temporary folder itself, the file is its own copy: kept.
  ASSERT_EQ(chdir(path("tmp").c_str()), 0);
  var("p") = "media\\intro.mpg";
  run("vantorel.prepfile", "p");
  // Source and target are now the same file, and its content stays.
  EXPECT_EQ(readFile("tmp/media/intro.mpg"), "movie bytes");
}

}  // namespace
}  // namespace vantorel::testing
