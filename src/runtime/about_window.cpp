#include "runtime/about_window.h"

#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <filesystem>
#include <fstream>

#include "bridge/convert.h"
#include "platform/desktop/app_icon.h"
#include "platform/resources/resource_archive.h"
#include "runtime/movie_file.h"

namespace vantorel {
namespace {

constexpr const char* kCredits =
    "Made with Vantorel,\n"
    "the desktop runtime for Flash movies.\n"
    "Thanks for watching.";

// Extracts a resource to a temporary file, hands its path to `use`, and
// deletes the file whatever happens. A missing resource changes nothing.
template <typename Use>
void throughTemporaryFile(const resources::ResourceArchive& archive, const char* name,
                          const std::string& extension, Use use) {
  const std::string folder = temporaryFolder();
  const std::string path = folder + chooseTemporaryName(folder, extension);
  try {
    const std::string data = archive.require("RT_RCDATA", name);
    writeWholeFile(path, data);
    use(path);
  } catch (const std::exception&) {
    // The designed content stays.
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

std::string chooseTemporaryName(const std::string& folder, const std::string& extension) {
  const std::string swf = chooseMovieFileName(folder);
  return swf.substr(0, swf.size() - 4) + extension;
}

QImage designedAboutPicture() {
  QImage image(300, 210, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 300, 210);
  gradient.setColorAt(0, QColor(0x1d, 0x3b, 0x6e));
  gradient.setColorAt(1, QColor(0x05, 0x0a, 0x18));
  painter.fillRect(image.rect(), gradient);
  painter.setPen(QColor(0xf0, 0xf4, 0xff));
  QFont font = painter.font();
  font.setPixelSize(34);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(image.rect(), Qt::AlignCenter, "Vantorel");
  return image;
}

AboutWindow::AboutWindow(std::shared_ptr<const resources::ResourceArchive> resources)
    : resources_(std::move(resources)) {
  setObjectName("TForm2");
  setWindowTitle("About");
  setWindowIcon(platform::programIcon(resources_ ? *resources_ : resources::ResourceArchive()));
  // A dialog frame of its own and no taskbar button.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(315, 290);

  auto* panel = new QWidget(this);
  panel->setObjectName("Panel1");
  panel->setGeometry(8, 10, 300, 210);
  panel->setAutoFillBackground(true);
  QPalette black = panel->palette();
  black.setColor(QPalette::Window, Qt::black);
  panel->setPalette(black);
  image_ = new QLabel(panel);
  image_->setObjectName("Image321");
  image_->setGeometry(0, 0, 300, 210);
  image_->setScaledContents(true);

  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("Memo1");
  memo_->setGeometry(8, 232, 225, 49);
  memo_->setReadOnly(true);
  memo_->setFrameStyle(QFrame::NoFrame);
  memo_->setPlainText(kCredits);
  QPalette face = memo_->palette();
  face.setColor(QPalette::Base, face.color(QPalette::Button));
  memo_->setPalette(face);

  closeButton_ = new QPushButton("Close", this);
  closeButton_->setObjectName("Button1");
  closeButton_->setGeometry(243, 259, 66, 25);
  connect(closeButton_, &QPushButton::clicked, qApp, &QCoreApplication::quit);

  picture_ = designedAboutPicture();
  if (resources_) {
    loadPackagedPicture();
    loadPackagedCredits();
  }
  image_->setPixmap(QPixmap::fromImage(picture_));
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void AboutWindow::loadPackagedPicture() {
  throughTemporaryFile(*resources_, "ABOUT_BMP", ".bmp", [this](const std::string& path) {
    QImage packaged;
    if (packaged.load(QString::fromStdString(path))) picture_ = packaged;
  });
}

void AboutWindow::loadPackagedCredits() {
  throughTemporaryFile(*resources_, "ABOUT_TXT", ".txt", [this](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    memo_->setPlainText(QString::fromStdString(ansiText(text)));
  });
}

QString AboutWindow::credits() const { return memo_->toPlainText(); }

}  // namespace vantorel
