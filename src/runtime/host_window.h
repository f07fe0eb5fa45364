#pragma once
// The host window: plays the movie, serves its commands, and decides when
// it may close.

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "bridge/bridge_state.h"
#include "bridge/command_table.h"
#include "bridge/dispatcher.h"
#include "commands/window/window_host.h"
#include "runtime/command_set.h"
#include "runtime/run_mode.h"
#include "runtime/settings_record.h"

namespace vantorel {

namespace player {
class PlayerWidget;
}
namespace resources {
class ResourceArchive;
}

class HostWindow : public QWidget, public WindowHost {
  Q_OBJECT

 public:
  HostWindow(const resources::ResourceArchive& resources, RunMode mode);
  ~HostWindow() override;

  // Creation: the movie and the settings record come out of the resources,
  // the settings are applied, the movie loads, the start-up variables are
  // written. Failures are reported and leave the window as far as it got.
  void create();

  ExitState& exitState() override { return exit_; }
  void requestClose() override;

  Player& player();
  const SettingsState& settings() const { return settings_; }
  const CommandTable& commands() const { return table_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  std::vector<std::string> readSettingsRecord();
  std::string extractMovie();
  void applyWindowSettings(const AppliedSettings& applied);
  void exportStartupVariables();
  void fit();
  void activated();

  const resources::ResourceArchive& resources_;
  RunMode mode_;
  BridgeState bridge_;
  ExitState exit_;
  SettingsState settings_;
  FamilyStates families_;
  CommandTable table_;
  QWidget* panel_ = nullptr;  // "Panel2": shows where the movie does not cover
  player::PlayerWidget* player_ = nullptr;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::string moviePath_;
  bool closing_ = false;
};




}  // namespace vantorel
