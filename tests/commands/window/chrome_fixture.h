/*
 * Provides test scaffolding for the window commands: one process-wide QApplication, a TestHost
 * with a real window, panel and movie widget, and the ChromeTest fixture. Each SetUp uses
 * environment variables to send command logging to a per-process temporary file, turns on
 * unattended answering and clears any leftover answer overrides. It then builds a fresh Dispatcher
 * over the fixture's player, bridge and command table. Derived fixtures register their own
 * commands after ChromeTest::SetUp, drive them through run, and check results with logText and
 * logHas.
 */
#pragma once
// A real host window with a panel and a movie area, commands run through a
// real Dispatcher, message boxes and dialogs answered unattended into a log
// file the tests read.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bridge/bridge_state.h"
#include "bridge/command_table.h"
#include "bridge/dispatcher.h"
#include "bridge/log.h"
#include "commands/window/chrome_host.h"
#include "commands/window/menus/menus.h"
#include "support/fake_player.h"

namespace vantorel::testing {

// The function-local statics are created on the first call only. argc and argv are static because
// QApplication keeps referring to them for its whole life.
inline QApplication& application() {
  static int argc = 1;
  static char name[] = "vantorel-window-test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: tearing Qt down among the static destructors crashes.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// refit lays out the panel and movie from MenuState's computed areas, so menu bars and status bars
// change their geometry. Requests to close or hide the taskbar button are only counted, for tests
// to check.
class TestHost : public ChromeHost {
 public:
  // The panel and movie are parented into window_, so Qt deletes them together with the window.
  TestHost(Player& player, MenuState& menus) : player_(player), menus_(menus) {
    window_.setObjectName("TForm1");
    panel_ = new QWidget(&window_);
    panel_->setObjectName("Panel2");
    movie_ = new QWidget(panel_);
    movie_->setObjectName("ShockwaveFlash1");
  }
  QWidget* window() override { return &window_; }
  QWidget* panel() override { return panel_; }
  Player& player() override { return player_; }
  void requestClose() override { ++closes; }
  void refit() override {
    panel_->setGeometry(menus_.panelArea(window_.size()));
    movie_->setGeometry(menus_.movieArea(panel_->size()));
  }
  void hideTaskbarButton() override { ++taskbarHides; }

  QWidget* movie() const { return movie_; }
  int closes = 0;
  int taskbarHides = 0;

 private:
  Player& player_;
  MenuState& menus_;
  QWidget window_;
  QWidget* panel_;
  QWidget* movie_;
};

class ChromeTest : public ::testing::Test {
 protected:
  // Widgets of the derived fixtures need the application first.
  ChromeTest() { application(); }
  // `before` sets up what the application needs first (its platform).
  explicit ChromeTest(void (*before)()) {
    before();
    application();
  }
  // The log file is deleted before log::reset, so each test reads only its own lines.
  void SetUp() override {
    logPath = std::filesystem::temp_directory_path() /
              ("vantorel-window-" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(logPath);
    setenv("VANTOREL_UNATTENDED", "1", 1);
    setenv("VANTOREL_LOG", "commands", 1);
    setenv("VANTOREL_LOG_FILE", logPath.c_str(), 1);
    unsetenv("VANTOREL_ANSWER");
    unsetenv("VANTOREL_ANSWER_PATH");
    log::reset();
    dispatcher = std::make_unique<Dispatcher>(table, player, bridge);
    // If the error box is answered Abort, the current test fails instead of the process stopping.
    dispatcher->setAbortHandler([] { FAIL() << "the error box was answered Abort"; });
  }
  void TearDown() override {
    log::reset();
    std::filesystem::remove(logPath);
    unsetenv("VANTOREL_ANSWER");
    unsetenv("VANTOREL_ANSWER_PATH");
  }
  // The whole file is read again on each call, so the result includes everything logged up to that
  // moment.
  std::string logText() const {
    std::ifstream in(logPath);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool logHas(const std::string& text) const { return logText().find(text) != std::string::npos; }
  void run(const std::string& command, const std::string& arguments = "") {
    dispatcher->onFSCommand(command, arguments);
  }

  std::filesystem::path logPath;
  FakePlayer player;
  BridgeState bridge;
  CommandTable table;
  std::unique_ptr<Dispatcher> dispatcher;
};

}  // namespace vantorel::testing
