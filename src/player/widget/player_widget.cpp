#include "player/widget/player_widget.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>
#include <set>
#include <utility>

#include "player/display/input.h"
#include "player/render/bitmaps.h"
#include "player/render/renderer.h"
#include "player/widget/audio_output.h"
#include "player/widget/key_map.h"

namespace vantorel::player {

PlayerWidget::PlayerWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("ShockwaveFlash1");
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The engine raises FSCommand on itself; whoever registered with the
  // widget gets it, synchronously, while the action runs.
  engine_.setFSCommandHandler([this](const std::string& command, const std::string& args) {
    raiseFromMovie(command, args);
  });
  // Input: the pointer is followed without a button held; Tab goes to the
  // movie.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  Stage& stage = engine_.stage();
  engine_.setFetcher(&fetcher_);
  stage.shapeHitTest = render::characterContains;
  stage.textIndexAt = render::textIndexAt;
  render::installBitmapSupport(stage);
  stage.readClipboard = [] { return QGuiApplication::clipboard()->text().toStdString(); };
  stage.writeClipboard = [](const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  };
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &PlayerWidget::tick);
  // An application keeps real time, as the player does.
  engine_.setRealClock(true);
  scriptTimers_.setSingleShot(true);
  scriptTimers_.setTimerType(Qt::PreciseTimer);
  connect(&scriptTimers_, &QTimer::timeout, this, [this] {
    engine_.runTimers();
    update();
    scheduleTimers();
  });
}

void PlayerWidget::scheduleTimers() {
  const double wait = engine_.hasMovie() && timer_.isActive() ? engine_.msUntilNextTimer() : -1;
  if (wait < 0) {
    scriptTimers_.stop();
    return;
  }
  // At most a frame away: a timer set from a script in between is seen
  // by the next frame's call at the latest.
  scriptTimers_.start(std::min(int(std::ceil(wait)), frameInterval()));
}

PlayerWidget::~PlayerWidget() = default;

void PlayerWidget::setMovie(const std::string& path) {
  stopClocks();
  engine_.setMovie(path);
  startClock();
  update();
}

void PlayerWidget::loadMovie(int layer, const std::string& url) {
  engine_.loadMovie(layer, url);
  if (!timer_.isActive()) startClock();
  update();
}

int PlayerWidget::frameInterval() const {
  double rate = engine_.frameRate();
  return std::max(int(std::lround(1000.0 / (rate > 0 ? rate : 12.0))), 1);
}

void PlayerWidget::startClock() {
  if (!engine_.hasMovie()) return;
  if (!audio_) {
    audio_ = std::make_unique<AudioOutput>();
    engine_.stage().collectAudio = audio_->active();
  }
  clockStart_.start();
  framesSinceStart_ = 0;
  timer_.start(frameInterval());
  for (auto& clock : heldClocks_) clock->start(frameInterval());
}

void PlayerWidget::stopClocks() {
  timer_.stop();
  scriptTimers_.stop();
  for (auto& clock : heldClocks_) clock->stop();
}

void PlayerWidget::tick() {
  // Only the innermost clock fires: the others are held in their ticks.
  const size_t clock = heldClocks_.size() + 1;
  const size_t outer = std::exchange(tickingClock_, clock);
  struct Restore {
    size_t& ticking;
    size_t outer;
    ~Restore() { ticking = outer; }
  } restore{tickingClock_, outer};
  engine_.advanceFrame();
  ++framesSinceStart_;
  // While a stream sound plays, the timeline keeps up with the sound: a
  // late clock skips pictures (frames run without painting) instead of
  // letting the sound drift from them.
  Stage& stage = engine_.stage();
  if (stage.streamPlaying() && timer_.isActive()) {
    long due = long(clockStart_.elapsed() / frameInterval());
    for (int extra = 0; extra < 4 && framesSinceStart_ < due && stage.streamPlaying(); ++extra) {
      engine_.advanceFrame();
      ++framesSinceStart_;
    }
    if (framesSinceStart_ < due) framesSinceStart_ = due;
  }
  if (audio_ && stage.collectAudio) {
    audio_->write(stage.audioOut);
    stage.audioOut.clear();
  }
  update();
  scheduleTimers();
  // The movie's own fscommand("quit") ends only a headless run: a host
  // hears of it as an FSCommand like any other, and the clock goes on.

  // A movie the host replaced while a script was held starts only now.
  if (timer_.isActive() && timer_.interval() != frameInterval()) startClock();
}

void PlayerWidget::raiseFromMovie(const std::string& command, const std::string& args) {
  const bool holdsClock =
      tickingClock_ == heldClocks_.size() + 1 &&
      (heldClocks_.empty() ? timer_.isActive() : heldClocks_.back()->isActive());
  if (!holdsClock) {
    raiseFSCommand(command, args);
    return;
  }
  auto clock = std::make_unique<QTimer>();
  clock->setTimerType(Qt::PreciseTimer);
  connect(clock.get(), &QTimer::timeout, this, &PlayerWidget::tick);
  clock->start(frameInterval());
  heldClocks_.push_back(std::move(clock));
  struct Release {
    std::vector<std::unique_ptr<QTimer>>& clocks;
    ~Release() { clocks.pop_back(); }
  } release{heldClocks_};
  raiseFSCommand(command, args);
}

void PlayerWidget::setVariable(const std::string& path, const std::string& value) {
  engine_.setVariable(path, value);
}

void PlayerWidget::gotoLabel(const std::string& target, const std::string& label) {
  engine_.gotoLabel(target, label);
  update();
}

void PlayerWidget::gotoFrame(int frame) {
  engine_.gotoFrame(frame);
  update();
}

void PlayerWidget::setScaleMode(int mode) {
  engine_.setScaleMode(mode);
  update();
}

void PlayerWidget::setScale(const std::string& scale) {
  engine_.setScale(scale);
  update();
}

void PlayerWidget::setBGColor(const std::string& colour) {
  engine_.setBGColor(colour);
  update();
}

QColor PlayerWidget::backgroundColour() const {
  const std::string& bg = engine_.bgColor();
  // "#RRGGBB": the first character is not looked at.
  if (bg.size() == 7) {
    bool ok = false;
    uint32_t v = QString::fromStdString(bg.substr(1)).toUInt(&ok, 16);
    if (ok) return QColor::fromRgb(QRgb(0xff000000u | v));
  }
  return QColor::fromRgb(QRgb(0xff000000u | engine_.backgroundColour()));
}

namespace {
bool isTransparent(const std::string& wmode) {
  return QString::fromStdString(wmode).compare("transparent", Qt::CaseInsensitive) == 0;
}
}  // namespace

void PlayerWidget::setWMode(const std::string& mode) {
  engine_.setWMode(mode);
  // A transparent window mode leaves whatever is behind the movie.
  setAttribute(Qt::WA_OpaquePaintEvent, !isTransparent(mode));
  update();
}

void PlayerWidget::setQuality2(const std::string& quality) {
  engine_.setQuality2(quality);
  update();
}

void PlayerWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!isTransparent(engine_.wmode())) painter.fillRect(rect(), backgroundColour());
  painter.setTransform(zoom_);
  render::renderEngine(painter, engine_, rect());
}

QPointF PlayerWidget::toStage(const QPointF& pos) const {
  auto& engine = const_cast<Engine&>(engine_);
  QTransform view = render::engineTransform(engine, rect()) * zoom_;
  bool ok = false;
  QTransform inverse = view.inverted(&ok);
  return ok ? inverse.map(pos) : QPointF();
}

void PlayerWidget::afterInput() {
  switch (input::cursor(engine_.stage())) {
    case CursorShape::Hand:
      setCursor(Qt::PointingHandCursor);
      break;
    case CursorShape::IBeam:
      setCursor(Qt::IBeamCursor);
      break;
    case CursorShape::Hidden:
      setCursor(Qt::BlankCursor);
      break;
    case CursorShape::Arrow:
      unsetCursor();
      break;
  }
  update();
  scheduleTimers();
}

void PlayerWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!engine_.hasMovie()) return;
  QPointF p = toStage(event->position());
  input::mouseMove(engine_.stage(), p.x(), p.y());
  afterInput();
}

void PlayerWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) rightPressed_ = true;
  if (!engine_.hasMovie() || event->button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  QPointF p = toStage(event->position());
  input::mouseMove(engine_.stage(), p.x(), p.y());
  input::mouseDown(engine_.stage());
  afterInput();
}

void PlayerWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (!engine_.hasMovie() || event->button() != Qt::LeftButton) return;
  QPointF p = toStage(event->position());
  input::mouseMove(engine_.stage(), p.x(), p.y());
  input::mouseUp(engine_.stage());
  afterInput();
}

void PlayerWidget::wheelEvent(QWheelEvent* event) {
  if (!engine_.hasMovie()) return;
  // Flash counts lines: three for one notch of the wheel.
  int delta = event->angleDelta().y() / 40;
  if (delta == 0) return;
  input::mouseWheel(engine_.stage(), delta);
  afterInput();
}

void PlayerWidget::keyPressEvent(QKeyEvent* event) {
  if (!engine_.hasMovie()) return;
  int code = flashKeyCode(event->key(), event->modifiers());
  QString text = event->text();
  int ascii = text.isEmpty() ? 0 : int(text.at(0).unicode());
  // Control characters other than these keys' own carry no character.
  if (ascii < 32 && code != key_code::Enter && code != key_code::Backspace &&
      code != key_code::Tab && code != key_code::Escape)
    ascii = 0;
  bool control = event->modifiers() & Qt::ControlModifier;
  bool shift = event->modifiers() & Qt::ShiftModifier;
  Stage& stage = engine_.stage();
  if (code) input::keyDown(stage, code, ascii, shift || event->key() == Qt::Key_Backtab, control);
  if (!control && !text.isEmpty() && text.at(0).unicode() >= 32 && text.at(0).unicode() != 127)
    input::typeText(stage, text.toStdString());
  afterInput();
}

void PlayerWidget::focusOutEvent(QFocusEvent* event) {
  // Keys released elsewhere never reach us: none stays down.
  if (engine_.hasMovie()) {
    std::set<int> held = engine_.stage().input.keysDown;
    for (int code : held) input::keyUp(engine_.stage(), code, 0);
  }
  QWidget::focusOutEvent(event);
}

void PlayerWidget::keyReleaseEvent(QKeyEvent* event) {
  if (!engine_.hasMovie() || event->isAutoRepeat()) return;
  int code = flashKeyCode(event->key(), event->modifiers());
  QString text = event->text();
  int ascii = text.isEmpty() ? 0 : int(text.at(0).unicode());
  if (code) input::keyUp(engine_.stage(), code, ascii);
  afterInput();
}

}  // namespace vantorel::player
