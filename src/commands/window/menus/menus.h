#pragma once
// Menu bar, host context menu, tray menu and icon, status bars and the flat
// menu style. Items built here carry no action of their own: a click sends
// the movie's main timeline to the label named like the item.

#include <QMenu>
#include <QMenuBar>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <string>

#include "bridge/command_table.h"
#include "bridge/family.h"
#include "commands/window/chrome_host.h"
#include "commands/window/menus/status_bar.h"
#include "commands/window/menus/tray.h"

class QAction;

namespace vantorel {

class MenuState : public FamilyState {
 public:
  MenuState() = default;
  MenuState(const MenuState&) = delete;
  MenuState& operator=(const MenuState&) = delete;
  ~MenuState();

  // Creates MainMenu1 (empty, hidden), PopupMenu2, PopupMenu1 with Exit1,
  // CoolTrayIcon1 (hidden) and XPMenu1. Once, after the host window has
  // its panel; the commands fail until then.
  void attach(ChromeHost& host);
  bool attached() const { return host_ != nullptr; }

  // The host's fit calls these two: where Panel2 goes in a window client
  // area of this size (below the menu bar, which is placed here), and where
  // the player goes in Panel2 (above the status bars, placed here).
  QRect panelArea(const QSize& windowClient);
  QRect movieArea(const QSize& panelClient);

  // The input filter's right click ("RC3").
  bool contextMenuBuilt() const { return contextBuilt_; }
  void popupContextMenu(const QPoint& globalPos);

  // Menu bar. Captions are found without letter case and "&" marks; a
  // caption that is not there throws CommandError and changes nothing.
  void insertHeader(const std::string& caption);
  void insertItem(const std::string& header, const std::string& caption);
  void insertDivider(const std::string& header);
  void removeHeader(const std::string& header);
  void removeItem(const std::string& header, const std::string& caption);

  // Host context menu.
  void insertContextItem(const std::string& caption);
  void insertContextDivider();
  void removeContextItem(const std::string& caption);
  void disableContextMenu() { contextBuilt_ = false; }

  // Tray menu.
  void insertTrayItem(const std::string& caption);
  void insertTrayDivider();
  void removeTrayItem(const std::string& caption);

  void addStatusBar();
  // Flat menu style on; gradient drawing as given (unchanged when null).
  void setFlatStyle(const bool* gradient);
  bool flatStyleActive() const { return flatActive_; }
  bool flatStyleGradient() const { return flatGradient_; }

  QMenuBar* mainMenu() const { return mainMenu_; }
  QMenu* contextMenu() const { return contextMenu_; }
  TrayIcon& tray() { return tray_; }
  StatusBars& statusBars() { return statusBars_; }

  // The attached host; throws CommandError before attach().
  ChromeHost& host() const;

 private:
  QMenu& header(const std::string& caption) const;
  QAction* addItem(QMenu& menu, const std::string& caption);
  void updateMenuBar();
  void applyFlatStyle();

  ChromeHost* host_ = nullptr;
  QPointer<QMenuBar> mainMenu_;
  QPointer<QMenu> contextMenu_;
  QPointer<QObject> xpMenu_;
  TrayIcon tray_;
  StatusBars statusBars_;
  bool contextBuilt_ = false;
  bool firstHeaderDone_ = false;
  bool firstStatusBarDone_ = false;
  bool flatActive_ = false;
  bool flatGradient_ = true;  // designed on, drawn only once the style is active
};

// Captions as menus match them: "&" marks dropped ("&&" is a literal "&").
std::string stripHotkeys(const std::string& caption);

void addMenuCommands(CommandTable& table, MenuState& state);
// The family: attaches to the ChromeHost service.
const Family& menusFamily();

}  // namespace vantorel
