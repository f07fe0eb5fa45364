#pragma once
// The tray icon "CoolTrayIcon1" with its menu "PopupMenu1" (holding the exit
// item "Exit1"), balloons, and minimising to the tray.
//
// Where the desktop has no system tray (QSystemTrayIcon::isSystemTrayAvailable()
// is false) the icon and its balloons cannot appear: showing them is written
// to the command log, the balloon's click label is still stored, and
// minimising to the tray minimises normally so that the window can always
// be brought back.

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <optional>
#include <string>

#include "bridge/callbacks.h"

namespace vantorel {

class ChromeHost;

class TrayIcon {
 public:
  TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon();

  void attach(ChromeHost& host);

  QSystemTrayIcon* icon() const { return icon_; }
  QMenu* menu() const { return menu_; }
  QAction* exitItem() const { return exit_; }
  // The exit item is captioned "Exit " and the application title, which the
  // settings record gives at start; later caption changes leave it alone.
  void setApplicationTitle(const std::string& title);

  // Shows the icon with the window's icon ("vantorel.showtrayicon", settings "SIT1").
  void show();
  void hide();
  // The desktop has a system tray and the icon is on it.
  bool onTray() const;

  struct Balloon {
    std::string title;
    std::string text;
    std::string icon;  // "none", "info", "warning", "error"
    int timeoutMs = 0;
  };
  // For the icon words "none", "info", "warning" and "error": shows the
  // balloon and returns true. Any other word shows nothing.
  bool showBalloon(const std::string& title, const std::string& text, const std::string& icon,
                   int64_t seconds);
  // The balloon last asked for (whether or not a tray could show it).
  const std::optional<Balloon>& lastBalloon() const { return lastBalloon_; }
  CallbackLabel& balloonLabel() { return balloonLabel_; }

  void setMinimizeToTray(bool on) { minimizeToTray_ = on; }
  bool minimizeToTray() const { return minimizeToTray_; }
  bool hiddenToTray() const { return hiddenToTray_; }

 private:
  void windowMinimized();
  void restoreFromTray();

  ChromeHost* host_ = nullptr;
  QPointer<QSystemTrayIcon> icon_;
  QPointer<QMenu> menu_;
  QPointer<QAction> exit_;
  QPointer<QTimer> balloonTimer_;
  QPointer<QObject> watcher_;
  CallbackLabel balloonLabel_;
  std::optional<Balloon> lastBalloon_;
  bool minimizeToTray_ = false;
  bool hiddenToTray_ = false;
};

}  // namespace vantorel
