// Movies that load text files: LoadVars, XML and loadVariables read on a
// later frame, relative to the movie's folder or by file: URL, and a file
// that cannot be read gives the failure events, never a crash.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "player/engine.h"
#include "swfasm/assembler.h"

namespace vantorel::player {
namespace {

// lv = new LoadVars(); lv.onLoad = function(ok) {
//   trace("onLoad " + ok + " " + this.a + " " + this.getBytesLoaded()) }
const char* kLoadVars = R"(
  push "lv", 0, "LoadVars"
  newObject
  setVariable
  push "lv"
  getVariable
  push "onLoad"
  function '' ok
    push "onLoad ", "ok"
    getVariable
    add2
    push " "
    add2
    push "this"
    getVariable
    push "a"
    getMember
    add2
    push " "
    add2
    push 0, "this"
    getVariable
    push "getBytesLoaded"
    callMethod
    add2
    trace
  end
  setMember
)";

// trace(lv.load(URL)); trace(lv.loaded); trace(lv.getBytesTotal())
std::string loadInto(const std::string& object, const std::string& url) {
  return "push \"" + url + "\", 1, \"" + object +
         "\"\n getVariable\n push \"load\"\n callMethod\n trace\n push \"" + object +
         "\"\n getVariable\n push \"loaded\"\n getMember\n trace\n push 0, \"" + object +
         "\"\n getVariable\n push \"getBytesTotal\"\n callMethod\n trace\n";
}

// x = new XML(); x.onLoad = function(ok) { trace(ok + " " + this.firstChild.nodeName) }
const char* kXml = R"(
  push "x", 0, "XML"
  newObject
  setVariable
  push "x"
  getVariable
  push "onLoad"
  function '' ok
    push "ok"
    getVariable
    push " "
    add2
    push "this"
    getVariable
    push "firstChild"
    getMember
    push "nodeName"
    getMember
    add2
    trace
  end
  setMember
)";

class LoadFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("vantorel-load-files-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "vars.txt") << "a=b%20c&d=1";
    std::ofstream(dir / "sub" / "doc.xml") << "<r><i/></r>";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Plays a movie from the folder for three frames: the actions in the
  // first, the later ones in the third.
  std::string play(const std::string& first, const std::string& third = "") {
    std::string source = "version 8\nframe\ndoaction\n" + first + "\nend\nframe\nframe\n";
    if (!third.empty()) source += "doaction\n" + third + "\nend\n";
    auto bytes = swfasm::assemble(source);
    auto path = dir / "movie.swf";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    Engine engine;
    std::string out;
    engine.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
    engine.loadFile(path.string());
    for (int i = 0; i < 3; ++i) engine.advanceFrame();
    return out;
  }

  std::filesystem::path dir;
};

TEST_F(LoadFiles, LoadVarsAndXmlArriveOnALaterFrame) {
  const std::string fileUrl = "file://" + (dir / "vars.txt").string();
  struct Case {
    const char* name;
    std::string first;
    std::string expected;
  } cases[] = {
      // Nothing is there when load returns; the text comes once the frame ends.
      {"sibling", std::string(kLoadVars) + loadInto("lv", "vars.txt"),
       "true\nfalse\nundefined\nonLoad true b c 11\n"},
      {"file URL", std::string(kLoadVars) + loadInto("lv", fileUrl),
       "true\nfalse\nundefined\nonLoad true b c 11\n"},
      {"missing", std::string(kLoadVars) + loadInto("lv", "missing.txt"),
       "true\nfalse\nundefined\nonLoad false undefined undefined\n"},
      {"folder", std::string(kLoadVars) + loadInto("lv", "sub"),
       "true\nfalse\nundefined\nonLoad false undefined undefined\n"},
      // Without an address nothing starts.
      {"no address",
       std::string(kLoadVars) +
           "push 0, \"lv\"\n getVariable\n push \"load\"\n callMethod\n trace\n",
       "false\n"},
      // onData gets the raw text, or undefined, and takes onLoad's place.
      {"own onData",
       std::string(kLoadVars) +
           "push \"lv\"\n getVariable\n push \"onData\"\n function '' src\n push \"data \", "
           "\"src\"\n getVariable\n add2\n trace\n end\n setMember\n" +
           loadInto("lv", "vars.txt"),
       "true\nfalse\nundefined\ndata a=b%20c&d=1\n"},
      // sendAndLoad: the answer goes to the target object.
      {"sendAndLoad",
       std::string(kLoadVars) +
           "push \"t\", 0, \"LoadVars\"\n newObject\n setVariable\n"
           "push \"t\"\n getVariable\n push \"onLoad\", \"lv\"\n getVariable\n"
           "push \"onLoad\"\n getMember\n setMember\n"
           "push \"t\"\n getVariable\n push \"vars.txt\", 2, \"lv\"\n getVariable\n"
           "push \"sendAndLoad\"\n callMethod\n trace\n",
       "true\nonLoad true b c 11\n"},
      {"xml", std::string(kXml) + loadInto("x", "sub/doc.xml"), "true\nfalse\nundefined\ntrue r\n"},
      {"xml missing", std::string(kXml) + loadInto("x", "sub/none.xml"),
       "true\nfalse\nundefined\nfalse undefined\n"},
  };
  for (auto& c : cases) EXPECT_EQ(play(c.first), c.expected) << c.name;
}

TEST_F(LoadFiles, LoadVariablesFillsTheLevelOnALaterFrame) {
  // loadVariablesNum("vars.txt", 0); trace(a) now and two frames later.
  EXPECT_EQ(play("push \"vars.txt\", \"_level0\"\n getURL2 variables\n push \"a\"\n "
                 "getVariable\n trace\n",
                 "push \"a\"\n getVariable\n trace\n push \"d\"\n getVariable\n trace\n"),
            "undefined\nb c\n1\n");
  // A missing file leaves the variables as they were.
  EXPECT_EQ(play("push \"a\", 5\n setVariable\n push \"nothing.txt\", \"_level0\"\n getURL2 "
                 "variables\n",
                 "push \"a\"\n getVariable\n trace\n"),
            "5\n");
}

}  // namespace
}  // namespace vantorel::player
