// Runs the vantorel-play program on movies written by the test.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "player/swf_builder.h"

namespace vantorel::player {
namespace {

using test::Actions;
using test::Tags;

struct Result {
  int status;
  std::string out;
};

Result run(const std::string& args) {
  std::string cmd =
      std::string(std::getenv("VANTOREL_BUILD_DIR")) + "/vantorel-play " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  Result r{-1, {}};
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class PlayTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("vantorel-play-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    auto path = dir / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
  }
  std::filesystem::path dir;
};

TEST_F(PlayTool, CountsFramesAndTicksAndStopsAtQuit) {
  // Frame n traces n; the timeline loops.
  Tags t;
  for (int i = 1; i <= 3; ++i) t.doAction(Actions().push(double(i)).trace()).showFrame();
  std::string looping = write("loop.swf", test::movie(t));
  EXPECT_EQ(run(looping + " --frames 1").out, "1\n");
  EXPECT_EQ(run(looping + " --frames 5").out, "1\n2\n3\n1\n2\n");
  EXPECT_EQ(run(looping + " --ticks 2").out, "1\n2\n");

  Tags q;
  q.doAction(Actions().push("a").trace()).showFrame();
  q.doAction(Actions().push("b").trace().getUrl("FSCommand:quit", "")).showFrame();
  q.doAction(Actions().push("c").trace()).showFrame();
  Result r = run(write("quit.swf", test::movie(q)));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "a\nb\n");
}

TEST_F(PlayTool, PacedClockRepeatsAndRealtimeFollowsTheClock) {
  // Each frame traces getTimer() and the calls so far of a 10 ms interval.
  Actions tick;
  tick.push("ticks").push("ticks").getVar().op(0x50).setVar();
  Actions report;
  report.op(0x34).trace().traceVar("ticks");
  Tags t;
  t.doAction(Actions()
                 .set("ticks", 0.0)
                 .defineFunction("tick", {}, tick)
                 .push(10.0)
                 .push("tick")
                 .getVar()
                 .push(2.0)
                 .push("setInterval")
                 .op(0x3D)
                 .op(0x17)
                 .append(report))
      .showFrame();
  for (int i = 0; i < 2; ++i) t.doAction(report).showFrame();
  std::string movie = write("clock.swf", test::movie(t, 6, 10));
  // At 10 frames a second the clock moves 100 ms a frame, and the interval
  // fires for every 10 ms of it.
  EXPECT_EQ(run(movie + " --frames 3").out, "0\n0\n100\n10\n200\n20\n");

  Result real = run(movie + " --frames 3 --realtime");
  EXPECT_EQ(real.status, 0);
  std::istringstream in(real.out);
  double timer[3], ticks[3];
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(in >> timer[i] >> ticks[i]) << real.out;
  // Two frame intervals at least passed between the first frame and the
  // third, and the interval ran between frames meanwhile.
  EXPECT_GE(timer[2] - timer[0], 200) << real.out;
  EXPECT_LE(ticks[1], ticks[2]) << real.out;
  EXPECT_GT(ticks[2], 2) << real.out;
}

TEST_F(PlayTool, RejectsBadMoviesAndArguments) {
  std::string bad = write("bad.swf", {'F', 'W', 'S', 6, 1, 2});
  EXPECT_NE(run(bad + " --frames 1").status, 0);
  EXPECT_NE(run((dir / "missing.swf").string()).status, 0);
  EXPECT_NE(run("").status, 0);
  Tags t;
  t.showFrame();
  std::string good = write("good.swf", test::movie(t));
  EXPECT_NE(run(good + " --frames x").status, 0);
  EXPECT_NE(run(good + " --frames").status, 0);
  EXPECT_NE(run(good + " --bogus").status, 0);
  Result help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: vantorel-play"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::player
