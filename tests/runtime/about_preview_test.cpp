// The screen saver's own windows: the about window with and without the
// packaged picture and credits, and the preview embedded into another
// program's X11 window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/resources/resource_archive.h"
#include "player/widget/player_widget.h"
#include "runtime/about_window.h"
#include "runtime/preview_window.h"
#include "swfasm/assembler.h"

// Xlib last: its macros clash with names in Qt and in the engine.
#include <X11/Xlib.h>

namespace vantorel {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<resources::ResourceArchive> archiveOf(
    std::vector<std::pair<std::string, std::string>> entries) {
  resources::ArchiveWriter writer;
  for (auto& [name, data] : entries) writer.add("RT_RCDATA", name, data);
  return std::make_shared<resources::ResourceArchive>(
      resources::ResourceArchive::fromBytes("bin" + writer.build(3)));
}

class ScreenSaverWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The preview needs a real X server; the test script provides one.
    haveX = std::getenv("DISPLAY") != nullptr;
    setenv("QT_QPA_PLATFORM", haveX ? "xcb" : "offscreen", 1);
    static int argc = 1;
    static char name[] = "about_preview_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    static const fs::path base = fs::temp_directory_path();  // before TMPDIR points into it
    temp = base / ("vantorel-about-" + std::to_string(::getpid()));
    fs::remove_all(temp);
    fs::create_directories(temp);
    setenv("TMPDIR", temp.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(temp); }

  static inline bool haveX = false;
  fs::path temp;
};

TEST_F(ScreenSaverWindows, AboutWindowShowsDesignedContentWithoutResources) {
  AboutWindow about(archiveOf({}));
  EXPECT_EQ(about.windowTitle(), "About");
  EXPECT_EQ(about.size(), QSize(315, 290));
  EXPECT_EQ(about.picture(), designedAboutPicture());
  EXPECT_TRUE(about.credits().startsWith("Made with Vantorel"));
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST_F(ScreenSaverWindows, AboutWindowTakesThePackagedPictureAndCredits) {
  QImage red(12, 8, QImage::Format_RGB32);
  red.fill(Qt::red);
  const QString bmpPath = QString::fromStdString((temp / "in.bmp").string());
  ASSERT_TRUE(red.save(bmpPath, "BMP"));
  std::string bmp;
  {
    std::ifstream in(bmpPath.toStdString(), std::ios::binary);
    bmp.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove(temp / "in.bmp");
  AboutWindow about(archiveOf({{"ABOUT_BMP", bmp}, {"ABOUT_TXT", "Line one\nLine two\nLine three"}}));
  EXPECT_EQ(about.picture().size(), QSize(12, 8));
  EXPECT_EQ(about.picture().pixelColor(3, 3), QColor(Qt::red));
  EXPECT_EQ(about.credits(), "Line one\nLine two\nLine three");
  EXPECT_TRUE(fs::is_empty(temp)) << "temporary files are deleted";
}

TEST_F(ScreenSaverWindows, AboutCreditsWrittenOnWindowsAreReadInTheirCodePage) {
  AboutWindow about(archiveOf({{"ABOUT_TXT", "Caf\xE9 \xA9 2004"}}));
  EXPECT_EQ(about.credits(), QString::fromUtf8("Caf\xC3\xA9 \xC2\xA9 2004"));
}

TEST_F(ScreenSaverWindows, AboutCloseEndsTheProgram) {
  AboutWindow about(archiveOf({}));
  about.show();
  QTimer::singleShot(0, about.closeButton(), &QPushButton::click);
  QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(42); });  // a hang fails, not blocks
  EXPECT_EQ(QApplication::exec(), 0);
}

TEST(PreviewParent, FromTheCommandLine) {
  EXPECT_EQ(previewParent({"/p", "4711"}), 4711u);
  EXPECT_EQ(previewParent({"/P", "12"}), 12u);
  EXPECT_EQ(previewParent({"/c:99"}), 99u);
  EXPECT_EQ(previewParent({"/s"}), 0u);
  EXPECT_EQ(previewParent({}), 0u);
  EXPECT_THROW(previewParent({"/p", "0x10"}), std::runtime_error);
  EXPECT_THROW(previewParent({"/p"}), std::runtime_error);
}

TEST_F(ScreenSaverWindows, PreviewPlaysInsideTheGivenWindowAndEndsWithIt) {
  if (!haveX) {
    if (std::getenv("CI")) FAIL() << "the preview test needs an X server (DISPLAY)";
    GTEST_SKIP() << "no X server: set DISPLAY (scripts/test starts Xvfb)";
  }
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 150,
                                            0, 0, 0);
  XMapWindow(display, parent);
  XSync(display, False);

  const auto movie = swfasm::assemble("version 6\nsize 152 112\nframe\ndoaction\n  stop\nend\n");
  PreviewWindow preview(archiveOf({{"ABOUT_SWF", std::string(movie.begin(), movie.end())}}),
                        {"/p", std::to_string(parent)});
  preview.start();
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  XSync(display, False);

  Window root, inParent;
  Window* children = nullptr;
  unsigned int count = 0;
  ASSERT_TRUE(XQueryTree(display, static_cast<Window>(preview.player().winId()), &root, &inParent,
                         &children, &count));
  if (children) XFree(children);
  EXPECT_EQ(inParent, parent);
  EXPECT_EQ(preview.player().size(), QSize(200, 150));
  EXPECT_TRUE(preview.player().isPlaying());
  EXPECT_TRUE(fs::is_empty(temp)) << "the preview movie file is deleted at once";

  // The other program closes its preview area: the preview ends.
  XDestroyWindow(display, parent);
  XSync(display, False);
  QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(42); });
  EXPECT_EQ(QApplication::exec(), 0);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace vantorel
