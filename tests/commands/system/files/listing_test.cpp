// Existence tests, listings and the recursive search.
#include <sys/xattr.h>

#include <algorithm>
#include <set>

#include "bridge/convert.h"
#include "command_fixture.h"
#include "commands/system/files/file_commands.h"

namespace vantorel::testing {
namespace {

class ListingTest : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    addFileCommands(table, state);
  }
  // Splits at every separator. Empty text gives no parts at all, and a trailing separator yields a
  // final empty part, so "a\r\nb\r\n" splits into "a", "b" and "".
  std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos;
         start = at + separator.size())
      parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
  }
  // A multiset ignores order, which follows the file system, but still counts duplicates.
  std::multiset<std::string> asSet(const std::vector<std::string>& v) {
    return {v.begin(), v.end()};
  }
  FilesState state;
};

TEST_F(ListingTest, ExistenceOfFilesFoldersAndWildcards) {
  makeDir("d");
  writeFile("d/a.txt", "x");
  // A folder also counts as an existing file, wildcards match without case, and an empty path
  // counts as neither a file nor a folder.
  struct Case {
    std::string path;
    bool file, folder;
  } cases[] = {
      {path("d/a.txt"), true, false},
      {path("d"), true, true},
      {path("d/missing"), false, false},
      {path("d/*.TXT"), true, false},
      {path("d/?.txt"), true, false},
      {path("d/*.doc"), false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    var("p") = c.path;
    run("vantorel.fileexists", "p,f");
    run("vantorel.folderexists", "p,g");
    EXPECT_EQ(var("f"), boolText(c.file)) << c.path;
    EXPECT_EQ(var("g"), boolText(c.folder)) << c.path;
  }
  // Backslashes from a movie written for Windows work as separators.
  var("p") = root + "\\d\\a.txt";
  run("vantorel.fileexists", "p,f");
  EXPECT_EQ(var("f"), "true");
}

TEST_F(ListingTest, FileListSkipsFoldersKeepsHiddenFilesAndLayouts) {
  makeDir("d");
  // This folder's name matches the mask, and the file list must still leave it out.
  makeDir("d/sub.txt");
  writeFile("d/a.txt", "1");
  writeFile("d/.b.txt", "2");
  writeFile("d/c.doc", "3");
  var("mask") = "*.txt";
  var("sep") = "|";
  // Three spellings of the same folder: without a trailing slash, with one, and with backslashes.
  for (const std::string& folder : {path("d"), path("d") + "/", root + "\\d\\"}) {
    var("dir") = folder;
    run("vantorel.getfilelist", "dir,mask,r");
    // The empty part comes from the CR LF that ends every entry, the last one included.
    EXPECT_EQ(asSet(split(var("r"), "\r\n")), asSet({"a.txt", ".b.txt", ""})) << folder;
    EXPECT_EQ(var("r").substr(var("r").size() - 2), "\r\n");
    // The separated form joins entries with the separator and puts none after the last entry.
    run("vantorel.getfilelist_del", "dir,mask,r,sep");
    EXPECT_EQ(asSet(split(var("r"), "|")), asSet({"a.txt", ".b.txt"})) << folder;
  }
  // One entry: the name and CR LF; with a separator, no separator at all.
  var("dir") = path("d");
  var("mask") = "*.doc";
  run("vantorel.getfilelist", "dir,mask,r");
  EXPECT_EQ(var("r"), "c.doc\r\n");
  run("vantorel.getfilelist_del", "dir,mask,r,sep");
  EXPECT_EQ(var("r"), "c.doc");
}

TEST_F(ListingTest, EmptyMissingAndUnnamedFoldersListNothing) {
  makeDir("empty");
  var("mask") = "*.*";
  var("sep") = ";";
  // An empty folder, a missing one and an empty name must all give the same empty result.
  for (const std::string& folder : {path("empty"), path("missing"), std::string()}) {
    var("dir") = folder;
    // r starts as "old", so the check proves that each command clears it rather than leaving it as
    // it was.
    var("r") = "old";
    run("vantorel.getfilelist", "dir,mask,r");
    EXPECT_EQ(var("r"), "") << folder;
    var("r") = "old";
    run("vantorel.getfolderlist", "dir,r");
    EXPECT_EQ(var("r"), "") << folder;
    var("r") = "old";
    run("vantorel.getfolderlist_del", "dir,r,sep");
    EXPECT_EQ(var("r"), "") << folder;
  }
}

TEST_F(ListingTest, FolderListLeavesOutDotAndHiddenFolders) {
  makeDir("d");
  for (const char* name : {"d/one", "d/two", "d/.cache", "d/hidden", "d/system"}) makeDir(name);
  writeFile("d/file", "x");
  // d/hidden and d/system get stored DOS attributes; both must be left out, along with the dot
  // folder .cache and the plain file.
  ASSERT_EQ(setxattr(path("d/hidden").c_str(), "user.DOSATTRIB", "0x12", 4, 0), 0);
  ASSERT_EQ(setxattr(path("d/system").c_str(), "user.DOSATTRIB", "0x14", 4, 0), 0);
  var("dir") = path("d");
  var("sep") = ",";
  run("vantorel.getfolderlist", "dir,r");
  EXPECT_EQ(asSet(split(var("r"), "\r\n")), asSet({"one", "two", ""}));
  // Result before separator, unlike the file list.
  run("vantorel.getfolderlist_del", "dir,r,sep");
  EXPECT_EQ(asSet(split(var("r"), ",")), asSet({"one", "two"}));
}

TEST_F(ListingTest, FindFileIsDepthFirstWithFullPaths) {
  makeDir("x");
  makeDir("x/y");
  writeFile("x/a.txt", "");
  writeFile("x/y/b.txt", "");
  // The pattern uses backslashes. Results are full slash paths joined with ";", and the top
  // folder's match comes before the subfolder's.
  var("p") = root + "\\x\\*.txt";
  run("vantorel.findfile", "p,r");
  EXPECT_EQ(var("r"), path("x/a.txt") + ";" + path("x/y/b.txt"));
}

TEST_F(ListingTest, FindFileListsAFoldersMatchesBeforeItsSubfolders) {
  // Enumeration order is the file system's, so check the structure: every
  // folder's own matches come before anything found below it.
  makeDir("t");
  // m.txt is a folder that matches the mask, and .h is a hidden folder that is still searched;
  // no.doc must not match.
  for (const char* d : {"t/p", "t/q", "t/p/r", "t/m.txt", "t/.h"}) makeDir(d);
  for (const char* f :
       {"t/1.txt", "t/2.txt", "t/p/3.txt", "t/p/r/4.txt", "t/q/5.TXT", "t/.h/6.txt", "t/p/no.doc"})
    writeFile(f, "");
  ASSERT_EQ(symlink(path("t").c_str(), path("t/p/loop").c_str()), 0);  // must not loop
  var("p") = path("t/*.txt");
  run("vantorel.findfile", "p,r");
  const auto found = split(var("r"), ";");
  const std::string t = path("t/");
  // The matches include the m.txt folder, the file inside .h, and 5.TXT, which is matched without
  // case.
  EXPECT_EQ(asSet(found), asSet({t + "1.txt", t + "2.txt", t + "m.txt", t + "p/3.txt",
                                 t + "p/r/4.txt", t + "q/5.TXT", t + ".h/6.txt"}));
  // index returns found.size() when a path is missing, which makes the order checks below fail.
  auto index = [&](const std::string& p) {
    return std::find(found.begin(), found.end(), t + p) - found.begin();
  };
  for (const char* top : {"1.txt", "2.txt", "m.txt"})
    for (const char* below : {"p/3.txt", "p/r/4.txt", "q/5.TXT", ".h/6.txt"})
      EXPECT_LT(index(top), index(below));
  EXPECT_LT(index("p/3.txt"), index("p/r/4.txt"));
  // A subtree's results stay together.
  const auto q = index("q/5.TXT");
  // q's match lies wholly before or after p's subtree, never between 3.txt and 4.txt.
  EXPECT_TRUE(q < index("p/3.txt") || q > index("p/r/4.txt"));
}

TEST_F(ListingTest, FindFileWithoutMatchesOrFolderIsEmpty) {
  var("p") = path("none/*.txt");
  run("vantorel.findfile", "p,r");
  EXPECT_EQ(var("r"), "");
  makeDir("e");
  // A pattern with no file part after the folder matches nothing, even in a folder that exists.
  var("p") = path("e/");
  run("vantorel.findfile", "p,r");
  EXPECT_EQ(var("r"), "");
}

}  // namespace
}  // namespace vantorel::testing
