// The window and movie commands on a real host window (offscreen Qt).

#include <gtest/gtest.h>

#include <QApplication>
#include <QBitmap>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bridge/dispatcher.h"
#include "bridge/log.h"
#include "platform/resources/resource_archive.h"
#include "player/widget/player_widget.h"
#include "runtime/host_window.h"
#include "swfasm/assembler.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// Builds a real HostWindow from an in-memory archive that holds an assembled two-frame movie
// ("start" and "bye", each stopping) and a settings record. It then feeds FSCommands through a
// Dispatcher as the movie would.
class WindowCommands : public ::testing::Test {
 protected:
  // Only one QApplication may exist per process, so it is made once and left alive; argc and argv
  // are static because QApplication needs them valid for its whole life.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "window_commands_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  void SetUp() override {
    // Read once, before TMPDIR is pointed into the test folder below.
    static const fs::path base = fs::temp_directory_path();
    // The process id keeps concurrent runs of this binary apart, and the folder is wiped first in
    // case a run left it behind.
    dir = base / ("vantorel-wincmd-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "tmp");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    // Unattended mode is set for every test and lifted only where message boxes must really
    // appear.
    setenv("VANTOREL_UNATTENDED", "1", 1);
    setenv("VANTOREL_LOG", "commands", 1);
    setenv("VANTOREL_LOG_FILE", (dir / "log").c_str(), 1);
    // Cleared because the cancel test sets an answer that TearDown does not remove.
    unsetenv("VANTOREL_ANSWER");
    log::reset();

    resources::ArchiveWriter writer;
    const auto movie = swfasm::assemble(
        "version 6\nsize 100 80\nbackground #FFFFFF\nframe \"start\"\ndoaction\n  stop\nend\n"
        "frame \"bye\"\ndoaction\n  stop\nend\n");
    writer.add("RT_RCDATA", "FLASHRES", std::string(movie.begin(), movie.end()));
    std::string settings;
    // Every line is empty except the ones always converted, which need a number.
    for (int n = 0; n < 34; ++n)
      settings += std::string(n == 8 || n == 9 || n == 16 || n == 18 || n == 20 ? "0" : "") + "\r\n";
    writer.add("RT_RCDATA", "INIRES", settings);
    window = std::make_unique<HostWindow>(
        std::make_shared<resources::ResourceArchive>(
            resources::ResourceArchive::fromBytes("bin" + writer.build(3))),
        RunMode::Application, std::vector<std::string>{});
    window->create();
    window->show();
    // Lets the show take effect before any command runs.
    QApplication::processEvents();
    dispatcher = std::make_unique<Dispatcher>(window->commands(), window->playerWidget(), bridge);
  }
  void TearDown() override {
    dispatcher.reset();
    window.reset();
    log::reset();
    unsetenv("TMPDIR");
    fs::remove_all(dir);
  }

  void run(const std::string& command, const std::string& args) {
    // Drains events after the command so that window changes are in place before the checks.
    dispatcher->onFSCommand(command, args);
    QApplication::processEvents();
  }
  // Commands such as getsize write their results into the movie variables named in their
  // arguments.
  std::string var(const std::string& name) { return window->playerWidget().getVariable(name); }
  std::string logText() {
    std::ifstream in(dir / "log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path dir;
  std::unique_ptr<HostWindow> window;
  BridgeState bridge;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(WindowCommands, SizeAndPositionRoundTrip) {
  // Values go in as quoted literals, while getsize and getposition take bare variable names to
  // fill.
  run("vantorel.size", R"("300","200")");
  run("vantorel.getsize", "w,h");
  EXPECT_EQ(var("w"), "300");
  EXPECT_EQ(var("h"), "200");
  run("vantorel.position", R"("40","60")");
  run("vantorel.getposition", "l,t");
  EXPECT_EQ(var("l"), "40");
  EXPECT_EQ(var("t"), "60");
  // The width is already changed when the height fails to convert.
  run("vantorel.size", R"("250","tall")");
  run("vantorel.getsize", "w,h");
  EXPECT_EQ(var("w"), "250");
  // The height keeps 200, and the conversion failure is only logged.
  EXPECT_EQ(var("h"), "200");
  EXPECT_NE(logText().find("'tall' is not a valid integer value"), std::string::npos);
}

// Both 300 (out of range) and "half" leave opacity at 128 and log the alpha message, not the
// general error handler.
TEST_F(WindowCommands, AlphaTakesIntegersFrom0To255Only) {
  run("vantorel.alpha", R"("128")");
  EXPECT_EQ(window->opacity(), 128);
  run("vantorel.alpha", R"("300")");
  EXPECT_EQ(window->opacity(), 128);
  run("vantorel.alpha", R"("half")");
  EXPECT_EQ(window->opacity(), 128);
  EXPECT_NE(logText().find("Alpha values can only be integers between 0 and 255."),
            std::string::npos);
  EXPECT_EQ(logText().find("Vantorel Error Handler"), std::string::npos);  // not the trap
}

TEST_F(WindowCommands, AllowScaleKeepsTheFrameSizeCentred) {
  run("vantorel.allowscale", R"("false","false")");
  window->resize(300, 200);
  QApplication::processEvents();
  // With scaling off the player keeps the movie's 100x80 and is centred: (300-100)/2 = 100 and
  // (200-80)/2 = 60.
  EXPECT_EQ(window->playerWidget().geometry(), QRect(100, 60, 100, 80));
  run("vantorel.allowscale", R"("true","true")");
  // With scaling on again it fills the whole client area.
  EXPECT_EQ(window->playerWidget().size(), QSize(300, 200));
}

TEST_F(WindowCommands, MaskCutsAwayTheTopLeftColour) {
  // All magenta except a blue 40x20 block at (10,20). The top-left colour is cut away, so only the
  // block remains, from (10,20) to (49,39).
  QImage mask(100, 80, QImage::Format_RGB32);
  mask.fill(Qt::magenta);
  for (int y = 20; y < 40; ++y)
    for (int x = 10; x < 50; ++x) mask.setPixelColor(x, y, Qt::blue);
  const std::string path = (dir / "mask.bmp").string();
  ASSERT_TRUE(mask.save(QString::fromStdString(path), "BMP"));
  // maskon takes the name of a variable that holds the bitmap path.
  window->playerWidget().setVariable("m", path);
  run("vantorel.maskon", "m");
  const QRegion region = window->mask();
  EXPECT_TRUE(region.contains(QPoint(10, 20)));
  EXPECT_TRUE(region.contains(QPoint(49, 39)));
  EXPECT_FALSE(region.contains(QPoint(9, 20)));
  EXPECT_FALSE(region.contains(QPoint(0, 0)));
  run("vantorel.maskoff", "");
  EXPECT_TRUE(window->mask().isEmpty());
}

TEST_F(WindowCommands, LoadSwfCopiesToTheSamePathUnderTheTemporaryFolder) {
  const fs::path cwd = fs::current_path();
  auto write = [](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  };
  auto read = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // The movie's folder lies deeper than the temporary folder, so that a path
  // leading out of one does not lead to the same place out of the other.
  const fs::path movies = dir / "app" / "movies";
  write(movies / "sub" / "m.swf", "movie");
  write(dir / "app" / "shared" / "intro.swf", "intro");
  write(dir / "abs" / "x.swf", "absolute");
  write(dir / "tmp" / "sub" / "m.swf", "old copy");
  fs::current_path(movies);
  // Backslashes act as separators. A relative path is copied to the same path under dir/tmp, so
  // "..\shared" resolves against tmp to dir/shared. An absolute path is appended whole to the tmp
  // folder's path.
  const struct {
    std::string path;
    fs::path copy;
    const char* content;
  } cases[] = {
      {R"(sub\m.swf)", dir / "tmp" / "sub" / "m.swf", "movie"},  // the old copy is replaced
      {R"(..\shared\intro.swf)", dir / "shared" / "intro.swf", "intro"},
      {(dir / "abs" / "x.swf").string(),
       fs::path((dir / "tmp").string() + (dir / "abs" / "x.swf").string()), "absolute"},
  };
  for (const auto& c : cases) {
    window->playerWidget().setVariable("p", c.path);
    run("vantorel.loadswf", "p");
    EXPECT_EQ(read(c.copy), c.content) << c.path;
  }
  // The source is read, never changed.
  EXPECT_EQ(read(dir / "app" / "shared" / "intro.swf"), "intro");
  // From a folder beside the temporary folder a path can lead back to the
  // file itself: it stays as it is.
  write(dir / "side" / "s.swf", "side");
  fs::current_path(dir / "side");
  // Relative to tmp, "..\side\s.swf" is dir/side/s.swf, the source itself, so nothing is copied
  // and nothing is logged as an error.
  run("vantorel.loadswf", R"("..\side\s.swf")");
  EXPECT_EQ(read(dir / "side" / "s.swf"), "side");
  EXPECT_EQ(logText().find("error"), std::string::npos) << logText();
  // A missing file is a clear error and leaves the old copy alone.
  write(dir / "tmp" / "gone.swf", "old copy");
  // gone.swf is missing from dir/side: the error names that source path, and tmp/gone.swf keeps
  // its old content.
  run("vantorel.loadswf", R"("gone.swf")");
  fs::current_path(cwd);
  EXPECT_NE(logText().find("Cannot copy " + (dir / "side" / "gone.swf").string()),
            std::string::npos)
      << logText();
  EXPECT_EQ(read(dir / "tmp" / "gone.swf"), "old copy");
}

TEST_F(WindowCommands, ExitWithAHandlerJumpsThenCloses) {
  run("vantorel.setexithandler", R"("bye")");
  // close() answers false: it only jumps to "bye" (frame 1), and the window stays open.
  EXPECT_FALSE(window->close());  // the close box only jumps
  EXPECT_EQ(window->playerWidget().frameNum(), 1);
  // Back to frame 0 so that the exit's jump to "bye" can be seen again before the window hides.
  window->playerWidget().gotoFrame(0);
  run("vantorel.exit", "");
  QApplication::processEvents();
  EXPECT_EQ(window->playerWidget().frameNum(), 1);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowCommands, ExitAskCancelledKeepsEverything) {
  // Stands in for the user pressing Cancel in the ask box.
  setenv("VANTOREL_ANSWER", "Cancel", 1);
  run("vantorel.exit", R"("ask","Leave?")");
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->exitState().forcedExit);
}

TEST_F(WindowCommands, ColourKeyShapesTheWindowAroundTheKeyColour) {
  // "maybe" is neither "true" nor "false".
  run("vantorel.settransparency", R"("maybe","false")");
  EXPECT_TRUE(window->mask().isEmpty());  // neither word: nothing changes
  run("vantorel.settransparentcolor", R"("#FFFFFF")");
  // The key colour is set first and applied when transparency turns on.
  run("vantorel.settransparency", R"("true","false")");
  // The movie is all white: nothing of it is left.
  EXPECT_FALSE(window->mask().contains(QPoint(50, 40)));
  run("vantorel.settransparency", R"("false","false")");
  EXPECT_TRUE(window->mask().isEmpty());
}

TEST_F(WindowCommands, MessageBoxesAreCentredOverTheHostWindow) {
  // Boxes now really appear. Each one is caught by a zero-delay timer that fires inside the box's
  // own modal loop, records its parent and geometry, and rejects it.
  unsetenv("VANTOREL_UNATTENDED");
  // Away from the middle of the screen, so that a box without a parent
  // would not pass for one centred over the window.
  window->setGeometry(10, 20, 500, 360);
  QApplication::processEvents();
  const QPoint centre = window->geometry().center();
  const struct {
    const char* command;
    const char* arguments;
  } cases[] = {
      {"vantorel.exit", R"("ask","Leave?")"},
      {"vantorel.alpha", R"("half")"},
      {"vantorel.version", ""},
      {"vantorel.setvar", "missing,missing"},  // the error box
  };
  for (const auto& c : cases) {
    QWidget* parent = nullptr;
    QRect shown;
    // The timer fires while run() is still blocked inside the box's loop, so activeModalWidget()
    // is that box.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      parent = box->parentWidget();
      shown = box->geometry();
      // Rejecting is Cancel for the exit's ask box, so the window stays.
      box->reject();
    });
    run(c.command, c.arguments);
    EXPECT_EQ(parent, window.get()) << c.command;
    EXPECT_LE((shown.center() - centre).manhattanLength(), 2)
        << c.command << " at " << shown.center().x() << "," << shown.center().y();
  }
  EXPECT_TRUE(window->isVisible());  // the exit was cancelled
  setenv("VANTOREL_UNATTENDED", "1", 1);
}

TEST_F(WindowCommands, HideCaptionComesBackOnlyAfterItWent) {
  // "true" drops the frame and "false" restores it only if it was dropped. A second "true" keeps
  // the first remembered height, and the outer frame stays at home the whole time.
  window->setGeometry(30, 40, 320, 240);
  const QRect home = window->frameGeometry();
  const struct {
    const char* hide;
    bool frameless;
  } steps[] = {
      {"false", false},                  // not hidden: nothing to give back
      {"true", true},   {"true", true},  // twice: the first height is kept
      {"maybe", true},                   // neither word
      {"false", false}, {"false", false},
  };
  for (const auto& step : steps) {
    window->playerWidget().setVariable("h", step.hide);
    run("vantorel.hidecaption", "h");
    EXPECT_EQ(window->windowFlags().testFlag(Qt::FramelessWindowHint), step.frameless) << step.hide;
    EXPECT_EQ(window->frameGeometry(), home) << step.hide;
    EXPECT_TRUE(window->isVisible()) << step.hide;
  }
}

}  // namespace
}  // namespace vantorel
