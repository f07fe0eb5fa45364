/*
 * Drives the tray icon, its menu with the exit item, balloons and hiding the window to the tray.
 * attach makes each Qt object once, parented to the host window, and connects their signals to
 * lambdas that check host_ before using it. Until attach runs, show, hide and setApplicationTitle
 * do nothing. A minimise seen by the watcher hides the window only when minimising to the tray is
 * on and the icon is on a tray. A click or double click on the icon brings the window back.
 */
#include "commands/window/menus/tray.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <functional>

#include "bridge/fields.h"
#include "bridge/log.h"
#include "commands/window/chrome_host.h"

namespace vantorel {
namespace {

// Notices the host window being minimised.
class MinimizeWatcher : public QObject {
 public:
  // Parented to the window and filtering its events, so it lives exactly as long as the window.
  MinimizeWatcher(QWidget* window, std::function<void()> onMinimized)
      : QObject(window), onMinimized_(std::move(onMinimized)) {
    setObjectName(QStringLiteral("MinimizeWatcher"));
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange) {
      auto* window = static_cast<QWidget*>(watched);
      if (window->windowState() & Qt::WindowMinimized) onMinimized_();
    }
    // Returning false lets the state change reach the window as usual.
    return false;
  }

 private:
  std::function<void()> onMinimized_;
};

QString exitCaption(const QString& title) {
  return QStringLiteral("Exit ") + title;
}

}  // namespace

// Each pointer is null once Qt has deleted the object along with the window, and deleting null
// does nothing, so nothing is deleted twice.
TrayIcon::~TrayIcon() {
  delete watcher_.data();
  delete balloonTimer_.data();
  delete icon_.data();
  delete menu_.data();
}

void TrayIcon::attach(ChromeHost& host) {
  host_ = &host;
  QWidget* window = host.window();

  menu_ = new QMenu(window);
  menu_->setObjectName(QStringLiteral("PopupMenu1"));
  exit_ = menu_->addAction(exitCaption(window->windowTitle()));
  exit_->setObjectName(QStringLiteral("Exit1"));
  // With the menu as context object, the connection ends when the menu goes.
  QObject::connect(exit_, &QAction::triggered, menu_, [this] {
    if (host_) host_->requestClose();
  });

  icon_ = new QSystemTrayIcon(window);
  icon_->setObjectName(QStringLiteral("CoolTrayIcon1"));
  icon_->setContextMenu(menu_);
  QObject::connect(icon_, &QSystemTrayIcon::messageClicked, icon_, [this] {
    if (balloonTimer_) balloonTimer_->stop();
    if (host_) balloonLabel_.jump(host_->player());
  });
  // Plain clicks and double clicks restore the window; the context-menu click is left to the menu.
  QObject::connect(
      icon_, &QSystemTrayIcon::activated, icon_, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
          restoreFromTray();
      });

  // Single shot: each balloon restarts it, and clicking the balloon stops it before it fires.
  balloonTimer_ = new QTimer(window);
  balloonTimer_->setObjectName(QStringLiteral("BalloonTimeout"));
  balloonTimer_->setSingleShot(true);
  QObject::connect(balloonTimer_, &QTimer::timeout, balloonTimer_, [this] {
    if (host_) host_->hideTaskbarButton();
  });

  watcher_ = new MinimizeWatcher(window, [this] { windowMinimized(); });
}

void TrayIcon::setApplicationTitle(const std::string& title) {
  if (exit_) exit_->setText(exitCaption(QString::fromStdString(title)));
}

void TrayIcon::show() {
  // Before attach there is nothing to show. The picture falls back from the window's icon to the
  // application's, then to a standard style icon.
  if (!icon_ || !host_) return;
  QIcon image = host_->window()->windowIcon();
  if (image.isNull()) image = QApplication::windowIcon();
  // Qt refuses to put an icon without a picture on the tray.
  if (image.isNull()) image = host_->window()->style()->standardIcon(QStyle::SP_ComputerIcon);
  icon_->setIcon(image);
  icon_->show();
  // The icon is shown even without a tray; the log line records that it cannot appear.
  if (!QSystemTrayIcon::isSystemTrayAvailable())
    log::always("trayicon: this desktop has no system tray; the tray icon cannot be shown");
}

void TrayIcon::hide() {
  if (icon_) icon_->hide();
}

bool TrayIcon::onTray() const {
  return icon_ && icon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayIcon::showBalloon(const std::string& title, const std::string& text,
                           const std::string& icon, int64_t seconds) {
  QSystemTrayIcon::MessageIcon kind;
  // An unknown icon word returns false before anything is stored or shown.
  if (icon == "none") {
    kind = QSystemTrayIcon::NoIcon;
  } else if (icon == "info") {
    kind = QSystemTrayIcon::Information;
  } else if (icon == "warning") {
    kind = QSystemTrayIcon::Warning;
  } else if (icon == "error") {
    kind = QSystemTrayIcon::Critical;
  } else {
    return false;
  }
  // Example: 5 seconds give 5000 ms and -3 give 0, and a huge value stops at 2147483 seconds, so
  // the product still fits an int.
  const int64_t ms = std::clamp<int64_t>(seconds, 0, INT_MAX / 1000) * 1000;
  // Stored before the tray check, so a balloon that cannot be shown is still recorded.
  lastBalloon_ = Balloon{title, text, icon, static_cast<int>(ms)};
  if (!onTray()) {
    log::always("trayicon balloon [" + icon + "] " + oneLine(title) + ": " + oneLine(text) +
                " -> not shown (no tray icon on a system tray)");
    return true;
  }
  icon_->showMessage(QString::fromStdString(title), QString::fromStdString(text), kind,
                     static_cast<int>(ms));
  // Qt reports no balloon time-out; our own timer stands in for it.
  if (balloonTimer_ && ms > 0) balloonTimer_->start(static_cast<int>(ms));
  return true;
}

void TrayIcon::windowMinimized() {
  // Hiding a window with no tray icon to bring it back would lose it.
  if (!minimizeToTray_ || !onTray() || !host_) return;
  hiddenToTray_ = true;
  QWidget* window = host_->window();
  // The hide is queued to run after the current state-change event rather than inside it.
  QTimer::singleShot(0, window, [window] { window->hide(); });
}

void TrayIcon::restoreFromTray() {
  // Only a window this class hid is shown again, and the flag is cleared first.
  if (!hiddenToTray_ || !host_) return;
  hiddenToTray_ = false;
  QWidget* window = host_->window();
  window->showNormal();
  window->activateWindow();
}

}  // namespace vantorel
