// The web browser over the movie on a real X server: local pages loaded,
// their title, address and source read, the history followed; favourites
// listed from a folder of odd entries; a page that never finishes loading.

#include "commands/media/browser/browser_commands.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPrinterInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebEngineHistory>
#include <algorithm>
#include <fstream>

#include "bridge/bridge_state.h"
#include "bridge/log.h"
#include "bridge/placement.h"
#include "commands/media/media_test_app.h"
#include "platform/media/web_control.h"
#include "support/command_runner.h"
#include "support/fake_player.h"

namespace vantorel {
namespace {

using media::WebControl;

// Creates the parent folders first. Binary mode writes "\r\n" exactly as given, and an existing
// file is overwritten.
void writeFile(const QString& path, const std::string& text) {
  QDir().mkpath(QFileInfo(path).path());
  std::ofstream(path.toStdString(), std::ios::binary) << text;
}

// Each test gets a fresh temporary folder, a shown 555×374 window standing in for the movie area,
// a BrowserState on that area, and the browser commands registered in table_.
class BrowserCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Favourites are looked for under this folder; the favourite tests build
    // data/vantorel/Favorites inside the temporary folder.
    setenv("XDG_DATA_HOME", (dir_.path() + "/data").toStdString().c_str(), 1);
    setenv("VANTOREL_UNATTENDED", "1", 1);
    setenv("VANTOREL_LOG_FILE", (dir_.path() + "/log").toStdString().c_str(), 1);
    // Cleared so an answer set by AddingAFavouriteAsksFirst cannot carry into another test.
    unsetenv("VANTOREL_ANSWER");
    // Reset after VANTOREL_LOG_FILE changes; AddingAFavouriteAsksFirst reads the log back from
    // dir_/log.
    log::reset();
    writeFile(dir_.path() + "/a.html",
              "<html><head><title>Page A</title></head><body><p>first</p></body></html>");
    writeFile(dir_.path() + "/b.html",
              "<html><head><title>Page B</title></head><body><p>second</p></body></html>");
    // The placement tests depend on this size: 50% by 50% at right, bottom gives 278×187 (half of
    // 555 rounded up) at 277, 187.
    window_.resize(555, 374);
    movieArea_.widget = &window_;
    window_.show();
    state_ = std::make_unique<BrowserState>(&movieArea_);
    addBrowserCommands(table_, *state_);
  }
  void TearDown() override {
    state_->stop();
    unsetenv("VANTOREL_LOG_FILE");
    unsetenv("VANTOREL_ANSWER");
    log::reset();
  }
  // Stores each value in a player variable a1, a2, … and passes their names as the argument list.
  // For example, {"10", "20"} becomes a1=10, a2=20 and "a1,a2". No values gives an empty list.
  // Answers the command's error text, which is empty on success.
  std::string runWith(const std::string& command, const std::vector<std::string>& values) {
    std::string args;
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string name = "a" + std::to_string(i + 1);
      player_.variables[name] = values[i];
      args += (i ? "," : "") + name;
    }
    return testing::runCommand(table_, player_, bridge_, command, args);
  }
  // Erases r first, so a command that writes nothing cannot leave an earlier test's value behind.
  // Answers r, or "error: " followed by the message.
  std::string result(const std::string& command) {
    player_.variables.erase("r");
    const std::string error = testing::runCommand(table_, player_, bridge_, command, "r");
    return error.empty() ? player_.variables["r"] : "error: " + error;
  }
  // Polls until a view exists and has stopped loading; answers false if eventually() gives up.
  bool loaded() {
    return testing::eventually([&] { return state_->current && !state_->current->isBusy(); });
  }
  std::string page(const char* name) { return (dir_.path() + "/" + name).toStdString(); }

  QTemporaryDir dir_;
  QWidget window_;
  MovieArea movieArea_;
  std::unique_ptr<BrowserState> state_;
  CommandTable table_;
  testing::FakePlayer player_;
  BridgeState bridge_;
};

// Every query and navigation command fails with the same message while no browserload has run.
TEST_F(BrowserCommands, CommandsBeforeALoadFail) {
  for (const char* command : {"vantorel.browserisbusy", "vantorel.browsertitle",
                              "vantorel.getbrowserdata", "vantorel.browseraddress"})
    EXPECT_EQ(result(command),
              "error: There is no browser: \"vantorel.browserload\" loads one first")
        << command;
  EXPECT_EQ(runWith("vantorel.browserback", {}),
            "There is no browser: \"vantorel.browserload\" loads one first");
}

TEST_F(BrowserCommands, LocalPagesTitleAddressSourceAndHistory) {
  // The arguments are x, y, width, height and address.
  ASSERT_EQ(runWith("vantorel.browserload", {"10", "20", "300", "200", page("a.html")}), "");
  WebControl* view = state_->current;
  ASSERT_TRUE(view);
  EXPECT_EQ(view->geometry(), QRect(10, 20, 300, 200));
  EXPECT_TRUE(view->registerAsBrowser());
  // Still busy right after the command, because browserload returns before the page finishes.
  EXPECT_EQ(result("vantorel.browserisbusy"), "true");
  ASSERT_TRUE(loaded());
  EXPECT_EQ(result("vantorel.browserisbusy"), "false");
  EXPECT_EQ(result("vantorel.browsertitle"), "Page A");
  EXPECT_EQ(result("vantorel.browseraddress"), "file://" + page("a.html"));
  const std::string source = result("vantorel.getbrowserdata");
  EXPECT_NE(source.find("<title>Page A</title>"), std::string::npos) << source;
  EXPECT_NE(source.find("<p>first</p>"), std::string::npos) << source;
  // getbrowserdata also writes the source to temp.htm in the system temp folder, which must match
  // the answer.
  QFile snapshot(QDir::tempPath() + "/temp.htm");
  ASSERT_TRUE(snapshot.open(QIODevice::ReadOnly));
  EXPECT_EQ(snapshot.readAll().toStdString(), source);

  // A relative Windows-style path, from the current folder.
  const QString before = QDir::currentPath();
  // The relative path is resolved when browsergoto runs, so the folder is restored only after it.
  // The C++ literal gives .\b.html.
  QDir::setCurrent(dir_.path());
  ASSERT_EQ(runWith("vantorel.browsergoto", {".\\b.html"}), "");
  QDir::setCurrent(before);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(result("vantorel.browsertitle"), "Page B");
  EXPECT_NE(result("vantorel.getbrowserdata").find("<p>second</p>"), std::string::npos);

  ASSERT_EQ(runWith("vantorel.browserback", {}), "");
  ASSERT_TRUE(testing::eventually([&] { return view->title() == "Page A" && !view->isBusy(); }));
  EXPECT_EQ(result("vantorel.browseraddress"), "file://" + page("a.html"));
  ASSERT_EQ(runWith("vantorel.browserforward", {}), "");
  ASSERT_TRUE(testing::eventually([&] { return view->title() == "Page B" && !view->isBusy(); }));
  // At the end of the history going forward does nothing.
  EXPECT_EQ(runWith("vantorel.browserforward", {}), "");
  ASSERT_EQ(runWith("vantorel.browserrefresh", {}), "");
  ASSERT_TRUE(loaded());
  EXPECT_EQ(result("vantorel.browsertitle"), "Page B");

  // The guarded navigation swallows a bad address; the one with a target does not.
  EXPECT_EQ(runWith("vantorel.browsergoto", {""}), "");
  EXPECT_EQ(runWith("vantorel.browsergoto_target", {"", "_self"}), "The address '' is not valid");
  ASSERT_EQ(runWith("vantorel.browsergoto_target", {page("a.html"), "_self"}), "");
  ASSERT_TRUE(testing::eventually([&] { return view->title() == "Page A" && !view->isBusy(); }));
}

// A target naming an iframe loads into that frame and leaves the top page as it is. An unknown
// name opens a new top-level view and leaves state_->current unchanged.
TEST_F(BrowserCommands, TargetsNameFramesAndWindows) {
  writeFile(dir_.path() + "/frames.html",
            "<html><head><title>Frames</title></head><body>"
            "<iframe name=\"side\" src=\"a.html\"></iframe></body></html>");
  ASSERT_EQ(runWith("vantorel.browserload", {"0", "0", "300", "200", page("frames.html")}), "");
  ASSERT_TRUE(loaded());
  WebControl* view = state_->current;
  // Into the frame: the page stays, its frame changes.
  ASSERT_EQ(runWith("vantorel.browsergoto_target", {page("b.html"), "side"}), "");
  // runJavaScript answers asynchronously, so the lambda waits for the callback's done flag. The
  // comma in the callback sets both title and done.
  auto frameTitle = [&] {
    QString title;
    bool done = false;
    view->page()->runJavaScript("window.frames['side'].document.title",
                                [&](const QVariant& v) { title = v.toString(), done = true; });
    testing::eventually([&] { return done; });
    return title;
  };
  // Retried because the frame finishes loading some time after the command returns.
  EXPECT_TRUE(testing::eventually([&] { return frameTitle() == "Page B"; }));
  EXPECT_EQ(result("vantorel.browsertitle"), "Frames");
  // A name nothing has: a window of its own.
  ASSERT_EQ(runWith("vantorel.browsergoto_target", {page("a.html"), "elsewhere"}), "");
  WebControl* opened = nullptr;
  ASSERT_TRUE(testing::eventually([&] {
    // The new view is a child of window_ but a window of its own; the test finds it by its title.
    for (auto* w : window_.findChildren<WebControl*>())
      if (w->isWindow() && w->title() == "Page A") opened = w;
    return opened != nullptr;
  }));
  EXPECT_EQ(state_->current, view);
  EXPECT_EQ(result("vantorel.browsertitle"), "Frames");
}

// Each load creates a new view. The _per forms take percentages and letters instead of pixels, so
// 100% centred fills the whole 555×374 area.
TEST_F(BrowserCommands, RepeatedLoadsPlacementAndClose) {
  ASSERT_EQ(runWith("vantorel.browserload", {"0", "0", "50", "50", page("a.html")}), "");
  WebControl* first = state_->current;
  ASSERT_EQ(runWith("vantorel.browserload_per", {"c", "c", "100", "100", page("b.html")}), "");
  WebControl* second = state_->current;
  ASSERT_NE(first, second);
  EXPECT_FALSE(second->registerAsBrowser());
  EXPECT_EQ(second->geometry(), QRect(0, 0, 555, 374));
  ASSERT_EQ(runWith("vantorel.browsersize_per", {"r", "b", "50", "50"}), "");
  // 50% of 555 is 277.5, giving a width of 278 placed flush right at 277; 50% of 374 is 187,
  // placed at the bottom at 187.
  EXPECT_EQ(second->geometry(), QRect(277, 187, 278, 187));
  ASSERT_EQ(runWith("vantorel.browsersize", {"1", "2", "3", "4"}), "");
  EXPECT_EQ(second->geometry(), QRect(1, 2, 3, 4));
  ASSERT_EQ(runWith("vantorel.browserclose", {}), "");
  // browserclose hides only the current view and keeps it as current; the first view stays
  // visible, and browserstop still succeeds afterwards.
  EXPECT_FALSE(second->isVisible());
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(state_->current, second);
  EXPECT_EQ(runWith("vantorel.browserstop", {}), "");
}

TEST_F(BrowserCommands, PrintTakesOnlyTheExactWords) {
  ASSERT_EQ(runWith("vantorel.browserload", {"0", "0", "50", "50", page("a.html")}), "");
  ASSERT_TRUE(loaded());
  // Words other than the exact lowercase "true" and "false" return no error whatever the printer
  // setup.
  EXPECT_EQ(runWith("vantorel.browserprint", {"TRUE"}), "");
  EXPECT_EQ(runWith("vantorel.browserprint", {"yes"}), "");
  // This machine's print system decides what the exact words do.
  const bool printer = !QPrinterInfo::defaultPrinter().isNull();
  // Only the exact words reach the print system, so the expected message depends on whether this
  // machine has a default printer.
  for (const char* word : {"true", "false"})
    EXPECT_EQ(runWith("vantorel.browserprint", {word}),
              printer ? "" : "There is no default printer currently selected")
        << word;
}

TEST_F(BrowserCommands, PageSourceGivesUpOnAPageThatNeverFinishes) {
  // A server that sends half a page and then nothing.
  QTcpServer server;
  // Listening without a port lets the system pick a free one, read back through serverPort().
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  std::vector<QTcpSocket*> clients;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* s = server.nextPendingConnection()) {
      clients.push_back(s);
      // Each request gets headers that promise 100000 bytes but only a short start of a page, so
      // the load never finishes.
      QObject::connect(s, &QTcpSocket::readyRead, [s] {
        s->readAll();
        s->write(
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n"
            "<html><head><title>Slow</title></head><body>");
      });
    }
  });
  // Lowered so the test waits only 2 seconds; the error message names this limit.
  state_->pageSourceLimit = std::chrono::seconds(2);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.serverPort()) + "/";
  ASSERT_EQ(runWith("vantorel.browserload", {"0", "0", "100", "100", url}), "");
  bool movieRanOn = false;
  // Fires during the wait and shows that the event loop kept running while the command blocked.
  QTimer::singleShot(300, [&] { movieRanOn = true; });
  // Set directly rather than through result(), which would erase r; the failed command must leave
  // r untouched.
  player_.variables["r"] = "kept";
  EXPECT_EQ(testing::runCommand(table_, player_, bridge_, "vantorel.getbrowserdata", "r"),
            "The page did not finish loading within 2 seconds");
  EXPECT_TRUE(movieRanOn) << "events stopped while the command waited";
  EXPECT_EQ(player_.variables["r"], "kept");
  EXPECT_EQ(result("vantorel.browserisbusy"), "true");
  // Stops the endless load before the server goes out of scope.
  state_->current->stop();
}

TEST_F(BrowserCommands, FavouritesListedFromAFolderWithOddEntries) {
  const QString folder = dir_.path() + "/data/vantorel/Favorites";
  // A missing folder and an empty folder both answer an empty list, not an error.
  EXPECT_EQ(result("vantorel.browserfavorites"), "");  // no folder yet
  QDir().mkpath(folder);
  EXPECT_EQ(result("vantorel.browserfavorites"), "");  // an empty one
  // The files cover several cases. The extension matches in any case, and only the last .url is
  // cut from the name. Hidden files count. An address outside the [InternetShortcut] section is
  // ignored. Section and key names match loosely, and quotes are stripped. Commas and semicolons
  // stay in names and addresses. An empty file gives a name with no address. A .txt file, a
  // subfolder's file and a folder named folder.url are left out.
  const struct {
    const char* file;
    const char* content;
  } files[] = {
      {"News.URL", "[InternetShortcut]\r\nURL=http://news.example/\r\n"},
      {"a.url.url", "[InternetShortcut]\nURL=http://a.example/\n"},
      {".hidden.url", "[InternetShortcut]\nURL=http://hidden.example/\n"},
      {"noaddress.url", "[InternetShortcut]\nIconIndex=0\n[Other]\nURL=http://wrong.example/\n"},
      {"spaced.url", "[Other]\nURL=x\n [ internetshortcut ] \n  url =  \"http://q.example/\"  \n"},
      {"comma,semi;name.url", "[InternetShortcut]\nURL=http://x.example/?a;b,c\n"},
      {"empty.url", ""},
      {"readme.txt", "[InternetShortcut]\nURL=http://txt.example/\n"},
      {"sub/inner.url", "[InternetShortcut]\nURL=http://inner.example/\n"},
  };
  for (const auto& f : files) writeFile(folder + "/" + f.file, f.content);
  QDir().mkpath(folder + "/folder.url");
  std::vector<std::string> expected = {"News;http://news.example/",
                                       "a.url;http://a.example/",
                                       ".hidden;http://hidden.example/",
                                       "noaddress;",
                                       "spaced;http://q.example/",
                                       "comma,semi;name;http://x.example/?a;b,c",
                                       "empty;"};
  // Each item reads name;address, and items are joined by ",".
  const std::string list = result("vantorel.browserfavorites");
  // The file system's order: any order of the items, joined by ",".
  std::sort(expected.begin(), expected.end());
  bool found = false;
  do {
    std::string joined;
    for (size_t i = 0; i < expected.size(); ++i) joined += (i ? "," : "") + expected[i];
    found = found || joined == list;
  } while (!found && std::next_permutation(expected.begin(), expected.end()));
  EXPECT_TRUE(found) << list;
}

TEST_F(BrowserCommands, AddingAFavouriteAsksFirst) {
  const QString folder = dir_.path() + "/data/vantorel/Favorites";
  // With Cancel as the answer, nothing is written. Without VANTOREL_ANSWER the log records OK, and
  // the file is created. The colon in the name becomes an underscore in the file name, and the
  // file uses CRLF line ends.
  setenv("VANTOREL_ANSWER", "Cancel", 1);
  ASSERT_EQ(runWith("vantorel.browseraddfavorite", {"http://site.example/", "My: Site"}), "");
  EXPECT_FALSE(QFileInfo::exists(folder + "/My_ Site.url"));
  unsetenv("VANTOREL_ANSWER");
  ASSERT_EQ(runWith("vantorel.browseraddfavorite", {"http://site.example/", "My: Site"}), "");
  QFile file(folder + "/My_ Site.url");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), "[InternetShortcut]\r\nURL=http://site.example/\r\n");
  EXPECT_EQ(result("vantorel.browserfavorites"), "My_ Site;http://site.example/");
  std::ifstream log((dir_.path() + "/log").toStdString());
  const std::string text(std::istreambuf_iterator<char>(log), {});
  EXPECT_NE(text.find("addfavorite My: Site http://site.example/ -> Cancel"), std::string::npos);
  EXPECT_NE(text.find("addfavorite My: Site http://site.example/ -> OK"), std::string::npos);
}

}  // namespace
}  // namespace vantorel

// The media test application is created before gtest parses the arguments and lives through every
// test.
int main(int argc, char** argv) {
  vantorel::testing::MediaTestApp app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
