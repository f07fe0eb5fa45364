// The host window as the user meets it: close rules, exit handler, fades,
// Escape and dragging, driven by synthesised events under offscreen Qt.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bridge/dispatcher.h"
#include "bridge/log.h"
#include "platform/desktop/app_icon.h"
#include "platform/resources/resource_archive.h"
#include "player/widget/file_dialogs.h"
#include "player/widget/player_widget.h"
#include "runtime/about_window.h"
#include "runtime/host_window.h"
#include "support/command_runner.h"
#include "swfasm/assembler.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

const char* kMovie = R"(
version 6
size 100 80
rate 30
frame "start"
doaction
  stop
end
frame "bye"
doaction
  push "bye"
  trace
  stop
end
)";

std::string settingsText(std::map<int, std::string> lines) {
  std::vector<std::string> all(34);
  for (int n : {8, 9, 16, 18, 20}) all[n] = "0";
  all[2] = "Host test";
  all[4] = "FLA";
  for (auto& [n, v] : lines) all[n] = v;
  std::string text;
  for (auto& l : all) text += l + "\r\n";
  return text;
}

class HostWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "host_window_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  void SetUp() override {
    logPath = fs::temp_directory_path() / ("vantorel-host-" + std::to_string(::getpid()) + ".log");
    fs::remove(logPath);
    setenv("VANTOREL_UNATTENDED", "1", 1);
    setenv("VANTOREL_LOG", "commands", 1);
    setenv("VANTOREL_LOG_FILE", logPath.c_str(), 1);
    log::reset();
  }
  void TearDown() override {
    window.reset();
    log::reset();
    fs::remove(logPath);
  }

  HostWindow& open(std::map<int, std::string> settings, const std::string& movieText = kMovie) {
    resources::ArchiveWriter writer;
    const auto movie = swfasm::assemble(movieText);
    writer.add("RT_RCDATA", "FLASHRES", std::string(movie.begin(), movie.end()));
    writer.add("RT_RCDATA", "INIRES", settingsText(std::move(settings)));
    if (!icon.empty()) writer.add("RT_GROUP_ICON", "MAINICON", icon);
    const std::string file = "ELF-stand-in" + writer.build(12);
    auto archive = std::make_shared<resources::ResourceArchive>(
        resources::ResourceArchive::fromBytes(file));
    window = std::make_unique<HostWindow>(archive, RunMode::Application, std::vector<std::string>{});
    window->create();
    window->show();
    QApplication::processEvents();
    return *window;
  }

  std::string logText() {
    std::ifstream in(logPath);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::vector<int> opacities() {
    std::vector<int> seen;
    std::istringstream in(logText());
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("opacity ", 0) == 0) seen.push_back(std::stoi(line.substr(8)));
    return seen;
  }
  // Lets the window run until `condition` holds, for a few seconds at most.
  template <typename F>
  static bool runUntil(F condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
      if (timer.elapsed() > 3000) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }
  void pressEscape(QWidget& w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
  }

  fs::path logPath;
  std::string icon;  // the application icon packed with the movie, if any
  std::unique_ptr<HostWindow> window;
};

TEST_F(HostWindowTest, CloseRulesOfTheSettingsRecord) {
  struct Case {
    const char* rule;
    bool closeBox;  // the close box / Alt+F4 (else Escape)
    bool closes;
  } cases[] = {
      {"ESC", true, true},   {"ESC", false, true},  {"NOKE", true, true},
      {"NOKE", false, false}, {"AF4", true, false}, {"AF4", false, false},
      {"", false, true},
  };
  for (const auto& c : cases) {
    HostWindow& w = open({{14, c.rule}});
    if (c.closeBox) EXPECT_EQ(w.close(), c.closes) << c.rule;
    else pressEscape(w);
    EXPECT_EQ(!w.isVisible(), c.closes) << c.rule << (c.closeBox ? " close box" : " escape");
    // A refused close leaves the flag cleared.
    EXPECT_FALSE(w.exitState().exitRequested) << c.rule;
  }
}

TEST_F(HostWindowTest, ForcedExitClosesWhateverTheRule) {
  HostWindow& w = open({{14, "AF4"}});
  w.exitState().forcedExit = true;
  EXPECT_TRUE(w.close());
}

TEST_F(HostWindowTest, ExitHandlerJumpsInsteadOfClosingUnlessForced) {
  HostWindow& w = open({});
  w.exitState().exitHandler = "bye";
  EXPECT_FALSE(w.close());
  EXPECT_EQ(w.playerWidget().frameNum(), 1);  // the movie went to "bye"
  w.playerWidget().gotoFrame(0);
  w.exitState().forcedExit = true;
  EXPECT_TRUE(w.close());
  EXPECT_EQ(w.playerWidget().frameNum(), 1);
}

TEST_F(HostWindowTest, FadesShowTheirExactSteps) {
  HostWindow& w = open({{15, "TR1"}, {16, "125"}, {17, "FI1"}, {18, "10"}, {19, "FO1"},
                        {20, "10"}});
  w.activateWindow();
  QApplication::processEvents();
  const std::vector<int> fadeIn = opacities();
  ASSERT_FALSE(fadeIn.empty());
  EXPECT_EQ(fadeIn.front(), 0);  // transparency starts at opacity 0
  EXPECT_EQ(std::vector<int>(fadeIn.begin() + 1, fadeIn.end()),
            // the fade's steps, then the target set once more as blending goes on
            (std::vector<int>{1, 11, 21, 31, 41, 51, 61, 71, 81, 91, 101, 111, 121, 125, 125}));
  EXPECT_EQ(w.opacity(), 125);
  EXPECT_TRUE(w.close());
  const std::vector<int> all = opacities();
  EXPECT_EQ(std::vector<int>(all.begin() + fadeIn.size(), all.end()),
            (std::vector<int>{125, 115, 105, 95, 85, 75, 65, 55, 45, 35, 25, 15, 5}));
}

TEST_F(HostWindowTest, LeftDragMovesTheWindowByTheCursorDistance) {
  HostWindow& w = open({{12, "LC1"}});
  w.move(100, 100);
  const QPoint start = w.frameGeometry().topLeft();
  auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
    QMouseEvent e(type, w.mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w.playerWidget(), &e);
  };
  const QPoint grab = start + QPoint(30, 30);
  send(QEvent::MouseButtonPress, grab, Qt::LeftButton);
  send(QEvent::MouseMove, grab + QPoint(15, -7), Qt::LeftButton);
  EXPECT_EQ(w.frameGeometry().topLeft(), start + QPoint(15, -7));
  send(QEvent::MouseButtonRelease, grab + QPoint(15, -7), Qt::NoButton);
  send(QEvent::MouseMove, grab + QPoint(40, 40), Qt::NoButton);
  EXPECT_EQ(w.frameGeometry().topLeft(), start + QPoint(15, -7));  // released: no more moving
}

TEST_F(HostWindowTest, RightClickWithoutBuiltContextMenuDoesNothing) {
  HostWindow& w = open({{13, "RC3"}});
  int popups = 0;
  bool built = false;
  w.setContextMenuSource([&] { return built; }, [&](QPoint) { ++popups; });
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(&w.playerWidget(), &press);
  EXPECT_EQ(popups, 0);
  built = true;
  QApplication::sendEvent(&w.playerWidget(), &press);
  EXPECT_EQ(popups, 1);
}

TEST_F(HostWindowTest, DroppedFilesReachTheirVariables) {
  HostWindow& w = open({});
  auto& player = w.playerWidget();
  w.dropFiles({"/a", "/b"});  // no drop mode: nothing is written
  EXPECT_THROW(player.getVariable("one"), std::exception);
  w.inputState().singleDrop = true;
  w.inputState().singleDropVariable = "one";
  w.inputState().multipleDrop = true;
  w.inputState().multipleDropVariable = "all";
  w.dropFiles({"/tmp/a", "/tmp/b"});
  EXPECT_EQ(player.getVariable("one"), "/tmp/b");  // the last path stays
  EXPECT_EQ(player.getVariable("all"), "|/tmp/a|/tmp/b");
}

TEST_F(HostWindowTest, MovieFileDialogsAreQtFileDialogs) {
  HostWindow& w = open({});
  EXPECT_NE(dynamic_cast<player::QtFileChooser*>(w.playerWidget().engine().stage().fileChooser),
            nullptr);
}

TEST_F(HostWindowTest, PlayersOwnCommandsAreIgnoredAndTheMoviePlaysOn) {
  // Frame 1 calls the command, frame 3 stops: the movie gets there only if
  // its clock kept running.
  auto calling = [](const std::string& command, const std::string& argument) {
    return "version 6\nsize 100 80\nrate 30\nframe\ndoaction\n  fscommand \"" + command + "\" \"" +
           argument + "\"\nend\nframe\nframe\ndoaction\n  stop\nend\n";
  };
  const struct {
    const char* command;
    const char* argument;
  } cases[] = {
      {"quit", ""},
      {"QUIT", ""},
      {"Quit", "true"},
      {"fullscreen", "true"},
      {"FullScreen", "false"},
      {"exec", "app.sh"},
      {"showmenu", "false"},
      {"SHOWMENU", "true"},
      {"trapallkeys", "true"},
      {"allowscale", "false"},
      {"AllowScale", "true"},
  };
  for (const auto& c : cases) {
    HostWindow& w = open({}, calling(c.command, c.argument));
    EXPECT_TRUE(runUntil([&] { return w.playerWidget().frameNum() == 2; })) << c.command;
    EXPECT_TRUE(w.playerWidget().isPlaying()) << c.command;
    EXPECT_TRUE(w.isVisible()) << c.command;
  }
  EXPECT_EQ(logText().find("messagebox"), std::string::npos) << logText();
  // Only the host's own exit closes the window.
  HostWindow& w = open({}, calling("vantorel.exit", ""));
  EXPECT_TRUE(runUntil([&] { return !w.isVisible(); }));
}

TEST_F(HostWindowTest, EmbeddedControlsSitInTheMovieArea) {
  HostWindow& w = open({});
  player::PlayerWidget& area = w.playerWidget();
  for (const auto& [name, value] : std::map<std::string, std::string>{
           {"h", "r"}, {"v", "b"}, {"p", "50"}, {"q", "25"}, {"n", "QLabel"}})
    area.setVariable(name, value);
  BridgeState bridge;
  ASSERT_EQ(testing::runCommand(w.commands(), area, bridge, "vantorel.activexinsert_per",
                                "h,v,p,q,n"),
            "");
  auto* container = area.findChild<QWidget*>("OleContainer1");
  ASSERT_TRUE(container);
  EXPECT_EQ(container->parentWidget(), &area);
  const int width = int(std::lround(area.width() * 0.5)), height = area.height() / 4;
  EXPECT_EQ(container->geometry().bottomRight(), QPoint(area.width() - 1, area.height() - 1));
  EXPECT_NEAR(container->width(), width, 1);
  EXPECT_NEAR(container->height(), height, 1);
}

TEST_F(HostWindowTest, TrayExitItemKeepsTheApplicationTitle) {
  HostWindow& w = open({{2, "Host test"}});
  QAction* exit = w.findChild<QAction*>("Exit1");
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->text().toStdString(), "Exit Host test");
  BridgeState bridge;
  Dispatcher dispatcher(w.commands(), w.playerWidget(), bridge);
  // A caption change leaves the application title, and so the exit item.
  dispatcher.onFSCommand("vantorel.setwindowtitle", R"("Renamed")");
  EXPECT_EQ(w.windowTitle().toStdString(), "Renamed");
  EXPECT_EQ(exit->text().toStdString(), "Exit Host test");
  dispatcher.onFSCommand("vantorel.trayremovemenuitem", R"("Exit Host test")");
  EXPECT_EQ(logText().find("error"), std::string::npos) << logText();
  EXPECT_EQ(w.findChild<QMenu*>("PopupMenu1")->actions().size(), 0);
}

TEST_F(HostWindowTest, SettingsWrittenOnWindowsAreReadInTheirCodePage) {
  EXPECT_EQ(open({{2, "Caf\xE9 \x80"}}).windowTitle().toStdString(), "Caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(open({{2, "Caf\xC3\xA9"}}).windowTitle().toStdString(), "Caf\xC3\xA9");
}

TEST_F(HostWindowTest, WindowTrayAndAboutShowTheProgramsIcon) {
  auto picture = [](const QIcon& shown, int size) {
    return shown.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
  };
  auto trayIcon = [](HostWindow& w) {
    BridgeState bridge;
    Dispatcher dispatcher(w.commands(), w.playerWidget(), bridge);
    dispatcher.onFSCommand("vantorel.showtrayicon", "");
    return w.findChild<QSystemTrayIcon*>("CoolTrayIcon1")->icon();
  };
  // Without one of the author's: the Vantorel icon, at every size asked for.
  HostWindow& plain = open({});
  for (int size : {16, 32, 256}) {
    const QImage vantorel = platform::vantorelIcon(size).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(picture(plain.windowIcon(), size), vantorel) << size;
    EXPECT_EQ(picture(AboutWindow(nullptr).windowIcon(), size), vantorel) << size;
  }
  EXPECT_EQ(picture(trayIcon(plain), 32), picture(plain.windowIcon(), 32));

  // The author's icon, here an ICO file.
  QImage big(48, 48, QImage::Format_ARGB32);
  big.fill(Qt::red);
  QByteArray ico;
  {
    QBuffer buffer(&ico);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "ico");
    ASSERT_TRUE(writer.write(big)) << writer.errorString().toStdString();
  }
  icon.assign(ico.constData(), ico.size());
  HostWindow& branded = open({});
  EXPECT_EQ(picture(branded.windowIcon(), 48).pixelColor(24, 24), QColor(Qt::red));
  EXPECT_EQ(picture(trayIcon(branded), 48).pixelColor(24, 24), QColor(Qt::red));

  // An icon that does not read as a picture: the Vantorel icon again.
  icon = "not a picture";
  EXPECT_EQ(picture(open({}).windowIcon(), 32),
            platform::vantorelIcon(32).convertToFormat(QImage::Format_ARGB32));
}

// A script that recurses without end is stopped at the player's limit: the
// message reaches the command log and the trace output, and the movie goes
// on with its next frame.
TEST_F(HostWindowTest, EngineLimitsAreReportedAndTheMoviePlaysOn) {
  const fs::path tracePath = fs::path(logPath).replace_extension(".trace");
  fs::remove(tracePath);
  setenv("VANTOREL_TRACE_FILE", tracePath.c_str(), 1);
  log::reset();
  open({}, R"(
    version 6
    rate 30
    frame
    doaction
      function r
        push 0, "r"
        callFunction
      end
      push 0, "r"
      callFunction
    end
    frame
    doaction
      push "plays on"
      trace
      stop
    end
  )");
  auto traced = [&] {
    std::ifstream in(tracePath);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  QElapsedTimer clock;
  clock.start();
  while (traced().find("plays on") == std::string::npos && clock.elapsed() < 10000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  const std::string message =
      "256 levels of recursion were exceeded in one action list; this is probably an infinite "
      "loop. The rest of the action list was skipped.";
  EXPECT_EQ(traced(), message + "\nplays on\n");
  EXPECT_NE(logText().find("player " + message + "\n"), std::string::npos) << logText();
  unsetenv("VANTOREL_TRACE_FILE");
  log::reset();
  fs::remove(tracePath);
}

TEST(ScreenSaverExit, MovementOfMoreThanFivePixelsEnds) {
  EXPECT_FALSE(movedFarEnough(100, 100, 105, 95));
  EXPECT_TRUE(movedFarEnough(100, 100, 106, 100));
  EXPECT_TRUE(movedFarEnough(100, 100, 100, 94));
  EXPECT_FALSE(movedFarEnough(0, 0, 0, 0));
}

}  // namespace
}  // namespace vantorel
