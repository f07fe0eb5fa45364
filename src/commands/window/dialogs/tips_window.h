#pragma once
// The tips window "JvTipsOfDay1": one tip at a time, "&Next Tip" steps
// through them, and a "&Show Tips on startup" check box whose state the
// movie gets back.

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QLabel;
class QPushButton;

namespace vantorel {

class TipsWindow : public QDialog {
  Q_OBJECT

 public:
  explicit TipsWindow(QWidget* parent = nullptr);

  void setTips(const QStringList& tips);  // shows the first
  const QStringList& tips() const { return tips_; }
  int currentTip() const { return current_; }
  QString shownText() const;
  void nextTip();

  bool showOnStartup() const;
  void setShowOnStartup(bool on);

  QPushButton* nextButton() const { return next_; }
  QPushButton* closeButton() const { return close_; }
  QCheckBox* checkBox() const { return check_; }

 private:
  QStringList tips_;
  int current_ = 0;
  QLabel* heading_;
  QLabel* tip_;
  QCheckBox* check_;
  QPushButton* next_;
  QPushButton* close_;
};

}  // namespace vantorel
