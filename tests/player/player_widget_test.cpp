#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <fstream>

#include "player/swf_builder.h"
#include "player/widget/player_widget.h"

namespace vantorel::player {
namespace {

using test::Actions;
using test::Tags;

std::string writeMovie(const std::vector<uint8_t>& bytes) {
  auto path = std::filesystem::temp_directory_path() /
              ("vantorel-widget-" + std::to_string(::getpid()) + ".swf");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path.string();
}

TEST(PlayerWidget, PlaysOnItsClockAndForwardsEvents) {
  int argc = 1;
  char name[] = "player_widget_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  Tags t;
  t.background(0x10, 0x20, 0x30);
  t.doAction(Actions().push("first").trace()).showFrame();
  t.doAction(Actions().getUrl("FSCommand:vantorel.hello", "world").traceVar("reply").op(0x07))
      .showFrame();
  std::string path = writeMovie(test::movie(t, 6, 60));

  PlayerWidget widget;
  EXPECT_EQ(widget.objectName(), "ShockwaveFlash1");
  std::string traced;
  widget.setTraceHandler([&](const std::string& s) { traced += s + "\n"; });
  std::vector<std::string> commands;
  widget.setFSCommandHandler([&](const std::string& c, const std::string& a) {
    commands.push_back(c + "|" + a);
    widget.setVariable("reply", "got " + a);
  });
  EXPECT_FALSE(widget.isPlaying());
  widget.setMovie(path);
  EXPECT_TRUE(widget.isPlaying());
  EXPECT_EQ(widget.backgroundColour(), QColor(0x10, 0x20, 0x30));
  widget.setBGColor("#FF8000");
  EXPECT_EQ(widget.backgroundColour(), QColor(0xff, 0x80, 0x00));

  QElapsedTimer clock;
  clock.start();
  while (commands.empty() && clock.elapsed() < 5000) app.processEvents(QEventLoop::AllEvents, 50);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0], "vantorel.hello|world");
  EXPECT_EQ(traced, "first\ngot world\n");
  EXPECT_EQ(widget.frameNum(), 1);
  EXPECT_EQ(widget.getVariable("reply"), "got world");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace vantorel::player
