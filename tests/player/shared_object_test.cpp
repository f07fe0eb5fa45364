// SharedObject on disk: data kept between runs in the user's data folder,
// under the movie's host and path, with the player's name and path rules.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "player/engine.h"
#include "player/script_text.h"
#include "swfasm/assembler.h"

namespace vantorel::player {
namespace {

// Test fixture giving each test a private temporary folder that holds both the movies and the
// shared-object data, so runs start empty and leave nothing behind.
class SharedObjects : public ::testing::Test {
 protected:
  // The process id in the folder name keeps test processes running at the same time from sharing
  // data.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("vantorel-shared-objects-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "movies");
    // The old value is saved, and hadData tells an unset variable apart from an empty one, so
    // TearDown can put the environment back exactly as it was.
    const char* old = std::getenv("XDG_DATA_HOME");
    saved = old ? old : "";
    hadData = old != nullptr;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  }
  void TearDown() override {
    if (hadData)
      ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    // The environment is restored first, then the whole folder is deleted, taking every saved file
    // with it.
    std::filesystem::remove_all(dir);
  }

  // One run of a movie at movies/NAME: its first frame's script.
  std::string run(const std::string& text, const std::string& name = "game.swf") {
    auto bytes = swfasm::assemble("version 8\nframe\ndoaction\n" + test::ScriptText::compile(text) +
                                  "\nend\n");
    // Where the movie is written decides where its data is kept, so the same name must be used
    // across runs to see the same data.
    auto path = dir / "movies" / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    Engine engine;
    std::string out;
    engine.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
    engine.loadFile(path.string());
    engine.advanceFrame();
    return out;
  }

  std::filesystem::path dir;
  std::string saved;
  bool hadData = false;
};

TEST_F(SharedObjects, DataIsKeptBetweenRuns) {
  // The three trues are the identity check, flush() and getSize() > 0; the function stored in data
  // is not kept, as the next run shows.
  EXPECT_EQ(run("so = SharedObject.getLocal('prefs')\ntrace(so == SharedObject.getLocal('prefs'))\n"
                "so.data.score = 42\nso.data.name = 'Ann Lee'\nso.data.on = true\n"
                "so.data.none = null\nso.data.list = [3, 7]\nso.data.o = {x: 1.5, y: {z: 'deep'}}\n"
                "so.data.f = function () {}\ntrace(so.flush())\ntrace(so.getSize() > 0)"),
            "true\ntrue\ntrue\n");
  // Expected layout is the host folder, then the movie's absolute path without its leading slash,
  // then NAME.vso; for example, /tmp/d/movies/game.swf maps to
  // .../localhost/tmp/d/movies/game.swf/prefs.vso.
  const auto file = dir / "data/vantorel/shared-objects/localhost" /
                    std::filesystem::relative(dir / "movies/game.swf", "/") / "prefs.vso";
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  EXPECT_EQ(run("d = SharedObject.getLocal('prefs').data\n"
                "trace(d.score + 1)\ntrace(d.name)\ntrace(d.on)\ntrace(d.none)\n"
                "trace(d.list.length + ' ' + d.list[1])\ntrace(d.o.x + ' ' + d.o.y.z)\n"
                "trace(typeof d.f)"),
            "43\nAnn Lee\ntrue\nnull\n2 7\n1.5 deep\nundefined\n");
  // Another movie in the same folder has its own data unless both name a
  // common path.
  EXPECT_EQ(run("trace(SharedObject.getLocal('prefs').data.score)", "other.swf"), "undefined\n");
  // A path of '/' stores the data where any movie naming the same path finds it.
  EXPECT_EQ(run("so = SharedObject.getLocal('common', '/')\nso.data.n = 1\ntrace(so.flush())"),
            "true\n");
  EXPECT_EQ(run("trace(SharedObject.getLocal('common', '/').data.n)", "other.swf"), "1\n");
  // clear() empties the data and the file.
  EXPECT_EQ(run("so = SharedObject.getLocal('prefs')\nso.clear()\ntrace(so.data.score)\n"
                "trace(so.getSize())"),
            "undefined\n0\n");
  EXPECT_FALSE(std::filesystem::exists(file));
  // A damaged file reads as nothing kept, never a crash.
  std::filesystem::create_directories(file.parent_path());
  // After the header, only the record the expected trace accepts gives a value; the others are
  // dropped without ending the read.
  std::ofstream(file) << "vantorel-shared-object 1\n5 n deep 1\nx\n0 n ok 2\n0 q bad\n";
  EXPECT_EQ(run("d = SharedObject.getLocal('prefs').data\ntrace(d.ok + ' ' + d.deep)"),
            "2 undefined\n");
}

TEST_F(SharedObjects, NamesAndPathsThePlayerRefuses) {
  struct Case {
    const char* call;
    const char* expected;
  } cases[] = {
      {"SharedObject.getLocal('a/b')", "object"},
      {"SharedObject.getLocal('')", "null"},
      {"SharedObject.getLocal('a b')", "null"},
      {"SharedObject.getLocal('a:b')", "null"},
      {"SharedObject.getLocal('a?b')", "null"},
      {"SharedObject.getLocal('../up')", "null"},
      {"SharedObject.getLocal('a/./b')", "null"},
      {"SharedObject.getLocal('x', '/elsewhere')", "null"},
  };
  // typeof reports "object" for a name that is accepted and "null" for one that is refused.
  for (auto& c : cases) {
    std::string out = run(std::string("trace(typeof ") + c.call + ")");
    EXPECT_EQ(out, std::string(c.expected) + "\n") << c.call;
  }
  // A name that climbs out of the folder must not write a file outside it.
  EXPECT_FALSE(std::filesystem::exists(dir / "data/vantorel/up.vso"));
}

}  // namespace
}  // namespace vantorel::player
