// Whole-file save, load and append, the UTF-8 pair, and the two string
// operations.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>

#include "commands/system/files/command_fixture.h"
#include "commands/system/text/text_commands.h"

namespace vantorel::testing {
namespace {

// The fixture adds the text commands to the shared command table. All of them are bound to this
// fixture's TextState, so state set by one command is visible to later ones in the same test.
class TextTest : public CommandFixture {
 protected:
  // The base setup runs first, and only then are the text commands registered on top of what it
  // prepared.
  void SetUp() override {
    CommandFixture::SetUp();
    addTextCommands(table, state);
  }
  // Lists one directory under the test root, leaving out "." and "..". The names come in readdir
  // order, and a directory that cannot be opened gives an empty list.
  std::vector<std::string> names(const std::string& relative) {
    std::vector<std::string> out;
    if (DIR* d = opendir(path(relative).c_str())) {
      while (const dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
          out.push_back(e->d_name);
      closedir(d);
    }
    return out;
  }
  // Lives for the whole test. It carries settings between commands, such as the file name that
  // saveutf8_filename stores for later saveutf8 calls.
  TextState state;
};

// Each text must reach the disk byte for byte and come back unchanged. The texts include an empty
// one, CRLF line ends, non-ASCII letters, an embedded NUL and a leading byte-order mark.
TEST_F(TextTest, SaveThenLoadGivesTheSameText) {
  // The explicit length of 10 keeps the NUL and the six bytes after it: 3 for "nul", 1 for the NUL
  // and 6 for "inside". A plain literal would end the string at the NUL.
  const std::string texts[] = {"",
                               "one line",
                               "two\r\nlines\r\n",
                               "tab\tand\nlf",
                               "Grüße, 日本語",
                               std::string("nul\0inside", 10),
                               "\xEF\xBB\xBFwith a byte-order mark"};
  var("p") = path("f.txt");
  for (const auto& text : texts) {
    var("t") = text;
    run("vantorel.savetofile", "p,t");
    EXPECT_EQ(readFile("f.txt"), text);
    run("vantorel.loadfromfile", "p,r");
    EXPECT_EQ(var("r"), text);
  }
  // No temporary files are left beside the target.
  auto left = names("");
  // readdir returns entries in no set order, so the list is sorted before it is compared. Besides
  // the saved file, only the cwd and tmp entries may exist, so a leftover temporary file from a
  // save would show up as an extra name.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"cwd", "f.txt", "tmp"}));
}

// Bytes that are not valid UTF-8 are taken as Windows code-page text and turned into UTF-8. Valid
// UTF-8 and CRLF line ends pass through as they are. Appending writes its new bytes after the old
// ones without re-encoding them.
TEST_F(TextTest, WindowsTextLoadsInItsCodePage) {
  var("p") = path("w.txt");
  // The second literal is split after the last hex escape so that the following "5" is not
  // swallowed into that escape.
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xE9", "caf\xC3\xA9"},
      {"\x93quoted\x94 \x80"
       "5\r\n",
       "\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC"
       "5\r\n"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // UTF-8 stays
  };
  for (const auto& [bytes, text] : cases) {
    writeFile("w.txt", bytes);
    run("vantorel.loadfromfile", "p,r");
    EXPECT_EQ(var("r"), text);
  }
  // Appending keeps the old bytes as they were.
  writeFile("w.txt", "caf\xE9");
  var("t") = "!";
  run("vantorel.appendtofile", "p,t");
  EXPECT_EQ(readFile("w.txt"), "caf\xE9!");
}

// A read-only file, a missing parent folder and a directory each fail with "Cannot create file"
// plus the path, and the old content stays. Loading from a directory fails with "Cannot open file"
// and leaves the result variable untouched.
TEST_F(TextTest, SaveReplacesWholeOrNotAtAll) {
  writeFile("keep.txt", "original");
  chmod(path("keep.txt").c_str(), 0444);
  // The path is given with a backslash separator, yet the expected error names the slash form from
  // path(). The command must therefore turn the backslash into the native separator before using
  // it.
  var("p") = root + "\\keep.txt";
  var("t") = "new";
  // Read-only files refuse, as on Windows; the old bytes stay.
  EXPECT_EQ(errorOf("vantorel.savetofile", "p,t"), "Cannot create file " + path("keep.txt"));
  EXPECT_EQ(readFile("keep.txt"), "original");
  var("p") = path("missing/x.txt");
  EXPECT_EQ(errorOf("vantorel.savetofile", "p,t"), "Cannot create file " + path("missing/x.txt"));
  makeDir("folder");
  var("p") = path("folder");
  EXPECT_EQ(errorOf("vantorel.savetofile", "p,t"), "Cannot create file " + path("folder"));
  var("r") = "untouched";
  EXPECT_EQ(errorOf("vantorel.loadfromfile", "p,r"), "Cannot open file " + path("folder"));
  EXPECT_EQ(var("r"), "untouched");
  // A replaced file keeps its permissions and stored attributes.
  writeFile("perm.txt", "old");
  chmod(path("perm.txt").c_str(), 0640);
  // The length of 4 stores exactly the four visible characters with no terminator.
  ASSERT_EQ(setxattr(path("perm.txt").c_str(), "user.DOSATTRIB", "0x22", 4, 0), 0);
  var("p") = path("perm.txt");
  run("vantorel.savetofile", "p,t");
  struct stat st {};
  stat(path("perm.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The buffer is zero-filled, and getxattr writes only the 4 stored bytes, so the remaining zero
  // bytes end the string for EXPECT_STREQ.
  char stored[8] = {};
  getxattr(path("perm.txt").c_str(), "user.DOSATTRIB", stored, sizeof stored);
  EXPECT_STREQ(stored, "0x22");
  // A link is written through, not replaced by a file.
  ASSERT_EQ(symlink(path("perm.txt").c_str(), path("link.txt").c_str()), 0);
  var("p") = path("link.txt");
  var("t") = "through the link";
  run("vantorel.savetofile", "p,t");
  EXPECT_EQ(readFile("perm.txt"), "through the link");
  // lstat examines the link itself rather than its target. It proves the save wrote through the
  // link instead of replacing the link with a regular file.
  lstat(path("link.txt").c_str(), &st);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// FileSizeLimit makes writes fail past 1000 bytes for as long as it is in scope. Both save and
// append report "Cannot create file", and neither a changed target nor a temporary file is left
// behind.
TEST_F(TextTest, AWriteThatFailsHalfwayLeavesTheOldFile) {
  writeFile("data.txt", "old contents");
  var("p") = path("data.txt");
  // At 5000 bytes the text is five times the limit, so the write fails partway through rather than
  // before anything is written.
  var("t") = std::string(5000, 'n');
  {
    FileSizeLimit limit(1000);  // the disk "fills up" in the middle of the write
    EXPECT_EQ(errorOf("vantorel.savetofile", "p,t"), "Cannot create file " + path("data.txt"));
    EXPECT_EQ(errorOf("vantorel.appendtofile", "p,t"), "Cannot create file " + path("data.txt"));
  }
  // This check runs after the limit's scope has closed, so the read itself is no longer
  // restricted.
  EXPECT_EQ(readFile("data.txt"), "old contents");
  auto left = names("");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"cwd", "data.txt", "tmp"}));
}

// Two appends of "b" are added directly after the existing CRLF with nothing in between, giving
// "a\r\nbb". Appending to a path that does not exist fails with "Cannot open file" and creates no
// file.
TEST_F(TextTest, AppendAddsBytesToExistingFilesOnly) {
  writeFile("log.txt", "a\r\n");
  var("p") = path("log.txt");
  var("t") = "b";
  run("vantorel.appendtofile", "p,t");
  run("vantorel.appendtofile", "p,t");
  EXPECT_EQ(readFile("log.txt"), "a\r\nbb");
  var("p") = path("new.txt");
  EXPECT_EQ(errorOf("vantorel.appendtofile", "p,t"), "Cannot open file " + path("new.txt"));
  EXPECT_FALSE(exists("new.txt"));
}

// saveutf8 writes its raw argument string, not the values of variables: "a,b" lands in the file
// literally. The target comes from the name stored earlier by saveutf8_filename, so the error
// before any name is set ends with an empty path.
TEST_F(TextTest, SaveUtf8WritesTheArgumentTextItself) {
  // Before a file is named there is nowhere to write.
  EXPECT_EQ(errorOf("vantorel.saveutf8", "a,b"), "Cannot create file ");
  var("p") = path("u.txt");
  run("vantorel.saveutf8_filename", "p");
  struct Case {
    std::string arguments;
  } cases[] = {{"a,b"}, {""}, {"\"quoted\" & name,@amp@"}, {"Grüße 😀"}};
  for (const auto& c : cases) {
    run("vantorel.saveutf8", c.arguments);
    EXPECT_EQ(readFile("u.txt"), c.arguments);
    run("vantorel.loadutf8", "p,r");
    EXPECT_EQ(var("r"), c.arguments);
  }
}

// Well-formed UTF-8 is kept exactly, including a byte-order mark. A surrogate pair written as two
// 3-byte sequences becomes one 4-byte character. Malformed input becomes replacement sequences,
// and the count differs by case: the overlong, cut-short and above-range inputs give one
// replacement per byte (2, 2 and 4), while the 3-byte lone surrogate gives just one.
TEST_F(TextTest, LoadUtf8DecodesWellFormedTextExactlyAndRepairsTheRest) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"plain", "plain"},
      {"\xEF\xBB\xBF"
       "bom",
       "\xEF\xBB\xBF"
       "bom"},                                           // the mark stays
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},          // four bytes
      {"\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},  // a pair unit by unit
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                                                                     // stray byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xED\xA0\xBDx", "\xEF\xBF\xBDx"},                                        // lone surrogate
      {"\xE6\x97", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // cut short
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  var("p") = path("in.txt");
  for (const auto& c : cases) {
    writeFile("in.txt", c.bytes);
    run("vantorel.loadutf8", "p,r");
    EXPECT_EQ(var("r"), c.text);
  }
  var("p") = path("absent.txt");
  // A missing file is reported with "Cannot open file" and the path.
  EXPECT_EQ(errorOf("vantorel.loadutf8", "p,r"), "Cannot open file " + path("absent.txt"));
}

// Matching ignores case, and the scan resumes after the inserted text. For "aaa", each of the
// three "a" becomes "aa", giving 6 letters, not a runaway loop. An empty search string returns the
// source unchanged. "ß" is not folded to "SS", so "STRASSE" is left alone, while "Ä" and "ä" do
// match.
TEST_F(TextTest, StringReplaceIgnoresCase) {
  struct Case {
    std::string source, find, replacement, result;
  } cases[] = {
      {"AbcABC", "b", "x", "AxcAxC"},
      {"AbcABC", "", "x", "AbcABC"},
      {"aaa", "a", "aa", "aaaaaa"},  // goes on after each replacement
      {"aAa", "AA", "-", "-a"},
      {"Straße STRASSE", "straße", "Weg", "Weg STRASSE"},
      {"Äpfel und äpfel", "ÄPFEL", "Birnen", "Birnen und Birnen"},
      {"1😀2😀", "😀", "", "12"},
      {"", "x", "y", ""},
  };
  for (const auto& c : cases) {
    var("s") = c.source;
    var("f") = c.find;
    var("w") = c.replacement;
    run("vantorel.stringreplace", "s,f,w,r");
    EXPECT_EQ(var("r"), c.result) << c.source << " / " << c.find;
  }
}

// The result is the 1-based position of the first match, ignoring case. It is "0" when there is no
// match, when the search string is empty or when the text is empty. Positions count UTF-16 units:
// the emoji takes two, so "x" sits at 3.
TEST_F(TextTest, StringPositionIgnoresCase) {
  struct Case {
    std::string text, find, position;
  } cases[] = {
      {"say hello", "Hello", "5"}, {"say hello", "z", "0"}, {"say hello", "", "0"}, {"", "a", "0"},
      {"ÄÖÜ", "ü", "3"},           {"😀x", "X", "3"},  // UTF-16 units
      {"abcabc", "CA", "3"},
  };
  for (const auto& c : cases) {
    var("t") = c.text;
    var("f") = c.find;
    run("vantorel.stringposition", "t,f,r");
    EXPECT_EQ(var("r"), c.position) << c.text << " / " << c.find;
  }
}

}  // namespace
}  // namespace vantorel::testing
