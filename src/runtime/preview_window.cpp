#include "runtime/preview_window.h"

#include <QApplication>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "bridge/convert.h"
#include "bridge/errors.h"
#include "bridge/dispatcher.h"
#include "bridge/log.h"
#include "platform/desktop/x11_windows.h"
#include "platform/resources/resource_archive.h"
#include "player/widget/player_widget.h"
#include "runtime/movie_file.h"

namespace vantorel {
namespace {

uint64_t decimalId(const std::string& text) {
  try {
    const int64_t id = strictInteger(text);
    if (id < 0) throw std::runtime_error("'" + text + "' is not a valid window id");
    return static_cast<uint64_t>(id);
  } catch (const CommandError& e) {
    throw std::runtime_error(e.what());
  }
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

uint64_t previewParent(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return 0;
  const std::string first = upper(arguments[0]);
  if (first.rfind("/C", 0) == 0) {
    std::string rest = arguments[0];
    const size_t marker = upper(rest).find("/C:");
    if (marker != std::string::npos) rest.erase(marker, 3);
    return decimalId(rest);
  }
  if (first.rfind("/P", 0) == 0) return decimalId(arguments.size() > 1 ? arguments[1] : "");
  return 0;
}

PreviewWindow::PreviewWindow(std::shared_ptr<const resources::ResourceArchive> resources,
                             std::vector<std::string> arguments)
    : resources_(std::move(resources)), arguments_(std::move(arguments)) {
  setObjectName("TForm3");
  setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
  resize(0, 0);
  move(0, 0);
  player_ = new player::PlayerWidget(nullptr);
  player_->setObjectName("ShockwaveFlash1");
  player_->resize(152, 112);
  player_->setTraceHandler([](const std::string& text) { log::trace(text); });
  watch_.setInterval(250);
  connect(&watch_, &QTimer::timeout, this, [this] { watchParent(); });
}

PreviewWindow::~PreviewWindow() { delete player_; }

void PreviewWindow::start() {
  std::string movie;
  try {
    parent_ = previewParent(arguments_);
    // The player becomes a child of the other program's window and fills it.
    const auto size = platform::foreignWindowSize(parent_);
    if (!size) throw std::runtime_error("There is no window " + std::to_string(parent_) + " to preview in");
    foreign_ = QWindow::fromWinId(static_cast<WId>(parent_));
    player_->winId();
    player_->windowHandle()->setParent(foreign_);
    player_->setGeometry(0, 0, size->width, size->height);
    player_->show();
    watch_.start();

    const std::string folder = temporaryFolder();
    movie = folder + chooseMovieFileName(folder);
    const std::string data = resources_->require("RT_RCDATA", "ABOUT_SWF");
    writeWholeFile(movie, data);
    player_->setMovie(movie);
  } catch (const std::exception& e) {
    reportApplicationError(e.what());
  }
  if (!movie.empty()) {
    std::error_code ec;
    std::filesystem::remove(movie, ec);
  }
}

void PreviewWindow::watchParent() {
  // The settings dialog closed its preview area: the preview ends.
  if (!platform::foreignWindowSize(parent_)) {
    watch_.stop();
    if (log::commandsEnabled()) log::command("preview parent gone");
    close();
    // Its window went with the other program's: the application ends here.
    QCoreApplication::exit(0);
  }
}

}  // namespace vantorel
