// Movies that load movies: loadMovie, loadMovieNum, unloadMovieNum and
// MovieClipLoader, from a folder and from a private HTTP server on
// loopback. The target changes between frames, the loader's events come in
// the player's order with their arguments, a loaded movie keeps the rules of
// its own SWF version, and a missing, damaged or foreign file gives the
// failure events, never a crash.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>

#include "commands/network/http_peers.h"
#include "player/engine.h"
#include "player/net/qt_fetcher.h"
#include "player/script_text.h"
#include "swfasm/assembler.h"

namespace vantorel::player {
namespace {

std::string movieBytes(int version, const std::string& actions) {
  auto bytes = swfasm::assemble("version " + std::to_string(version) + "\nframe\ndoaction\n" +
                                actions + "\nend\nframe\nframe\nframe\nframe\nframe\nframe\n");
  return std::string(bytes.begin(), bytes.end());
}

std::string script(const std::string& text) {
  return test::ScriptText::compile(text);
}

// A listener that traces each event of a MovieClipLoader with its arguments.
const char* kListener = R"(
  mcl = new MovieClipLoader()
  l = {}
  l.onLoadStart = function (t) { trace('start ' + t + ' ' + arguments.length) }
  l.onLoadProgress = function (t, a, b) { trace('progress ' + t + ' ' + (a == b) + ' ' + typeof a) }
  l.onLoadComplete = function (t, s) { trace('complete ' + t + ' ' + s) }
  l.onLoadInit = function (t) { trace('init ' + t + ' ' + t.v + ' ' + t._url) }
  l.onLoadError = function (t, c, s) { trace('error ' + t + ' ' + c + ' ' + s + ' ' + arguments.length) }
  mcl.addListener(l)
)";

class LoadMovies : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("vantorel-load-movies-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // A child sets a variable and traces what undefined becomes in text:
    // empty up to SWF 6, "undefined" from SWF 7 on.
    put("child.swf", movieBytes(8, script("v = 'set'\ntrace('child [' + nothing + ']')")));
    put("child5.swf", movieBytes(5, script("v = 'set'\ntrace('child [' + nothing + ']')")));
    // The header of a movie, then nothing it can read.
    put("damaged.swf", std::string("FWS\x08\x40\0\0\0", 8) + std::string(40, '\xff'));
    put("notes.txt", "a=1&b=2");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }

  // Plays a version 8 movie from the folder; frames is how many.
  std::string play(const std::string& actions, int frames = 4, Fetcher* fetcher = nullptr,
                   const std::string& url = std::string()) {
    put("movie.swf", movieBytes(8, actions));
    Engine engine;
    engine.setFetcher(fetcher);
    std::string out;
    engine.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
    if (url.empty()) {
      engine.loadFile((dir / "movie.swf").string());
    } else {
      std::string bytes = movieBytes(8, actions);
      engine.loadBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()), url);
    }
    for (int i = 0; i < frames; ++i) {
      engine.advanceFrame();
      // Each frame waits for the answers asked for before it.
      while (fetcher && fetcher->pending() > 0) fetcher->poll(1000);
    }
    return out;
  }

  std::filesystem::path dir;
};

TEST_F(LoadMovies, MovieClipLoaderTellsItsListenersInOrder) {
  const std::string childUrl = "file://" + (dir / "child.swf").string();
  struct Case {
    const char* name;
    std::string url;
    std::string expected;
  } cases[] = {
      // Start, progress and complete once the movie is in place; its first
      // frame runs on the next frame, then init.
      {"sibling", "child.swf",
       "true\nstart _level0.mc 1\nprogress _level0.mc true number\ncomplete _level0.mc 0\n"
       "child [undefined]\ninit _level0.mc set " +
           childUrl + "\n"},
      {"file URL", childUrl,
       "true\nstart _level0.mc 1\nprogress _level0.mc true number\ncomplete _level0.mc 0\n"
       "child [undefined]\ninit _level0.mc set " +
           childUrl + "\n"},
      // The child keeps the rules of its own version.
      {"SWF 5 child", "child5.swf",
       "true\nstart _level0.mc 1\nprogress _level0.mc true number\ncomplete _level0.mc 0\n"
       "child []\ninit _level0.mc set file://" +
           (dir / "child5.swf").string() + "\n"},
      // Data that is no movie loads as an empty clip.
      {"text", "notes.txt",
       "true\nstart _level0.mc 1\nprogress _level0.mc true number\ncomplete _level0.mc 0\n"
       "init _level0.mc undefined file://" +
           (dir / "notes.txt").string() + "\n"},
      {"missing", "none.swf", "true\nerror _level0.mc URLNotFound 0 3\n"},
      {"damaged", "damaged.swf", "true\nerror _level0.mc LoadNeverCompleted 0 3\n"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(play(script(std::string(kListener) +
                          "mc = this.createEmptyMovieClip('mc', 1)\n"
                          "trace(mcl.loadClip('" +
                          c.url + "', mc))")),
              c.expected)
        << c.name;
  }
}

TEST_F(LoadMovies, LoadClipTargetsAndRefusals) {
  struct Case {
    const char* name;
    std::string call;
    std::string expected;
  } cases[] = {
      {"no target", "trace(mcl.loadClip('child.swf'))", "false\n"},
      {"no clip of that name", "trace(mcl.loadClip('child.swf', 'nowhere'))", "false\n"},
      {"path", "trace(mcl.loadClip('child.swf', 'mc'))",
       "true\nstart _level0.mc 1\nprogress _level0.mc true number\ncomplete _level0.mc 0\n"
       "child [undefined]\n"},
      // A level by number: it exists from the load on.
      {"level", "trace(mcl.loadClip('child.swf', 3))\ntrace(_level3)",
       "true\nundefined\nstart _level3 1\nprogress _level3 true number\ncomplete _level3 0\n"
       "child [undefined]\n"},
      // Replacing the root keeps the loader: the new root hears what the
      // listener set on it in onLoadStart.
      {"root",
       "l.onLoadStart = function (t) { t.v = 'from start' }\n"
       "trace(mcl.loadClip('child5.swf', '_level0'))",
       "true\nprogress _level0 true number\ncomplete _level0 0\nchild []\n"},
      // The progress of a clip: a record without a prototype.
      {"progress",
       "p = mcl.getProgress(this)\ntrace(typeof p.__proto__)\n"
       "trace(p.bytesLoaded == this.getBytesTotal())",
       "undefined\ntrue\n"},
  };
  for (auto& c : cases) {
    std::string out = play(
        script(std::string(kListener) + "mc = this.createEmptyMovieClip('mc', 1)\n" + c.call), 3);
    // init comes after the child's first frame; past the frames played here.
    EXPECT_EQ(out.substr(0, c.expected.size()), c.expected) << c.name << "\n" << out;
  }
}

TEST_F(LoadMovies, LevelsLoadAndUnloadBetweenFrames) {
  // loadMovieNum("child.swf", 1): nothing there yet; the next frame the
  // child runs its first frame. unloadMovieNum(1) takes it away only when
  // the frame ends.
  const std::string first = "push \"child.swf\", \"_level1\"\ngetURL2\n" + script("trace(_level1)");
  std::string source = "version 8\nframe\ndoaction\n" + first + "\nend\nframe\ndoaction\n" +
                       script("trace(_level1.v)") + "push \"\", \"_level1\"\ngetURL2\n" +
                       script("trace(_level1)") + "\nend\nframe\ndoaction\n" +
                       script("trace(_level1)") + "\nend\nframe\n";
  auto bytes = swfasm::assemble(source);
  put("levels.swf", std::string(bytes.begin(), bytes.end()));
  Engine engine;
  std::string out;
  engine.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
  engine.loadFile((dir / "levels.swf").string());
  for (int i = 0; i < 4; ++i) engine.advanceFrame();
  EXPECT_EQ(out, "undefined\nchild [undefined]\nset\n_level1\nundefined\n");
}

TEST_F(LoadMovies, UnloadingAClipEmptiesItAndKeepsTheClip) {
  // unloadMovie(mc), a GetURL2 of "" into a clip: its contents go when the
  // frame ends; the clip stays with its properties, empty.
  std::string source =
      "version 8\nframe\ndoaction\n" +
      script("mc = this.createEmptyMovieClip('mc', 1)\nmc.loadMovie('child.swf')") +
      "\nend\nframe\ndoaction\n" + script("mc._x = 5") + "push \"\", \"mc\"\ngetURL2 target\n" +
      script("trace(mc + ' ' + mc.v)") + "\nend\nframe\ndoaction\n" +
      script("trace(mc._name + ' ' + mc._x + ' ' + (mc.getBounds(mc).xMin > 1e6))") +
      "\nend\nframe\n";
  auto bytes = swfasm::assemble(source);
  put("unload.swf", std::string(bytes.begin(), bytes.end()));
  Engine engine;
  std::string out;
  engine.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
  engine.loadFile((dir / "unload.swf").string());
  for (int i = 0; i < 4; ++i) engine.advanceFrame();
  EXPECT_EQ(out, "child [undefined]\n_level0.mc set\nmc 5 true\n");
}

TEST_F(LoadMovies, LoadMovieReplacesAClipsContentsAndVariables) {
  // mc.loadMovie: the clip keeps its name and place; its variables go.
  EXPECT_EQ(play(script("mc = this.createEmptyMovieClip('mc', 1)\nmc.old = 1\n"
                        "mc.loadMovie('child.swf')\ntrace(mc.old)"),
                 4) +
                play(script("mc = this.createEmptyMovieClip('mc', 1)\nmc.old = 1\n"
                            "mc.loadMovie('none.swf')\ntrace(mc.old)"),
                     3),
            "1\nchild [undefined]\n1\n");
}

TEST_F(LoadMovies, LockrootMakesALoadedMovieItsOwnRoot) {
  // _root inside a loaded movie is the level's root unless the clip (or a
  // clip above the code) sets _lockroot.
  put("free.swf", movieBytes(8, script("trace(_root)")));
  put("locked.swf", movieBytes(8, script("this._lockroot = true\ntrace(_root)\n"
                                         "trace(_root == _level0.mc)")));
  EXPECT_EQ(play(script("mc = this.createEmptyMovieClip('mc', 1)\nmc.loadMovie('free.swf')"), 3) +
                play(script("mc = this.createEmptyMovieClip('mc', 1)\n"
                            "mc.loadMovie('locked.swf')"),
                     3),
            "_level0\n_level0.mc\ntrue\n");
}

TEST_F(LoadMovies, OverHttpFromALoopbackServer) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  testing::Nginx server;
  server.put("/child.swf", movieBytes(8, script("v = 'set'\ntrace('child [' + nothing + ']')")));
  server.put("/vars.txt", "a=b%20c&d=1");
  QtFetcher fetcher;
  const std::string base = server.url("/");
  struct Case {
    const char* name;
    std::string actions;
    std::string expected;
  } cases[] = {
      // A movie served over http loads what its address is relative to.
      {"relative movie",
       std::string(kListener) + "mc = this.createEmptyMovieClip('mc', 1)\n" +
           "trace(mcl.loadClip('child.swf', mc))",
       "true\nstart _level0.mc 1\nprogress _level0.mc true number\ncomplete _level0.mc 200\n"
       "child [undefined]\ninit _level0.mc set " +
           base + "child.swf\n"},
      {"not found",
       std::string(kListener) + "mc = this.createEmptyMovieClip('mc', 1)\n" +
           "trace(mcl.loadClip('" + base + "none.swf', mc))",
       "true\nerror _level0.mc URLNotFound 404 3\n"},
      {"LoadVars",
       "lv = new LoadVars()\nlv.onLoad = function (ok) { trace(ok + ' ' + this.a) }\n"
       "trace(lv.load('vars.txt'))",
       "true\ntrue b c\n"},
      {"LoadVars not found",
       "lv = new LoadVars()\nlv.onLoad = function (ok) { trace(ok + ' ' + this.a) }\n"
       "trace(lv.load('none.txt'))",
       "true\nfalse undefined\n"},
  };
  for (auto& c : cases)
    EXPECT_EQ(play(script(c.actions), 4, &fetcher, base + "movie.swf"), c.expected) << c.name;
  // Without a reader for http the load fails like a missing file.
  EXPECT_EQ(play(script(cases[0].actions), 3, nullptr, base + "movie.swf"),
            "true\nerror _level0.mc URLNotFound 0 3\n");
}

}  // namespace
}  // namespace vantorel::player
