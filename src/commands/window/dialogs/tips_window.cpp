/*
 * A modal dialog with a heading, a label showing one tip, a check box and the Next and Close
 * buttons. setTips stores the list and shows the first tip, and nextTip steps through the list,
 * going back to the start after the last. Close accepts the dialog, and showOnStartup reads the
 * check box that callers preset with setShowOnStartup.
 */
#include "commands/window/dialogs/tips_window.h"

#include <QCheckBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantorel {

TipsWindow::TipsWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("JvTipsOfDay1"));
  setWindowTitle(QStringLiteral("Tips and Tricks"));
  setModal(true);

  heading_ = new QLabel(QStringLiteral("Did you know..."), this);
  QFont big = heading_->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.4);
  heading_->setFont(big);

  tip_ = new QLabel(this);
  tip_->setObjectName(QStringLiteral("TipText"));
  // Plain text, so markup-like characters in a tip are shown as they are.
  tip_->setTextFormat(Qt::PlainText);
  tip_->setWordWrap(true);
  tip_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  tip_->setMinimumSize(320, 120);

  check_ = new QCheckBox(QStringLiteral("&Show Tips on startup"), this);
  check_->setChecked(true);
  next_ = new QPushButton(QStringLiteral("&Next Tip"), this);
  close_ = new QPushButton(QStringLiteral("&Close"), this);
  // As the default button, Close answers Enter.
  close_->setDefault(true);
  connect(next_, &QPushButton::clicked, this, [this] { nextTip(); });
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(check_);
  buttons->addStretch(1);
  buttons->addWidget(next_);
  buttons->addWidget(close_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading_);
  layout->addWidget(tip_, 1);
  layout->addLayout(buttons);
}

void TipsWindow::setTips(const QStringList& tips) {
  tips_ = tips;
  current_ = 0;
  // value(0) gives empty text for an empty list, so no tips shows a blank label.
  tip_->setText(tips_.value(0));
  // With no tip or a single tip there is nothing to step to.
  next_->setEnabled(tips_.size() > 1);
}

QString TipsWindow::shownText() const {
  return tip_->text();
}

void TipsWindow::nextTip() {
  if (tips_.isEmpty()) return;
  // Wraps around: with three tips, stepping from index 2 goes back to 0.
  current_ = (current_ + 1) % tips_.size();
  tip_->setText(tips_.at(current_));
}

bool TipsWindow::showOnStartup() const {
  return check_->isChecked();
}
void TipsWindow::setShowOnStartup(bool on) {
  check_->setChecked(on);
}

}  // namespace vantorel
