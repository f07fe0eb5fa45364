// The host window under a real window manager (Openbox on a private Xvfb):
// the commands that take the window's frame away and give it back, checked
// against the place and size the X server reports.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "bridge/dispatcher.h"
#include "platform/resources/resource_archive.h"
#include "player/widget/player_widget.h"
#include "runtime/host_window.h"
#include "support/window_manager.h"
#include "swfasm/assembler.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::WindowManagerSession;

WindowManagerSession* theSession = nullptr;

// One session for the whole run, set up before the application connects to it.
WindowManagerSession& session() {
  if (!theSession) {
    theSession = new WindowManagerSession;
    if (!theSession->display().empty()) {
      setenv("DISPLAY", theSession->display().c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
  }
  return *theSession;
}

// The server stops after the last test; the application, never destroyed,
// makes no X calls after that.
class SessionEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete theSession;
    theSession = nullptr;
  }
};
const auto* const kSessionEnvironment = ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

std::string describe(const WindowManagerSession::Placement& p) {
  std::ostringstream out;
  out << "outer " << p.outer.width << "x" << p.outer.height << " at " << p.outer.x << ","
      << p.outer.y << ", client " << p.clientWidth << "x" << p.clientHeight
      << (p.decorated ? ", decorated" : ", undecorated");
  return out.str();
}

class UnderAWindowManager : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session();
    static int argc = 1;
    static char name[] = "window_manager_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  void SetUp() override {
    if (session().display().empty()) {
      // scripts/setup installs the window manager; CI must have it.
      for (const char* name : {"VANTOREL_CI", "CI"}) {
        const char* v = std::getenv(name);
        if (v && *v && std::string(v) != "0" && std::string(v) != "false")
          FAIL() << session().why();
      }
      GTEST_SKIP() << session().why();
    }
    dir = fs::temp_directory_path() / ("vantorel-wm-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    setenv("TMPDIR", dir.c_str(), 1);
    setenv("VANTOREL_UNATTENDED", "1", 1);
    resources::ArchiveWriter writer;
    const auto movie = swfasm::assemble("version 6\nsize 200 150\nframe\ndoaction\n  stop\nend\n");
    writer.add("RT_RCDATA", "FLASHRES", std::string(movie.begin(), movie.end()));
    std::string settings;
    for (int n = 0; n < 34; ++n)
      settings += std::string(n == 1                                              ? "BT2"
                              : n == 2                                            ? "WM test"
                              : n == 4                                            ? "FLA"
                              : n == 8 || n == 9 || n == 16 || n == 18 || n == 20 ? "0"
                                                                                  : "") +
                  "\r\n";
    writer.add("RT_RCDATA", "INIRES", settings);
    window = std::make_unique<HostWindow>(
        std::make_shared<resources::ResourceArchive>(
            resources::ResourceArchive::fromBytes("bin" + writer.build(3))),
        RunMode::Application, std::vector<std::string>{});
    window->create();
    window->show();
    dispatcher = std::make_unique<Dispatcher>(window->commands(), window->playerWidget(), bridge);
  }
  void TearDown() override {
    dispatcher.reset();
    window.reset();
    unsetenv("TMPDIR");
    fs::remove_all(dir);
  }

  void run(const std::string& command, const std::string& args) {
    dispatcher->onFSCommand(command, args);
  }
  WindowManagerSession::Placement placement() { return session().placement(window->winId()); }
  // The window manager answers in its own time: waits (a few seconds at
  // most) until the server reports what is expected, and the window knows
  // its frame as the server reports it.
  template <typename F>
  bool settles(F expected) {
    QElapsedTimer timer;
    timer.start();
    auto agreed = [&] {
      const WindowManagerSession::Placement p = placement();
      const QRect frame = window->frameGeometry();
      return expected(p) && QRect(p.outer.x, p.outer.y, p.outer.width, p.outer.height) == frame &&
             window->geometry().size() == QSize(p.clientWidth, p.clientHeight);
    };
    while (!agreed()) {
      if (timer.elapsed() > 3000) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }
  std::string now() {
    const QRect f = window->frameGeometry();
    std::ostringstream out;
    out << describe(placement()) << "; the window has " << f.width() << "x" << f.height() << " at "
        << f.x() << "," << f.y();
    return out.str();
  }

  fs::path dir;
  std::unique_ptr<HostWindow> window;
  BridgeState bridge;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(UnderAWindowManager, HideCaptionCyclesGiveTheWindowBackAsItWas) {
  using P = WindowManagerSession::Placement;
  const WindowManagerSession::Rect home{100, 100, 400, 300};
  // As a movie's first frames would, once the window manager has framed it.
  ASSERT_TRUE(settles([&](const P& p) { return p.decorated; })) << now();
  run("vantorel.position", R"("100","100")");
  run("vantorel.size", R"("400","300")");
  ASSERT_TRUE(settles([&](const P& p) { return p.decorated && p.outer == home; })) << now();
  const P framed = placement();
  for (int cycle = 1; cycle <= 3; ++cycle) {
    run("vantorel.hidecaption", R"("true")");
    // The frame goes; the client takes the whole outer rectangle.
    EXPECT_TRUE(settles([&](const P& p) { return !p.decorated && p.outer == home; }))
        << "cycle " << cycle << ": " << now();
    run("vantorel.hidecaption", R"("false")");
    EXPECT_TRUE(settles([&](const P& p) { return p.decorated && p.outer == home; }))
        << "cycle " << cycle << ": " << now();
    EXPECT_EQ(placement().clientHeight, framed.clientHeight) << "cycle " << cycle;
  }
  run("vantorel.getsize", "w,h");
  run("vantorel.getposition", "l,t");
  auto& player = window->playerWidget();
  EXPECT_EQ(player.getVariable("w") + "x" + player.getVariable("h") + " at " +
                player.getVariable("l") + "," + player.getVariable("t"),
            "400x300 at 100,100");
}

}  // namespace
}  // namespace vantorel
