// The player widget paints the movie itself, scaled into the widget, over
// its background colour.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <filesystem>
#include <fstream>

#include "player/widget/player_widget.h"
#include "swfasm/assembler.h"

namespace vantorel::player {
namespace {

TEST(PlayerWidgetPaint, DrawsTheStageShownWhole) {
  int argc = 1;
  char name[] = "player_render_widget_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  // A 100x50 stage, its left half red; a 200x200 widget shows it at twice
  // the size, centred with 50 pixels above and below.
  auto bytes = swfasm::assemble(
      "size 100 50\nrate 30\nbackground #0000ff\nrect 1 50 50 #ff0000\nplace 1 1\n");
  auto path = std::filesystem::temp_directory_path() /
              ("vantorel-render-widget-" + std::to_string(::getpid()) + ".swf");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

  PlayerWidget widget;
  widget.resize(200, 200);
  widget.setMovie(path.string());
  QElapsedTimer clock;
  clock.start();
  while (widget.frameNum() < 1 && clock.elapsed() < 5000)
    app.processEvents(QEventLoop::AllEvents, 20);
  QImage shot = widget.grab().toImage();
  std::filesystem::remove(path);
  ASSERT_EQ(shot.size(), QSize(200, 200));
  EXPECT_EQ(shot.pixel(50, 100) & 0xffffff, 0xff0000u);
  EXPECT_EQ(shot.pixel(150, 100) & 0xffffff, 0x0000ffu);
  EXPECT_EQ(shot.pixel(50, 20) & 0xffffff, 0x0000ffu);  // the band above the stage

  // Exact fit stretches the stage over the whole widget.
  widget.setScale("ExactFit");
  shot = widget.grab().toImage();
  EXPECT_EQ(shot.pixel(50, 20) & 0xffffff, 0xff0000u);
}

}  // namespace
}  // namespace vantorel::player
