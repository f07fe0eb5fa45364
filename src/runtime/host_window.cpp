#include "runtime/host_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QScreen>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "bridge/callbacks.h"
#include "bridge/fields.h"
#include "bridge/log.h"
#include "platform/resources/resource_archive.h"
#include "player/widget/player_widget.h"
#include "runtime/movie_file.h"

namespace vantorel {
namespace {

constexpr const char* kResourceType = "RT_RCDATA";

std::string requireResource(const resources::ResourceArchive& archive, const std::string& name) {
  return archive.require(kResourceType, name);
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) throw std::runtime_error("Cannot create file " + path);
}

QColor windowColour(uint32_t bgr) {
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

// The start-up base: a file URL of the current folder, ending with "/".
std::string folderBase(const std::string& folder) {
  return "file://" + folder + (folder.size() > 1 || folder.empty() ? "/" : "");
}

}  // namespace

HostWindow::HostWindow(const resources::ResourceArchive& resources, RunMode mode)
    : resources_(resources), mode_(mode) {
  setObjectName("TForm1");
  panel_ = new QWidget(this);
  panel_->setObjectName("Panel2");
  panel_->setAutoFillBackground(true);
  player_ = new player::PlayerWidget(panel_);
  addAllCommands(table_, *this, families_);
  dispatcher_ = std::make_unique<Dispatcher>(table_, *player_, bridge_);
  player_->setFSCommandHandler(
      [this](const std::string& command, const std::string& args) {
        dispatcher_->onFSCommand(command, args);
      });
  player_->setTraceHandler([](const std::string& text) { log::trace(text); });
}

HostWindow::~HostWindow() = default;

Player& HostWindow::player() { return *player_; }

std::vector<std::string> HostWindow::readSettingsRecord() {
  // Written out, read, and deleted again at every reading.
  const std::string path = temporaryFolder() + "ruv2uda.ini";
  writeFile(path, requireResource(resources_, "INIRES"));
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return splitRecordLines(text);
}

std::string HostWindow::extractMovie() {
  const std::string folder = temporaryFolder();
  const std::string data = requireResource(resources_, "FLASHRES");
  const std::string path = folder + chooseMovieFileName(folder);
  writeFile(path, data);
  return path;
}

void HostWindow::create() {
  std::string failure;
  try {
    moviePath_ = extractMovie();
    const FrameSize frame = readFrameSize(moviePath_);
    settings_ = SettingsState{};
    exit_.exitHandler.clear();
    const AppliedSettings applied = applySettingsRecord(readSettingsRecord(), frame);
    settings_ = applied.state;
    applyWindowSettings(applied);
    if (applied.error) throw std::runtime_error(*applied.error);

    try {
      player_->setMovie(moviePath_);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    exportStartupVariables();
    player_->setBase(folderBase(QDir::currentPath().toStdString()));
  } catch (const std::exception& e) {
    if (failure.empty()) failure = e.what();
  }
  if (!moviePath_.empty()) {
    std::error_code ec;
    std::filesystem::remove(moviePath_, ec);
  }
  if (!failure.empty()) reportApplicationError(failure);
}

void HostWindow::applyWindowSettings(const AppliedSettings& applied) {
  const WindowSettings& w = applied.window;
  const PlayerSettings& p = applied.player;
  Qt::WindowFlags flags = Qt::Window;
  if (w.border) {
    switch (*w.border) {
      case BorderStyle::Single: flags |= Qt::MSWindowsFixedSizeDialogHint; break;
      case BorderStyle::Sizeable: break;
      case BorderStyle::Dialog: flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint; break;
      case BorderStyle::ToolWindow: flags = Qt::Tool | Qt::MSWindowsFixedSizeDialogHint; break;
      case BorderStyle::SizeableToolWindow: flags = Qt::Tool; break;
      case BorderStyle::None: flags |= Qt::FramelessWindowHint; break;
    }
  }
  if (w.stayOnTop.value_or(false)) flags |= Qt::WindowStaysOnTopHint;
  setWindowFlags(flags);
  if (w.caption) {
    setWindowTitle(QString::fromStdString(*w.caption));
    QApplication::setApplicationName(QString::fromStdString(*w.caption));
  }
  if (w.clientSize && w.clientSize->width > 0 && w.clientSize->height > 0)
    resize(w.clientSize->width, w.clientSize->height);
  if (w.outerSize && w.outerSize->width > 0 && w.outerSize->height > 0) {
    const QRect frame = frameGeometry(), inner = geometry();
    resize(std::max(1, w.outerSize->width - (frame.width() - inner.width())),
           std::max(1, w.outerSize->height - (frame.height() - inner.height())));
  }
  if (settings_.offScreenStart) move(x() - 3000, y());
  if (w.centreOnScreen.has_value() && !settings_.customPosition) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect area = screen->availableGeometry();
      move(area.center() - rect().center());
    }
  }
  if (w.panelColour) {
    QPalette palette = panel_->palette();
    palette.setColor(QPalette::Window, windowColour(*w.panelColour));
    panel_->setPalette(palette);
  }
  if (settings_.transparency) setWindowOpacity(0.0);

  if (p.wmode) player_->setWMode(*p.wmode);
  if (p.quality) player_->setQuality2(*p.quality);
  if (p.menu) player_->setMenu(*p.menu);
  if (p.base) player_->setBase(*p.base);
  if (p.scaleMode) player_->setScaleMode(*p.scaleMode);
  if (p.bgColor) player_->setBGColor(*p.bgColor);
  if (p.loop) player_->setLoop(*p.loop);
}

void HostWindow::exportStartupVariables() {
  std::string current = QDir::currentPath().toStdString();
  std::string temp = temporaryFolder();
  if (temp.size() > 1) temp.pop_back();
  const std::vector<std::pair<std::string, std::string>> values = {
      {"vtr_appdir", current},
      {"vtr_temp", temp},
  };
  for (const auto& [name, value] : values) writeVariable(*player_, name, value);
}

void HostWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (settings_.noInput) player_->setEnabled(false);
  fit();
}

void HostWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) activated();
}

void HostWindow::activated() {
  if (settings_.maximiseAtFirstActivation) {
    settings_.maximiseAtFirstActivation = false;
    showMaximized();
  }
  if (settings_.customPosition) move(settings_.customLeft, settings_.customTop);
  fit();
  if (settings_.transparency) setWindowOpacity((settings_.targetOpacity & 0xFF) / 255.0);
}

void HostWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fit();
}

void HostWindow::fit() {
  panel_->setGeometry(rect());
  if (settings_.keepFrameSize && settings_.frame.width > 0) {
    // Division truncating toward zero: a movie larger than the window gets
    // negative offsets.
    const int left = (width() - settings_.frame.width) / 2;
    const int top = (height() - settings_.frame.height) / 2;
    player_->setGeometry(left, top, settings_.frame.width, settings_.frame.height);
  } else {
    player_->setGeometry(panel_->rect());
  }
}

void HostWindow::requestClose() {
  // Closing from inside a movie action: let the action finish first.
  QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

void HostWindow::closeEvent(QCloseEvent* event) {
  bool allowed = true;
  try {
    const CloseRule rule = closeRule(readSettingsRecord());
    if (rule == CloseRule::NoKeyExit && exit_.exitRequested) allowed = false;
    if (rule == CloseRule::OnlyForced) allowed = false;
  } catch (const std::exception& e) {
    reportApplicationError(e.what());
  }
  exit_.exitRequested = false;
  if (!exit_.exitHandler.empty()) {
    allowed = false;
    jumpToLabel(*player_, exit_.exitHandler);
  }
  if (exit_.forcedExit) {
    showMinimized();
    allowed = true;
  }
  if (log::commandsEnabled()) log::command(std::string("close ") + (allowed ? "allowed" : "refused"));
  if (allowed) {
    event->accept();
    QApplication::quit();
  } else {
    event->ignore();
  }
}

}  // namespace vantorel
