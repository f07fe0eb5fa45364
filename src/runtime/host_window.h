#pragma once
// The host window: plays the movie, serves its commands, filters its input
// and decides when it may close.

#include <QPoint>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/bridge_state.h"
#include "bridge/command_table.h"
#include "bridge/dispatcher.h"
#include "bridge/family.h"
#include "bridge/movie_events.h"
#include "bridge/placement.h"
#include "commands/window/chrome_host.h"
#include "commands/window/window_host.h"
#include "runtime/fades.h"
#include "runtime/run_mode.h"
#include "runtime/settings_record.h"

class QTimer;

namespace vantorel {
class MenuState;
}

namespace vantorel {

namespace player {
class PlayerWidget;
class QtFileChooser;
}
namespace resources {
class ResourceArchive;
}

class HostWindow : public QWidget, public WindowHost, public ChromeHost {
  Q_OBJECT

 public:
  HostWindow(std::shared_ptr<const resources::ResourceArchive> resources, RunMode mode,
             std::vector<std::string> arguments);
  ~HostWindow() override;

  // Creation: the movie and the settings record come out of the resources,
  // the settings are applied, the movie loads, the start-up variables are
  // written. Failures are reported and leave the window as far as it got.
  void create();

  // WindowHost
  ExitState& exitState() override { return exit_; }
  InputState& inputState() override { return input_; }
  void requestClose() override;
  QWidget* window() override { return this; }
  void setKeepFrameSize(bool keep) override;
  void refit() override;
  void setAlphaBlending(bool on) override;
  void setOpacity(int opacity) override;
  void setColourKeyEnabled(bool on) override;
  void setColourKey(uint32_t bgr) override;

  // ChromeHost
  QWidget* panel() override { return panel_; }
  Player& player() override;
  void hideTaskbarButton() override;

  player::PlayerWidget& playerWidget() { return *player_; }
  const SettingsState& settings() const { return settings_; }
  const CommandTable& commands() const { return table_; }
  MovieEvents& events() { return *events_; }
  FamilySet& families() { return *families_; }
  // Closes the movie's events and stops every family's background work; the
  // close does it, and so does the destructor.
  void stopFamilies();
  int opacity() const { return opacity_; }

  // Popping up the host context menu on a right click, once one is built
  // (the menu commands' context menu unless set otherwise).
  void setContextMenuSource(std::function<bool()> built, std::function<void(QPoint)> popup);
  // Files dropped on the window, as the drop modes of the input state say.
  void dropFiles(const std::vector<std::string>& paths);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  std::vector<std::string> readSettingsRecord();
  std::string extractMovie();
  void applyWindowSettings(const AppliedSettings& applied);
  void exportStartupVariables();
  void fit();
  void activated();
  void showOpacity(int value);
  void applyColourKey();
  bool isScreenSaverRun() const;
  [[noreturn]] void terminateNow();
  MenuState& menus();

  std::shared_ptr<const resources::ResourceArchive> resources_;
  RunMode mode_;
  std::vector<std::string> arguments_;
  BridgeState bridge_;
  ExitState exit_;
  InputState input_;
  SettingsState settings_;
  // Built in this order, torn down the other way: the events close and the
  // families stop their work in closeEvent() or the destructor.
  std::unique_ptr<MovieEvents> events_;
  std::shared_ptr<const resources::ResourceArchive> archiveService_;
  StartArguments argumentsService_;
  WindowTitle titleService_;
  ListenAddress listenService_;
  MovieArea movieAreaService_;
  std::unique_ptr<FamilyContext> context_;
  std::unique_ptr<FamilySet> families_;
  CommandTable table_;
  QWidget* panel_ = nullptr;     // "Panel2": shows where the movie does not cover
  QWidget* dragMark_ = nullptr;  // "Panel1": visible while the window is dragged
  player::PlayerWidget* player_ = nullptr;
  // The movie's file dialogs (FileReference), over this window.
  std::unique_ptr<player::QtFileChooser> fileChooser_;
  std::unique_ptr<Dispatcher> dispatcher_;
  QTimer* focusTimer_ = nullptr;      // "Timer1"
  QTimer* offScreenTimer_ = nullptr;  // "Timer2"
  QTimer* colourKeyTimer_ = nullptr;  // re-shapes the window to the key colour each frame
  std::unique_ptr<QWidget> about_;
  std::string moviePath_;
  QPoint startCursor_;
  bool fadeDone_ = false;
  bool alphaBlending_ = false;
  int opacity_ = 255;
  bool colourKeyEnabled_ = false;
  uint32_t colourKey_ = 0;
  std::function<bool()> contextMenuBuilt_;
  std::function<void(QPoint)> popupContextMenu_;
};

}  // namespace vantorel
