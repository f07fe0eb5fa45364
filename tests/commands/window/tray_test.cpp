// The tray icon on a real X server (a private Xvfb) with a small XEmbed
// system tray in the test, so that the icon, its balloons and minimising
// to the tray run as they do on a desktop.

#include <QElapsedTimer>
#include <QSystemTrayIcon>

#include "chrome_fixture.h"
#include "commands/window/menus/menus.h"
#include "system_tray.h"

namespace vantorel::testing {
namespace {

struct Desktop {
  Desktop() : tray(server.display()) {
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the XEmbed tray, not a D-Bus one
  }
  PrivateXServer server;
  SystemTray tray;
};

Desktop* theDesktop = nullptr;

Desktop& desktop() {
  if (!theDesktop) theDesktop = new Desktop;
  return *theDesktop;
}

// The X server stops after the last test; the application, never destroyed,
// makes no X calls after that.
class DesktopEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete theDesktop;
    theDesktop = nullptr;
  }
};
const auto* const kDesktopEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

template <typename F>
bool waitFor(F condition, int ms = 3000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class TrayTest : public ChromeTest {
 protected:
  TrayTest() : ChromeTest([] { desktop(); }) {}
  void SetUp() override {
    if (desktop().server.display().empty() || !desktop().tray.running())
      GTEST_SKIP() << "no private X server (Xvfb) could be started";
    ChromeTest::SetUp();
    addMenuCommands(table, menus);
    menus.attach(host);
    host.window()->setWindowTitle("Tray App");
    host.window()->resize(300, 200);
    host.window()->show();
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    run("vantorel.showtrayicon");
    ASSERT_TRUE(waitFor([&] { return desktop().tray.docked() > docked; }));
  }
  void TearDown() override {
    docked = desktop().tray.docked();
    ChromeTest::TearDown();
  }

  static inline int docked = 0;
  MenuState menus;
  TestHost host{player, menus};
};

TEST_F(TrayTest, BalloonShowsTimesOutAndClickJumps) {
  EXPECT_TRUE(menus.tray().onTray());
  EXPECT_FALSE(logHas("no system tray")) << logText();
  player.variables = {{"t", "Hello"}, {"x", "World"}, {"i", "warning"}, {"s", "1"}, {"l", "news"}};
  run("vantorel.trayiconballoon", "t,x,i,s,l");
  ASSERT_TRUE(menus.tray().lastBalloon().has_value());
  EXPECT_FALSE(logHas("not shown")) << logText();
  // Qt tells no time-out; ours takes the button off the taskbar.
  EXPECT_TRUE(waitFor([&] { return host.taskbarHides == 1; }, 4000));

  run("vantorel.trayiconballoon", "t,x,i,s,l");
  emit menus.tray().icon()->messageClicked();
  EXPECT_EQ(player.labelJumps, std::vector<std::string>{"/ news"});
  // A clicked balloon does not time out any more.
  QElapsedTimer wait;
  wait.start();
  while (wait.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(host.taskbarHides, 1);
}

TEST_F(TrayTest, MinimisingHidesToTheTrayAndAClickBringsItBack) {
  run("vantorel.minimizetotray", R"("true")");
  host.window()->showMinimized();
  ASSERT_TRUE(waitFor([&] { return host.window()->isHidden(); }));
  EXPECT_TRUE(menus.tray().hiddenToTray());
  emit menus.tray().icon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(host.window()->isHidden());
  EXPECT_FALSE(menus.tray().hiddenToTray());

  run("vantorel.minimizetotray", R"("false")");
  host.window()->showNormal();
  host.window()->showMinimized();
  QCoreApplication::processEvents();
  EXPECT_FALSE(host.window()->isHidden());
  EXPECT_FALSE(menus.tray().hiddenToTray());
}

}  // namespace
}  // namespace vantorel::testing
