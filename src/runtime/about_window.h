#pragma once
// The about window: the screen saver's configuration request shows it. A
// picture, three lines of credits and a Close button that ends the program.

#include <QWidget>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vantorel {

namespace resources {
class ResourceArchive;
}

class AboutWindow : public QWidget {
  Q_OBJECT

 public:
  explicit AboutWindow(std::shared_ptr<const resources::ResourceArchive> resources);

  QImage picture() const { return picture_; }
  QString credits() const;
  QPushButton* closeButton() const { return closeButton_; }

 private:
  void loadPackagedPicture();
  void loadPackagedCredits();

  std::shared_ptr<const resources::ResourceArchive> resources_;
  QImage picture_;
  QLabel* image_ = nullptr;          // "Image321"
  QPlainTextEdit* memo_ = nullptr;   // "Memo1"
  QPushButton* closeButton_ = nullptr;  // "Button1"
};

// The designed about picture, 300 x 210.
QImage designedAboutPicture();

// "rf.<ext>", "rf1.<ext>", ...: the first name whose ".swf" form is free in
// `folder`, as the movie file's name is chosen.
std::string chooseTemporaryName(const std::string& folder, const std::string& extension);

}  // namespace vantorel
