/*
 * Runs the menu commands against a shown 400 by 300 host window and checks the main bar, context
 * and tray menus, status bars, tray balloons and the flat style. Commands go through the
 * Dispatcher; triggered items show up as label jumps on the fake player, and failures as log
 * lines. MenuState lays out the panel and movie through the host's refit, so the tests compare
 * widget geometry against the bar's height. The last test drives a command from the table without
 * a host to check the not-ready error and the hotkey stripping.
 */
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <functional>

#include "bridge/call.h"
#include "bridge/errors.h"

#include "chrome_fixture.h"
#include "commands/window/menus/menus.h"

namespace vantorel::testing {
namespace {

// The window is shown and refit before any menu exists, so the panel starts filling the full 400
// by 300.
class MenuTest : public ChromeTest {
 protected:
  void SetUp() override {
    ChromeTest::SetUp();
    addMenuCommands(table, menus);
    menus.attach(host);
    host.window()->setWindowTitle("My App");
    host.window()->resize(400, 300);
    host.window()->show();
    host.refit();
  }
  // Each header is an action on the main bar that carries a submenu.
  QMenu* headerMenu(int index) { return menus.mainMenu()->actions().at(index)->menu(); }
  QStringList texts(const QList<QAction*>& actions) {
    QStringList out;
    for (QAction* a : actions) out << a->text();
    return out;
  }

  MenuState menus;
  TestHost host{player, menus};
};

// An item jumps to "/ " plus its caption with the first "&" removed. "&Save" gives "/ Save", and
// "Save && &Quit" gives "/ Save & &Quit", because only that first "&" goes. The @amp@ marker in an
// argument becomes "&".
TEST_F(MenuTest, ItemsJumpToTheirCaptionWithoutTheFirstAmpersand) {
  player.variables = {{"file", "File"}, {"save", "&Save"}, {"both", "Save && &Quit"}};
  run("vantorel.insertmenuheader", "file");
  run("vantorel.insertmenuitem", "file,save");
  run("vantorel.insertmenuitem", R"("File","@amp@Open")");
  run("vantorel.insertmenudivider", "file");
  run("vantorel.insertmenuitem", "file,both");
  ASSERT_EQ(menus.mainMenu()->actions().size(), 1);
  QMenu* menu = headerMenu(0);
  EXPECT_EQ(texts(menu->actions()), QStringList({"&Save", "&Open", "-", "Save && &Quit"}));
  EXPECT_TRUE(menu->actions().at(2)->isSeparator());
  menu->actions().at(0)->trigger();
  menu->actions().at(1)->trigger();
  menu->actions().at(3)->trigger();
  EXPECT_EQ(player.labelJumps, (std::vector<std::string>{"/ Save", "/ Open", "/ Save & &Quit"}));
  // Found without letter case and "&" marks.
  player.variables["lower"] = "file";
  player.variables["item"] = "save";
  run("vantorel.removemenuitem", "lower,item");
  EXPECT_EQ(texts(menu->actions()), QStringList({"&Open", "-", "Save && &Quit"}));
  player.variables["item"] = "save && &QUIT";  // the caption as inserted, other case
  run("vantorel.removemenuitem", "lower,item");
  EXPECT_EQ(texts(menu->actions()), QStringList({"&Open", "-"}));
  EXPECT_FALSE(logHas("messagebox")) << logText();
}

// Lookups ignore case, so "EDIT" finds the first header. Removing "copy" takes the first of the
// two items, and the second one, the same pointer, stays.
TEST_F(MenuTest, FirstMatchWinsAndMissingCaptionsChangeNothing) {
  run("vantorel.insertmenuheader", R"("Edit")");
  run("vantorel.insertmenuheader", R"("edit")");
  run("vantorel.insertmenuitem", R"("EDIT","Copy")");
  run("vantorel.insertmenuitem", R"("EDIT","Copy")");
  QMenu* first = headerMenu(0);
  EXPECT_EQ(first->actions().size(), 2);
  EXPECT_TRUE(headerMenu(1)->actions().isEmpty());
  QAction* second = first->actions().at(1);
  run("vantorel.removemenuitem", R"("edit","copy")");
  ASSERT_EQ(first->actions().size(), 1);
  EXPECT_EQ(first->actions().at(0), second);

  // Each caption that cannot be found is logged with a message and changes nothing. The tray menu
  // still holds only its exit item.
  struct Case {
    const char* command;
    const char* arguments;
    const char* message;
  } cases[] = {
      {"vantorel.insertmenuitem", R"("View","Zoom")", R"(Menu header "View" not found)"},
      {"vantorel.insertmenudivider", R"("View")", R"(Menu header "View" not found)"},
      {"vantorel.removemenuheader", R"("View")", R"(Menu header "View" not found)"},
      {"vantorel.removemenuitem", R"("Edit","Paste")",
       R"(Menu item "Paste" not found under "Edit")"},
      {"vantorel.removecontextmenuitem", R"("Paste")", R"(Context menu item "Paste" not found)"},
      {"vantorel.trayremovemenuitem", R"("Paste")", R"(Tray menu item "Paste" not found)"},
  };
  for (const Case& c : cases) {
    run(c.command, c.arguments);
    EXPECT_TRUE(logHas(c.message)) << c.command << "\n" << logText();
  }
  EXPECT_EQ(menus.mainMenu()->actions().size(), 2);
  EXPECT_EQ(first->actions().size(), 1);
  EXPECT_TRUE(menus.contextMenu()->actions().isEmpty());
  EXPECT_EQ(menus.tray().menu()->actions().size(), 1);
}

// A removed header's menu is deleted later, so the QPointer turns null only after deferred deletes
// run. An empty bar is hidden, and the panel then fills the whole window.
TEST_F(MenuTest, RemovingAHeaderTakesItsItemsAndAnEmptyBarGoes) {
  run("vantorel.insertmenuheader", R"("File")");
  run("vantorel.insertmenuitem", R"("File","Quit")");
  QPointer<QMenu> menu = headerMenu(0);
  EXPECT_FALSE(menus.mainMenu()->isHidden());
  run("vantorel.removemenuheader", R"("file")");
  EXPECT_TRUE(menus.mainMenu()->actions().isEmpty());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(menu.isNull());
  EXPECT_TRUE(menus.mainMenu()->isHidden());
  EXPECT_EQ(host.panel()->geometry(), QRect(0, 0, host.window()->width(), host.window()->height()));
}

// The first header grows the window by the bar's height, so the panel keeps 400 by 300. No later
// header grows it again, not even after the bar was emptied.
TEST_F(MenuTest, FirstHeaderGrowsTheWindowSoThePanelKeepsItsSize) {
  ASSERT_EQ(host.panel()->size(), QSize(400, 300));
  run("vantorel.insertmenuheader", R"("File")");
  const int bar = menus.mainMenu()->height();
  ASSERT_GT(bar, 0);
  EXPECT_EQ(host.window()->size(), QSize(400, 300 + bar));
  EXPECT_EQ(host.panel()->geometry(), QRect(0, bar, 400, 300));
  EXPECT_EQ(menus.mainMenu()->geometry().top(), 0);
  // Only the first header ever grows the window.
  run("vantorel.insertmenuheader", R"("Help")");
  run("vantorel.removemenuheader", R"("File")");
  run("vantorel.removemenuheader", R"("Help")");
  run("vantorel.insertmenuheader", R"("Again")");
  EXPECT_EQ(host.window()->size(), QSize(400, 300 + bar));
  EXPECT_EQ(host.panel()->size(), QSize(400, 300));
}

// Setting status text before any bar exists logs an error. The first bar grows the window by its
// height and sits under the movie at y=300. A second bar leaves the window as it is and shrinks
// the movie instead. Text always goes to the newest bar, so the first keeps "Ready".
TEST_F(MenuTest, StatusBars) {
  run("vantorel.statusbartext", R"("too early")");
  EXPECT_TRUE(logHas("There is no status bar")) << logText();
  EXPECT_EQ(menus.statusBars().count(), 0);

  run("vantorel.statusbar");
  QStatusBar* first = menus.statusBars().newest();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->parentWidget(), host.panel());
  const int height = first->height();
  ASSERT_GT(height, 0);
  // The window grows once so that the movie keeps its size.
  EXPECT_EQ(host.window()->size(), QSize(400, 300 + height));
  EXPECT_EQ(host.movie()->geometry(), QRect(0, 0, 400, 300));
  EXPECT_EQ(first->geometry(), QRect(0, 300, 400, height));
  run("vantorel.statusbartext", R"("Ready")");
  EXPECT_EQ(menus.statusBars().text(), "Ready");

  run("vantorel.statusbar");
  EXPECT_EQ(host.window()->size(), QSize(400, 300 + height));
  EXPECT_EQ(host.movie()->height(), 300 - menus.statusBars().newest()->height());
  run("vantorel.statusbartext", R"("Second")");
  EXPECT_EQ(menus.statusBars().text(), "Second");
  EXPECT_EQ(first->findChild<QLabel*>("SimpleText")->text(), "Ready");
}

// The mark is set only by inserting a real item; a divider alone does not set it. Popping up the
// menu without the mark shows nothing. Disabling clears the mark, and removing an item does not
// set it back.
TEST_F(MenuTest, ContextMenuBuiltMark) {
  EXPECT_FALSE(menus.contextMenuBuilt());
  run("vantorel.insertcontextmenudivider");
  EXPECT_FALSE(menus.contextMenuBuilt());
  menus.popupContextMenu(QPoint(10, 10));
  EXPECT_FALSE(menus.contextMenu()->isVisible());
  run("vantorel.insertcontextmenuitem", R"("Play")");
  EXPECT_TRUE(menus.contextMenuBuilt());
  run("vantorel.disablecontextmenu");
  EXPECT_FALSE(menus.contextMenuBuilt());
  run("vantorel.removecontextmenuitem", R"("play")");
  EXPECT_FALSE(menus.contextMenuBuilt());
  run("vantorel.insertcontextmenuitem", R"("Stop")");
  EXPECT_TRUE(menus.contextMenuBuilt());
  EXPECT_EQ(texts(menus.contextMenu()->actions()), QStringList({"-", "Stop"}));
  menus.popupContextMenu(QPoint(10, 10));
  EXPECT_TRUE(menus.contextMenu()->isVisible());
  menus.contextMenu()->actions().at(1)->trigger();
  EXPECT_EQ(player.labelJumps, std::vector<std::string>{"/ Stop"});
  menus.contextMenu()->hide();
}

// The exit item reads "Exit " plus the application title, not the window caption, and triggering
// it asks the host to close. Tray removal ignores case, so "exit my app" finds the exit item.
TEST_F(MenuTest, TrayMenuAndItsExitItem) {
  QAction* exit = menus.tray().exitItem();
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->objectName(), "Exit1");
  EXPECT_EQ(exit->text(), "Exit ");  // the window had no title when the menu was made
  menus.tray().setApplicationTitle("My App");
  EXPECT_EQ(exit->text(), "Exit My App");
  host.window()->setWindowTitle("Renamed");  // the caption, not the application title
  EXPECT_EQ(exit->text(), "Exit My App");
  EXPECT_EQ(menus.tray().icon()->contextMenu(), menus.tray().menu());
  exit->trigger();
  EXPECT_EQ(host.closes, 1);

  run("vantorel.trayinsertmenudivider");
  run("vantorel.trayinsertmenuitem", R"("@amp@Show")");
  QMenu* menu = menus.tray().menu();
  EXPECT_EQ(texts(menu->actions()), QStringList({"Exit My App", "-", "&Show"}));
  menu->actions().at(2)->trigger();
  EXPECT_EQ(player.labelJumps, std::vector<std::string>{"/ Show"});
  run("vantorel.trayremovemenuitem", R"("exit my app")");
  EXPECT_EQ(texts(menu->actions()), QStringList({"-", "&Show"}));
  EXPECT_FALSE(logHas("messagebox")) << logText();
}

// A caption of exactly "-" makes a separator in every menu, and triggering one jumps nowhere. It
// can still be found and removed by "-", while "--" stays an ordinary item.
TEST_F(MenuTest, ItemsCaptionedWithAHyphenAreSeparators) {
  run("vantorel.insertmenuheader", R"("File")");
  const struct {
    const char* command;
    const char* arguments;
    std::function<QMenu*()> menu;
  } cases[] = {
      {"vantorel.insertmenuitem", R"("File","-")", [&] { return headerMenu(0); }},
      {"vantorel.insertcontextmenuitem", R"("-")", [&] { return menus.contextMenu(); }},
      {"vantorel.trayinsertmenuitem", R"("-")", [&] { return menus.tray().menu(); }},
  };
  for (const auto& c : cases) {
    run(c.command, c.arguments);
    QAction* item = c.menu()->actions().back();
    EXPECT_TRUE(item->isSeparator()) << c.command;
    item->trigger();
    // Found by its caption like any item.
    EXPECT_EQ(item->text(), "-") << c.command;
  }
  EXPECT_TRUE(player.labelJumps.empty());
  run("vantorel.insertmenuitem", R"("File","--")");  // only "-" itself
  EXPECT_FALSE(headerMenu(0)->actions().back()->isSeparator());
  run("vantorel.removecontextmenuitem", R"("-")");
  EXPECT_TRUE(menus.contextMenu()->actions().isEmpty());
  EXPECT_FALSE(logHas("messagebox")) << logText();
}

// Only the four lower-case icon words show a balloon, with the time-out given in seconds, so "5"
// becomes 5000 ms. Any other word leaves the last balloon as it was. The click label is stored in
// every case.
TEST_F(MenuTest, BalloonIconWordsAndClickLabel) {
  player.variables = {{"t", "Title"}, {"x", "Text"}, {"s", "5"}, {"bad", "1.5"}};
  struct Case {
    const char* icon;
    bool shown;
  } cases[] = {{"none", true},  {"info", true},  {"warning", true},
               {"error", true}, {"Info", false}, {"question", false}};
  int n = 0;
  for (const Case& c : cases) {
    player.variables["i"] = c.icon;
    const std::string label = "label" + std::to_string(++n);
    player.variables["l"] = label;
    // before is a copy, so it keeps the old balloon even after the command replaces it.
    const auto before = menus.tray().lastBalloon();
    run("vantorel.trayiconballoon", "t,x,i,s,l");
    // The click label is stored whatever the icon word.
    EXPECT_EQ(menus.tray().balloonLabel().label(), label);
    const auto& after = menus.tray().lastBalloon();
    if (c.shown) {
      ASSERT_TRUE(after.has_value()) << c.icon;
      EXPECT_EQ(after->icon, c.icon);
      EXPECT_EQ(after->title, "Title");
      EXPECT_EQ(after->timeoutMs, 5000);
    } else {
      EXPECT_EQ(after.has_value(), before.has_value()) << c.icon;
      if (before) {
        EXPECT_EQ(after->icon, before->icon) << c.icon;
      }
    }
  }
  // A time-out that is not a decimal integer stores nothing.
  player.variables["l"] = "never";
  // The time-out is checked before anything is stored, so the label stays "label6", from the sixth
  // case.
  run("vantorel.trayiconballoon", "t,x,i,bad,l");
  EXPECT_TRUE(logHas("'1.5' is not a valid integer value")) << logText();
  EXPECT_EQ(menus.tray().balloonLabel().label(), "label6");

  emit menus.tray().icon()->messageClicked();
  EXPECT_EQ(player.labelJumps, std::vector<std::string>{"/ label6"});
}

// The test is skipped where a tray exists. Minimise-to-tray can be turned on without one, but the
// window is not hidden. Option words must be exactly "true" or "false", so "False" changes
// nothing.
TEST_F(MenuTest, WithoutASystemTrayMinimisingStaysNormal) {
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "this desktop has a tray";
  run("vantorel.showtrayicon");
  EXPECT_TRUE(logHas("no system tray")) << logText();
  EXPECT_FALSE(menus.tray().onTray());
  run("vantorel.minimizetotray", R"("true")");
  EXPECT_TRUE(menus.tray().minimizeToTray());
  host.window()->showMinimized();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  // No icon to bring it back from: the window is not hidden away.
  EXPECT_FALSE(menus.tray().hiddenToTray());
  EXPECT_FALSE(host.window()->isHidden());
  run("vantorel.minimizetotray", R"("False")");  // not an option word: unchanged
  EXPECT_TRUE(menus.tray().minimizeToTray());
  run("vantorel.minimizetotray", R"("false")");
  EXPECT_FALSE(menus.tray().minimizeToTray());
}

// "maybe" turns the flat style on with its gradient, and "false" keeps it on while dropping the
// gradient. The same style sheet then goes to the main, context and tray menus. The XPMenu1 object
// shows the state as properties.
TEST_F(MenuTest, FlatMenuStyle) {
  run("vantorel.insertmenuheader", R"("File")");
  EXPECT_TRUE(menus.mainMenu()->styleSheet().isEmpty());
  run("vantorel.xpmenu", R"("maybe")");  // on, gradient as designed
  EXPECT_TRUE(menus.flatStyleActive());
  EXPECT_TRUE(menus.flatStyleGradient());
  const QString gradient = menus.mainMenu()->styleSheet();
  EXPECT_TRUE(gradient.contains("#c4c3ac"));
  run("vantorel.xpmenu", R"("false")");
  EXPECT_FALSE(menus.flatStyleGradient());
  const QString flat = menus.mainMenu()->styleSheet();
  EXPECT_FALSE(flat.isEmpty());
  EXPECT_NE(flat, gradient);
  EXPECT_EQ(menus.contextMenu()->styleSheet(), flat);
  EXPECT_EQ(menus.tray().menu()->styleSheet(), flat);
  QObject* xp = host.window()->findChild<QObject*>("XPMenu1");
  ASSERT_NE(xp, nullptr);
  EXPECT_TRUE(xp->property("active").toBool());
  EXPECT_FALSE(xp->property("gradient").toBool());
}

// Calling the handler straight from the table, with no Dispatcher, lets the CommandError be caught
// here. Without attach, it reports that the window is not ready. stripHotkeys removes single "&"
// marks and turns "&&" into "&".
TEST(MenuStateAlone, CommandsFailUntilAttachedAndCaptionsStripHotkeys) {
  application();
  FakePlayer player;
  BridgeState bridge;
  CommandTable table;
  MenuState menus;
  addMenuCommands(table, menus);
  std::string error;
  Call call(player, bridge, "vantorel.insertmenuheader", R"("File")");
  try {
    table.find("vantorel.insertmenuheader")->handler(call);
  } catch (const CommandError& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "The host window is not ready for menus yet");
  EXPECT_EQ(stripHotkeys("&File"), "File");
  EXPECT_EQ(stripHotkeys("Save && &Quit"), "Save & Quit");
  EXPECT_EQ(stripHotkeys("&"), "");
}

}  // namespace
}  // namespace vantorel::testing
