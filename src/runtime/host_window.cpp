#include "runtime/host_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QMimeData>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "bridge/callbacks.h"
#include "bridge/convert.h"
#include "bridge/fields.h"
#include "bridge/log.h"
#include "bridge/message_box.h"
#include "commands/window/menus/menus.h"
#include "commands/window/window_commands.h"
#include "platform/desktop/app_icon.h"
#include "platform/desktop/taskbar.h"
#include "platform/files/shell_folders.h"
#include "platform/registry/registry_store.h"
#include "platform/system/system_info.h"
#include "platform/resources/resource_archive.h"
#include "player/widget/file_dialogs.h"
#include "player/widget/player_widget.h"
#include "runtime/about_window.h"
#include "runtime/families.h"
#include "runtime/movie_file.h"

namespace vantorel {
namespace {

constexpr const char* kResourceType = "RT_RCDATA";

QColor windowColour(uint32_t bgr) {
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

// Lets pending events run for about one screen refresh between fade steps.
void fadePause() {
  QElapsedTimer timer;
  timer.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  } while (timer.elapsed() < 10);
}

}  // namespace

HostWindow::HostWindow(std::shared_ptr<const resources::ResourceArchive> resources, RunMode mode,
                       std::vector<std::string> arguments)
    : resources_(std::move(resources)), mode_(mode), arguments_(std::move(arguments)) {
  setObjectName("TForm1");
  // The icon the program carries: the author's, or the Vantorel icon.
  setWindowIcon(platform::programIcon(resources_ ? *resources_ : resources::ResourceArchive()));
  // Drops are taken only while a drop mode is on (see dragEnterEvent).
  setAcceptDrops(true);
  panel_ = new QWidget(this);
  panel_->setObjectName("Panel2");
  panel_->setAutoFillBackground(true);
  dragMark_ = new QWidget(this);
  dragMark_->setObjectName("Panel1");
  dragMark_->hide();
  player_ = new player::PlayerWidget(panel_);
  fileChooser_ = std::make_unique<player::QtFileChooser>(this);
  player_->engine().setFileChooser(fileChooser_.get());
  events_ = std::make_unique<MovieEvents>(*player_);
  archiveService_ = resources_;
  argumentsService_.list = arguments_;
  titleService_.read = [this] { return windowTitle().toStdString(); };
  if (resources_)
    if (auto listen = resources_->find(resources::kRcData, resources::kListenRes))
      listenService_.address = *listen;
  context_ = std::make_unique<FamilyContext>(events_.get());
  context_->provide<WindowHost>(*this);
  context_->provide<ChromeHost>(*this);
  context_->provide(archiveService_);
  context_->provide(argumentsService_);
  context_->provide(titleService_);
  context_->provide(listenService_);
  movieAreaService_.widget = player_;
  context_->provide(movieAreaService_);
  families_ = std::make_unique<FamilySet>(allFamilies(), *context_);
  families_->addRows(table_);
  families_->attach();
  setContextMenuSource([this] { return menus().contextMenuBuilt(); },
                       [this](QPoint at) { menus().popupContextMenu(at); });
  // The package may name the families its movie can use; nothing the movie
  // does changes that list.
  if (resources_) {
    if (const auto allowed = resources_->find(resources::kRcData, resources::kAllowRes)) {
      std::set<std::string> names;
      std::istringstream lines(*allowed);
      for (std::string name; std::getline(lines, name);)
        if (!name.empty()) names.insert(name);
      bridge_.allowedFamilies = std::move(names);
    }
  }
  dispatcher_ = std::make_unique<Dispatcher>(table_, *player_, bridge_);
  player_->setFSCommandHandler([this](const std::string& command, const std::string& args) {
    dispatcher_->onFSCommand(command, args);
  });
  player_->setTraceHandler([](const std::string& text) { log::trace(text); });
  // The player's own messages (a script ended at a limit, a failed load)
  // go where the movie's author looks.
  player_->setLogHandler([](const std::string& message) {
    log::command("player " + oneLine(message));
    log::trace(message);
  });

  focusTimer_ = new QTimer(this);
  focusTimer_->setObjectName("Timer1");
  focusTimer_->setInterval(1);
  connect(focusTimer_, &QTimer::timeout, this, [this] {
    // A window without a border gets no focus from the window manager on
    // its own: take it once.
    if (windowFlags() & Qt::FramelessWindowHint) {
      activateWindow();
      raise();
      focusTimer_->stop();
    }
  });
  offScreenTimer_ = new QTimer(this);
  offScreenTimer_->setObjectName("Timer2");
  offScreenTimer_->setInterval(100);
  connect(offScreenTimer_, &QTimer::timeout, this, [this] {
    offScreenTimer_->stop();
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
      if (s == Qt::ApplicationActive && settings_.offScreenStart) {
        move(x() + 3000, y());
        settings_.offScreenStart = false;
      }
    });
  });
  colourKeyTimer_ = new QTimer(this);
  connect(colourKeyTimer_, &QTimer::timeout, this, [this] { applyColourKey(); });
  qApp->installEventFilter(this);
  // Boxes of the error trap and of the commands sit over this window.
  setMessageBoxOwner(this);
}

HostWindow::~HostWindow() {
  if (qApp) qApp->removeEventFilter(this);
  player_->engine().setFileChooser(nullptr);
  stopFamilies();
}

void HostWindow::stopFamilies() {
  if (events_) events_->close();
  if (families_) families_->stop();
}

MenuState& HostWindow::menus() { return families_->state<MenuState>("menus"); }

Player& HostWindow::player() { return *player_; }

void HostWindow::setContextMenuSource(std::function<bool()> built,
                                      std::function<void(QPoint)> popup) {
  contextMenuBuilt_ = std::move(built);
  popupContextMenu_ = std::move(popup);
}


std::vector<std::string> HostWindow::readSettingsRecord() {
  // Written out, read, and deleted again at every reading.
  const std::string record = resources_->require(kResourceType, "INIRES");
  const std::string path = temporaryFolder() + "ruv2uda.ini";
  // Something else holding the name (a file or a link) is left alone; the
  // record is read as it is.
  if (nameTaken(path)) return splitRecordLines(record);
  writeWholeFile(path, record);
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::error_code ec;
  std::filesystem::remove(path, ec);
  // Authoring tools on Windows write the record in their 8-bit code page.
  return splitRecordLines(ansiText(text));
}

std::string HostWindow::extractMovie() {
  const std::string folder = temporaryFolder();
  const std::string data = resources_->require(kResourceType, "FLASHRES");
  const std::string path = folder + chooseMovieFileName(folder);
  writeWholeFile(path, data);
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
    input_.leftDrag = settings_.leftDrag;
    input_.rightDrag = settings_.rightDrag;
    input_.contextMenuOnRightClick = settings_.contextMenuOnRightClick;
    applyWindowSettings(applied);
    if (applied.error) throw std::runtime_error(*applied.error);

    try {
      player_->setMovie(moviePath_);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    exportStartupVariables();
    player_->setBase(folderBaseUrl(QDir::currentPath().toStdString()));
  } catch (const std::exception& e) {
    if (failure.empty()) failure = e.what();
  }
  if (!moviePath_.empty()) {
    std::error_code ec;
    std::filesystem::remove(moviePath_, ec);
  }
  focusTimer_->start();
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
    menus().tray().setApplicationTitle(*w.caption);
  }
  if (w.clientSize && w.clientSize->width > 0 && w.clientSize->height > 0)
    resize(w.clientSize->width, w.clientSize->height);
  if (w.outerSize && w.outerSize->width > 0 && w.outerSize->height > 0) {
    const QRect frame = frameGeometry(), inner = geometry();
    resize(std::max(1, w.outerSize->width - (frame.width() - inner.width())),
           std::max(1, w.outerSize->height - (frame.height() - inner.height())));
  }
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = w.centreOnScreen.value_or(false) ? screen->geometry()
                                                       : screen->availableGeometry();
    move(area.center() - rect().center());
  }
  if (settings_.offScreenStart) {
    move(x() - 3000, y());
    offScreenTimer_->start();
  }
  if (w.panelColour) {
    QPalette palette = panel_->palette();
    palette.setColor(QPalette::Window, windowColour(*w.panelColour));
    panel_->setPalette(palette);
  }
  if (w.trayIcon.value_or(false)) menus().tray().show();
  if (w.removeTaskbarButton.value_or(false)) hideTaskbarButton();
  if (w.transparentBackground) setColourKeyEnabled(true);
  if (w.colourKey) setColourKey(*w.colourKey);
  if (settings_.transparency) {
    alphaBlending_ = true;
    showOpacity(0);
  }

  if (p.wmode) player_->setWMode(*p.wmode);
  if (p.quality) player_->setQuality2(*p.quality);
  if (p.menu) player_->setMenu(*p.menu);
  if (p.base) player_->setBase(*p.base);
  if (p.scaleMode) player_->setScaleMode(*p.scaleMode);
  if (p.bgColor) player_->setBGColor(*p.bgColor);
  if (p.loop) player_->setLoop(*p.loop);
}

void HostWindow::exportStartupVariables() {
  using files::ShellFolder;
  // The registry store is asked only when it exists: reading must not
  // create one.
  std::unique_ptr<RegistryStore> store;
  std::error_code ec;
  if (std::filesystem::exists(RegistryStore::defaultPath(), ec)) {
    try {
      store = std::make_unique<RegistryStore>(RegistryStore::defaultPath());
    } catch (const std::exception&) {
      store.reset();
    }
  }
  auto folder = [](ShellFolder f) {
    std::string path = files::shellFolderPath(f);
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  };
  std::string temp = temporaryFolder();
  if (temp.size() > 1) temp.pop_back();
  const std::vector<std::pair<std::string, std::string>> values = {
      {"vtr_appdir", QDir::currentPath().toStdString()},
      {"vtr_programfiles", sysinfo::programFilesFolder(store.get())},
      {"vtr_windows", sysinfo::windowsFolder()},
      {"vtr_system", sysinfo::systemFolder()},
      {"vtr_temp", temp},
      {"vtr_desktop", folder(ShellFolder::Desktop)},
      {"vtr_personal", folder(ShellFolder::Personal)},
      {"vtr_favorites", folder(ShellFolder::Favorites)},
      {"vtr_startup", folder(ShellFolder::Startup)},
      {"vtr_recent", folder(ShellFolder::Recent)},
      {"vtr_fonts", folder(ShellFolder::Fonts)},
      {"vtr_history", folder(ShellFolder::History)},
      {"vtr_computername", sysinfo::computerName()},
      {"vtr_computercompany", sysinfo::computerCompany(store.get())},
      {"vtr_computerowner", sysinfo::computerOwner(store.get())},
      {"vtr_winverstring", sysinfo::windowsVersionShort()},
      {"vtr_programs", folder(ShellFolder::Programs)},
      {"vtr_hdserial", sysinfo::hdSerialText(false)},
      {"vtr_language", sysinfo::languageName()},
      {"vtr_winverstring_det", sysinfo::windowsVersionDetailed()},
      {"vtr_servicepack", sysinfo::servicePack()},
  };
  for (const auto& [name, value] : values) writeVariable(*player_, name, value);
}

bool HostWindow::isScreenSaverRun() const {
  if (arguments_.empty()) return false;
  std::string first = arguments_.front();
  for (char& c : first) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return first == "/S";
}

void HostWindow::terminateNow() {
  std::fflush(nullptr);
  std::_Exit(0);
}

void HostWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (settings_.noInput) player_->setEnabled(false);
  startCursor_ = QCursor::pos();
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
  if (settings_.offScreenStart) move(x() - 3000, y());
  for (const std::string& argument : arguments_) {
    if (argument.size() == 2 && argument[0] == '/' && (argument[1] == 'c' || argument[1] == 'C')) {
      hide();
      if (!about_) about_ = std::make_unique<AboutWindow>(resources_);
      about_->show();
      return;
    }
  }
  fit();
  if (settings_.transparency && settings_.fadeIn && !fadeDone_ && settings_.targetOpacity > 1) {
    fadeDone_ = true;
    for (int v : fadeInSteps(settings_.targetOpacity, settings_.fadeInStep)) {
      fadePause();
      showOpacity(v);
    }
  }
  if (settings_.transparency) {
    alphaBlending_ = true;
    showOpacity(settings_.targetOpacity & 0xFF);
  }
}

void HostWindow::showOpacity(int value) {
  opacity_ = value;
  if (log::commandsEnabled()) log::command("opacity " + std::to_string(value));
  setWindowOpacity(alphaBlending_ ? value / 255.0 : 1.0);
}

void HostWindow::setAlphaBlending(bool on) {
  alphaBlending_ = on;
  setWindowOpacity(alphaBlending_ ? opacity_ / 255.0 : 1.0);
}

void HostWindow::setOpacity(int opacity) { showOpacity(opacity); }

void HostWindow::setColourKeyEnabled(bool on) {
  colourKeyEnabled_ = on;
  if (on) {
    const double rate = player_->engine().frameRate();
    colourKeyTimer_->start(rate > 0 ? std::max(10, static_cast<int>(1000 / rate)) : 40);
    applyColourKey();
  } else {
    colourKeyTimer_->stop();
    clearMask();
  }
}

void HostWindow::setColourKey(uint32_t bgr) {
  colourKey_ = bgr;
  if (colourKeyEnabled_) applyColourKey();
}

void HostWindow::applyColourKey() {
  // Pixels of the key colour are cut out of the window's shape: that works
  // on every X server, with or without a compositor.
  if (!colourKeyEnabled_ || !isVisible()) return;
  const QRgb key = qRgb(colourKey_ & 0xFF, (colourKey_ >> 8) & 0xFF, (colourKey_ >> 16) & 0xFF);
  const QRegion kept = regionWithoutColour(grab().toImage(), key);
  setMask(kept.isEmpty() ? QRegion(0, 0, 1, 1) : kept);
}

void HostWindow::setKeepFrameSize(bool keep) { settings_.keepFrameSize = keep; }

void HostWindow::refit() {
  fit();
  update();
}

void HostWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fit();
}

void HostWindow::fit() {
  // The menu bar takes the top of the window and status bars the bottom of
  // the panel; the movie gets what is left.
  panel_->setGeometry(menus().panelArea(size()));
  const QRect area = menus().movieArea(panel_->size());
  if (settings_.keepFrameSize && settings_.frame.width > 0) {
    // Division truncating toward zero: a movie larger than the window gets
    // negative offsets.
    const int left = area.left() + (area.width() - settings_.frame.width) / 2;
    const int top = area.top() + (area.height() - settings_.frame.height) / 2;
    player_->setGeometry(left, top, settings_.frame.width, settings_.frame.height);
  } else {
    player_->setGeometry(area);
  }
}

void HostWindow::hideTaskbarButton() {
  // The window keeps its place on screen but leaves the taskbar.
  const bool visible = isVisible();
  setWindowFlag(Qt::Tool, true);
  if (visible) show();
}

bool HostWindow::eventFilter(QObject* watched, QEvent* event) {
  QWidget* target = qobject_cast<QWidget*>(watched);
  if (!target || target->window() != this) return false;
  const QEvent::Type type = event->type();

  if (isScreenSaverRun()) {
    if (type == QEvent::KeyPress && input_.keyPressExits &&
        !static_cast<QKeyEvent*>(event)->text().isEmpty())
      terminateNow();
    if (type == QEvent::MouseMove && input_.mouseMoveExits) {
      const QPoint p = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      if (movedFarEnough(startCursor_.x(), startCursor_.y(), p.x(), p.y())) terminateNow();
    }
  }
  if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    exit_.exitRequested = true;
    close();
    return true;
  }
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
      type != QEvent::MouseButtonRelease)
    return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  bool handled = false;
  // Dragging: the window moves by exactly as far as the cursor has moved
  // since the button went down.
  auto drag = [&](bool on, Qt::MouseButton button) {
    if (!on) return;
    const QPoint cursor = mouse->globalPosition().toPoint();
    if (type == QEvent::MouseButtonPress && mouse->button() == button) {
      dragMark_->move(cursor - frameGeometry().topLeft());
      dragMark_->setVisible(true);
      handled = true;
    } else if (type == QEvent::MouseMove && dragMark_->isVisible()) {
      move(cursor - dragMark_->pos());
      handled = true;
    } else if (type == QEvent::MouseButtonRelease && mouse->button() == button) {
      dragMark_->setVisible(false);
      handled = true;
    }
  };
  drag(input_.rightDrag, Qt::RightButton);
  drag(input_.leftDrag, Qt::LeftButton);
  if (input_.contextMenuOnRightClick && type == QEvent::MouseButtonPress &&
      mouse->button() == Qt::RightButton) {
    handled = true;
    if (contextMenuBuilt_ && contextMenuBuilt_() && popupContextMenu_)
      popupContextMenu_(mouse->globalPosition().toPoint());
  }
  return handled;
}

void HostWindow::dragEnterEvent(QDragEnterEvent* event) {
  if ((input_.singleDrop || input_.multipleDrop) && event->mimeData()->hasUrls())
    event->acceptProposedAction();
}

void HostWindow::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  dropFiles(paths);
  event->acceptProposedAction();
}

void HostWindow::dropFiles(const std::vector<std::string>& paths) {
  std::string list;
  try {
    for (const std::string& path : paths) {
      list += "|" + path;
      // Each path as it comes: the last one stays.
      if (input_.singleDrop) writeVariable(*player_, input_.singleDropVariable, path);
    }
    if (input_.multipleDrop && !input_.multipleDropVariable.empty())
      writeVariable(*player_, input_.multipleDropVariable, list);
  } catch (const std::exception& e) {
    reportApplicationError(e.what());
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
  if (exit_.forcedExit) allowed = true;
  if (allowed && settings_.transparency && settings_.fadeOut && settings_.targetOpacity > 1) {
    for (int v : fadeOutSteps(settings_.targetOpacity, settings_.fadeOutStep)) {
      fadePause();
      showOpacity(v);
    }
  }
  if (log::commandsEnabled()) log::command(std::string("close ") + (allowed ? "allowed" : "refused"));
  if (!allowed) {
    event->ignore();
    return;
  }
  // The desktop's panels come back whatever the movie did to them.
  platform::setTaskbarHidden(false);
  // Background work ends before the loop does: nothing is left writing
  // after the window has gone.
  stopFamilies();
  event->accept();
  QApplication::quit();
}

}  // namespace vantorel
