// Files dropped on the real host window, as the drop commands set it up:
// drag and drop events go through the window as the window system sends them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWindow>
#include <cstdlib>
#include <filesystem>

#include "bridge/dispatcher.h"
#include "bridge/log.h"
#include "platform/resources/resource_archive.h"
#include "player/widget/player_widget.h"
#include "runtime/host_window.h"
#include "swfasm/assembler.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

class DropOnHostWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // These are static because QApplication keeps references to argc and argv, which must outlive
    // it.
    static int argc = 1;
    static char name[] = "control_drop_test";
    static char* argv[] = {name, nullptr};
    // One application is made for the whole process and never deleted; later suites reuse it.
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    // The process id keeps folders of test processes running at once apart.
    dir = fs::temp_directory_path() / ("vantorel-drop-" + std::to_string(::getpid()));
    // Clears anything a previous run with the same process id left behind.
    fs::remove_all(dir);
    fs::create_directories(dir / "tmp");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    setenv("VANTOREL_UNATTENDED", "1", 1);
    log::reset();
    resources::ArchiveWriter writer;
    const auto movie = swfasm::assemble(
        "version 6\nsize 100 80\nbackground #FFFFFF\nframe\ndoaction\n  stop\nend\n");
    writer.add("RT_RCDATA", "FLASHRES", std::string(movie.begin(), movie.end()));
    std::string settings;
    // Builds 34 CRLF-ended lines: indices 8, 9, 16, 18 and 20 hold "0" and the rest are empty, so
    // n = 8 adds "0\r\n" and n = 0 adds "\r\n".
    for (int n = 0; n < 34; ++n)
      settings +=
          std::string(n == 8 || n == 9 || n == 16 || n == 18 || n == 20 ? "0" : "") + "\r\n";
    writer.add("RT_RCDATA", "INIRES", settings);
    window = std::make_unique<HostWindow>(
        std::make_shared<resources::ResourceArchive>(
            resources::ResourceArchive::fromBytes("bin" + writer.build(3))),
        RunMode::Application, std::vector<std::string>{});
    window->create();
    window->show();
    // Lets the show take effect before the dispatcher is built on the window's parts.
    QApplication::processEvents();
    dispatcher = std::make_unique<Dispatcher>(window->commands(), window->playerWidget(), bridge);
  }
  void TearDown() override {
    // The dispatcher was built from the window's commands and player widget, so it goes before the
    // window.
    dispatcher.reset();
    window.reset();
    unsetenv("TMPDIR");
    fs::remove_all(dir);
  }

  void run(const std::string& command, const std::string& args) {
    dispatcher->onFSCommand(command, args);
    // Events are processed so the command's effects have landed before the test checks them.
    QApplication::processEvents();
  }
  std::string var(const std::string& name) {
    try {
      return window->playerWidget().getVariable(name);
    } catch (const std::exception&) {
      // "(none)" stands for a variable the player could not give.
      return "(none)";
    }
  }
  // Drags the files over the middle of the window and drops them there;
  // whether the window took the drag.
  bool drop(const std::vector<std::string>& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const std::string& p : paths)
      urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
    data.setUrls(urls);
    const QPointF middle(window->width() / 2.0, window->height() / 2.0);
    QWindow* handle = window->windowHandle();
    QDragEnterEvent enter(middle.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &enter);
    // A refused enter means no drop is sent, so false tells the test the window turned the drag
    // away.
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // True only reports the enter was accepted; what the drop did is read from the movie's
    // variables.
    QApplication::sendEvent(handle, &dropped);
    return true;
  }

  fs::path dir;
  std::unique_ptr<HostWindow> window;
  BridgeState bridge;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(DropOnHostWindow, EachModeWritesItsVariableAndStoppingRefusesDrops) {
  const std::vector<std::string> three = {"/tmp/a.txt", "/tmp/b c.txt",
                                          "/tmp/" + std::string(300, 'x')};
  // No drop mode has been set, so the enter is refused.
  EXPECT_FALSE(drop(three));  // no mode yet
  run("vantorel.setdnd", "one");
  ASSERT_TRUE(drop(three));
  // The third path is 300 characters long and still arrives unshortened.
  EXPECT_EQ(var("one"), three[2]);  // the last path stays, whole
  run("vantorel.setdnd_multiple", "all");
  ASSERT_TRUE(drop({"/tmp/a.txt", "/tmp/b c.txt"}));
  // The multiple-drop value starts with "|" and puts one before each path.
  EXPECT_EQ(var("all"), "|/tmp/a.txt|/tmp/b c.txt");
  EXPECT_EQ(var("one"), three[2]);  // single-drop is off
  // Stopping the mode that is off still closes the window to drops.
  run("vantorel.stopdnd", "");
  EXPECT_FALSE(drop({"/tmp/late.txt"}));
  // The refused drop left the variable as it was.
  EXPECT_EQ(var("all"), "|/tmp/a.txt|/tmp/b c.txt");
  run("vantorel.setdnd", "one");
  ASSERT_TRUE(drop({"/tmp/again.txt"}));
  EXPECT_EQ(var("one"), "/tmp/again.txt");
}

}  // namespace
}  // namespace vantorel
