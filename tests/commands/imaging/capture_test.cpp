// Screen and movie-area captures on an X server of the test's own: known
// pictures are drawn on the root window, in windows above it and in a Qt
// window holding a movie area, and the saved BMP files are read back.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QPalette>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bridge/bridge_state.h"
#include "commands/imaging/capture/capture_commands.h"
#include "commands/system/info/xvfb_server.h"
#include "commands/window/window_host.h"
#include "platform/x11/screen_copy.h"
#include "support/command_runner.h"
#include "support/fake_player.h"
#include "x11_paint.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kGrey = 0x404040, kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff;

class CaptureTest : public ::testing::Test {
 protected:
  // One X server for the suite; Qt shows its windows there (not offscreen),
  // so the movie area really is on the screen.
  static void SetUpTestSuite() {
    server = new testing::XvfbServer("1280x800x24");
    if (!server->running()) return;
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "capture_test";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app;  // before its X server goes
    app = nullptr;
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server->running()) << "Xvfb could not be started (package xvfb)";
    ASSERT_TRUE(dir_.isValid());
    root = dir_.path().toStdString();
    paint = std::make_unique<testing::X11Paint>(server->display());
    ASSERT_TRUE(paint->connected());
    paint->fillRoot(0, 0, 1280, 800, kGrey);
    state.host = &host;
    addCaptureCommands(table, state);
  }

  std::string run(const std::string& command, const std::vector<std::string>& values) {
    std::string args;
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string name = "v" + std::to_string(i + 1);
      player.variables[name] = values[i];
      args += (i ? "," : "") + name;
    }
    return testing::runCommand(table, player, bridge, command, args);
  }
  // The saved picture; fails the test when it is not a 24-bit BMP file.
  QImage saved(const std::string& name) {
    QImageReader reader(QString::fromStdString((root / name).string()), "bmp");
    const QImage image = reader.read();
    EXPECT_FALSE(image.isNull()) << name << ": " << reader.errorString().toStdString();
    // The screen's depth: 24 bits a pixel.
    std::ifstream file(root / name, std::ios::binary);
    char header[30] = {};
    file.read(header, sizeof header);
    EXPECT_EQ(std::string(header, 2), "BM");
    EXPECT_EQ(header[28], 24);
    return image;
  }
  static uint32_t rgb(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xffffff; }

  static testing::XvfbServer* server;
  static QApplication* app;
  QTemporaryDir dir_;
  fs::path root;
  std::unique_ptr<testing::X11Paint> paint;
  DetachedWindowHost host;
  CaptureState state;
  CommandTable table;
  testing::FakePlayer player;
  BridgeState bridge;
};
testing::XvfbServer* CaptureTest::server = nullptr;
QApplication* CaptureTest::app = nullptr;

// The screen as shown: the root window's picture and the windows above it,
// black beyond the screen's edges; both forms copy the same.
TEST_F(CaptureTest, ScreenRectangles) {
  paint->fillRoot(10, 10, 40, 30, kRed);
  paint->fillRoot(50, 10, 40, 30, kGreen);
  paint->fillRoot(1270, 790, 10, 10, 0xffffff);
  const uint64_t window = paint->colourWindow(30, 20, 20, 20, kBlue);

  const struct {
    const char* what;
    std::vector<std::string> rect;
    QSize size;
    std::vector<std::tuple<int, int, uint32_t>> pixels;
  } cases[] = {
      {"root and window",
       {"0", "0", "100", "50"},
       {100, 50},
       {{0, 0, kGrey}, {15, 15, kRed}, {85, 35, kGreen}, {35, 25, kBlue}, {55, 45, kGrey}}},
      {"offset", {"45", "22", "10", "4"}, {10, 4}, {{0, 0, kBlue}, {4, 3, kBlue}, {6, 1, kGreen}}},
      {"beyond the right and bottom",
       {"1270", "790", "20", "20"},
       {20, 20},
       {{5, 5, 0xffffff}, {15, 5, 0}, {5, 15, 0}, {15, 15, 0}}},
      {"beyond the left and top", {"-5", "-5", "10", "10"}, {10, 10}, {{2, 2, 0}, {7, 7, kGrey}}},
  };
  for (const char* command : {"vantorel.savebmp", "vantorel.savebmp_alt"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + ": " + c.what);
      std::vector<std::string> args = c.rect;
      args.push_back((root / "shot.bmp").string());
      ASSERT_EQ(run(command, args), "");
      const QImage image = saved("shot.bmp");
      ASSERT_EQ(image.size(), c.size);
      for (const auto& [x, y, colour] : c.pixels)
        EXPECT_EQ(rgb(image, x, y), colour) << x << "," << y;
    }
  }
  paint->destroy(window);
}

TEST_F(CaptureTest, EmptyRectanglesSaveAnEmptyBitmap) {
  for (const auto& rect :
       std::vector<std::vector<std::string>>{{"0", "0", "0", "10"}, {"5", "5", "10", "0"}}) {
    std::vector<std::string> args = rect;
    args.push_back((root / "empty.bmp").string());
    ASSERT_EQ(run("vantorel.savebmp", args), "");
    EXPECT_EQ(fs::file_size(root / "empty.bmp"), 54u);
    fs::remove(root / "empty.bmp");
  }
  EXPECT_EQ(run("vantorel.savebmp", {"0", "0", "1.5", "4", (root / "x.bmp").string()}),
            "'1.5' is not a valid integer value");
  EXPECT_EQ(run("vantorel.savebmp", {"0", "0", "4", "4", (root / "none" / "x.bmp").string()}),
            "Cannot create file " + (root / "none" / "x.bmp").string());
  EXPECT_TRUE(fs::is_empty(root));
}

// The movie area is the player's rectangle on the screen, whatever lies on
// it; the area form may reach beyond it.
TEST_F(CaptureTest, MovieArea) {
  QWidget window;
  window.setGeometry(200, 150, 120, 80);
  window.setAutoFillBackground(true);
  window.setPalette(QPalette(QColor(0xff00ff)));
  auto* movie = new QWidget(&window);
  movie->setObjectName("ShockwaveFlash1");
  movie->setGeometry(10, 5, 100, 60);
  movie->setAutoFillBackground(true);
  movie->setPalette(QPalette(QColor(0xffff00)));
  window.show();
  DetachedWindowHost shown(&window);
  state.host = &shown;

  // Until the server shows both colours where the widgets are.
  QElapsedTimer clock;
  clock.start();
  auto shownNow = [] {
    const auto px = x11::copyScreen(200, 150, 120, 80);
    return (px[2 * 120 + 2] & 0xffffff) == 0xff00ff && (px[40 * 120 + 60] & 0xffffff) == 0xffff00;
  };
  while (!shownNow() && clock.elapsed() < 10000) {
    QApplication::processEvents();
    QThread::msleep(20);
  }
  ASSERT_TRUE(shownNow()) << "the window never appeared on the X server";

  ASSERT_EQ(run("vantorel.savebmp_movie", {(root / "movie.bmp").string()}), "");
  const QImage whole = saved("movie.bmp");
  ASSERT_EQ(whole.size(), QSize(100, 60));
  for (const QPoint p : {QPoint(0, 0), QPoint(99, 0), QPoint(0, 59), QPoint(99, 59)})
    EXPECT_EQ(rgb(whole, p.x(), p.y()), 0xffff00u) << p.x() << "," << p.y();

  // Something on top of the movie is copied too.
  const uint64_t cover = paint->colourWindow(210 + 40, 155 + 20, 10, 10, kBlue);
  ASSERT_EQ(
      run("vantorel.savebmp_moviearea", {"-10", "-5", "60", "30", (root / "area.bmp").string()}),
      "");
  paint->destroy(cover);
  const QImage area = saved("area.bmp");
  ASSERT_EQ(area.size(), QSize(60, 30));
  EXPECT_EQ(rgb(area, 2, 2), 0xff00ffu);   // the window around the movie
  EXPECT_EQ(rgb(area, 12, 7), 0xffff00u);  // the movie
  EXPECT_EQ(rgb(area, 55, 28), kBlue);     // the window on top of it
  state.host = &host;
}

TEST_F(CaptureTest, WithoutMovieOrDisplayTheCopiesFail) {
  EXPECT_EQ(run("vantorel.savebmp_movie", {(root / "m.bmp").string()}),
            "There is no movie area to copy");
  const std::string display = std::getenv("DISPLAY");
  unsetenv("DISPLAY");
  const std::string error =
      run("vantorel.savebmp", {"0", "0", "4", "4", (root / "d.bmp").string()});
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(error, "Cannot copy the screen: no X display");
  EXPECT_TRUE(fs::is_empty(root));
}

}  // namespace
}  // namespace vantorel
