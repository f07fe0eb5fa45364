/*
 * Keeps a list of status bars on the panel, each with one stretching plain-text label, and treats
 * the last bar still alive as the newest for text. Bars that Qt has deleted stay in the list as
 * null entries, and every lookup skips them.
 */
#include "commands/window/menus/status_bar.h"

#include <QLabel>
#include <QStatusBar>
#include <algorithm>

#include "bridge/errors.h"

namespace vantorel {

StatusBars::~StatusBars() {
  // Only bars still alive are deleted, and each label goes with its bar as its child.
  for (Bar& b : bars_) delete b.bar.data();
}

QStatusBar* StatusBars::create(QWidget* panel) {
  auto* bar = new QStatusBar(panel);
  // The number counts every entry so far, deleted ones too, so the first bar is StatusBar1.
  bar->setObjectName(QStringLiteral("StatusBar%1").arg(bars_.size() + 1));
  bar->setSizeGripEnabled(false);
  // A label rather than showMessage(): menu status tips would wipe a message.
  auto* label = new QLabel(bar);
  label->setObjectName(QStringLiteral("SimpleText"));
  label->setTextFormat(Qt::PlainText);
  bar->addWidget(label, 1);
  bars_.push_back({bar, label});
  bar->show();
  bar->raise();
  return bar;
}

QStatusBar* StatusBars::newest() const {
  for (auto it = bars_.rbegin(); it != bars_.rend(); ++it)
    if (it->bar) return it->bar;
  return nullptr;
}

void StatusBars::setText(const std::string& text) {
  for (auto it = bars_.rbegin(); it != bars_.rend(); ++it) {
    if (it->bar && it->label) {
      it->label->setText(QString::fromStdString(text));
      return;
    }
  }
  throw CommandError("There is no status bar: \"vantorel.statusbar\" creates one first");
}

std::string StatusBars::text() const {
  for (auto it = bars_.rbegin(); it != bars_.rend(); ++it)
    if (it->bar && it->label) return it->label->text().toStdString();
  return {};
}

int StatusBars::count() const {
  return static_cast<int>(
      std::count_if(bars_.begin(), bars_.end(), [](const Bar& b) { return !b.bar.isNull(); }));
}

// Example: a 400-high panel with bars 20 and 22 high puts the first at 380 and the second at 358,
// and returns 0, 0, width by 358. Hidden or deleted bars take no room.
QRect StatusBars::place(const QSize& panel) {
  int bottom = panel.height();
  for (Bar& b : bars_) {
    if (!b.bar || b.bar->isHidden()) continue;
    const int height = b.bar->sizeHint().height();
    bottom = std::max(0, bottom - height);
    b.bar->setGeometry(0, bottom, panel.width(), height);
  }
  return QRect(0, 0, panel.width(), bottom);
}

}  // namespace vantorel
