#pragma once
// The file dialogs a movie's FileReference opens, as Qt file dialogs over
// the host's window: one file or several to open, a place to save a
// download.

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <string>
#include <vector>

#include "player/file_chooser.h"

namespace vantorel::player {

class QtFileChooser : public FileChooser {
 public:
  // The dialogs are modal to parent's window (to the application when
  // there is none).
  explicit QtFileChooser(QWidget* parent = nullptr) : parent_(parent) {}
  std::vector<std::string> chooseToOpen(const std::vector<FileFilter>& filters, bool many) override;
  std::string chooseToSave(const std::string& defaultName) override;

 private:
  QPointer<QWidget> parent_;
};

// A movie's type list as Qt name filters, in its order: "Images" with
// "*.jpg;*.png" is "Images (*.jpg *.png)". Empty when every file is
// offered.
QStringList nameFilters(const std::vector<FileFilter>& filters);

}  // namespace vantorel::player
