#pragma once
// Status bars in single-text mode at the bottom of the panel. Every
// "vantorel.statusbar" adds one more; text goes to the newest.

#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QStatusBar>
#include <string>
#include <vector>

class QWidget;

namespace vantorel {

class StatusBars {
 public:
  StatusBars() = default;
  StatusBars(const StatusBars&) = delete;
  StatusBars& operator=(const StatusBars&) = delete;
  ~StatusBars();

  // A new bar on `panel`, visible, made the newest.
  QStatusBar* create(QWidget* panel);
  // The newest bar that still exists, or null.
  QStatusBar* newest() const;
  // Throws CommandError when no status bar exists yet.
  void setText(const std::string& text);
  std::string text() const;  // of the newest; empty when there is none
  int count() const;

  // Stacks the bars at the bottom of a panel of this size (the first one
  // lowest) and returns what is left above them.
  QRect place(const QSize& panel);

 private:
  struct Bar {
    QPointer<QStatusBar> bar;
    QPointer<QLabel> label;
  };
  std::vector<Bar> bars_;
};

}  // namespace vantorel
