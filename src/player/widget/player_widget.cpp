#include "player/widget/player_widget.h"

#include <QPainter>

#include <cmath>

#include "player/render/renderer.h"

namespace vantorel::player {

PlayerWidget::PlayerWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("ShockwaveFlash1");
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The engine raises FSCommand on itself; whoever registered with the
  // widget gets it, synchronously, while the action runs.
  engine_.setFSCommandHandler([this](const std::string& command, const std::string& args) {
    raiseFSCommand(command, args);
  });
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &PlayerWidget::tick);
}

PlayerWidget::~PlayerWidget() = default;

void PlayerWidget::setMovie(const std::string& path) {
  timer_.stop();
  engine_.setMovie(path);
  startClock();
  update();
}

void PlayerWidget::loadMovie(int layer, const std::string& url) {
  engine_.loadMovie(layer, url);
  if (!timer_.isActive()) startClock();
  update();
}

void PlayerWidget::startClock() {
  if (!engine_.hasMovie()) return;
  double rate = engine_.frameRate();
  int interval = int(std::lround(1000.0 / (rate > 0 ? rate : 12.0)));
  timer_.start(std::max(interval, 1));
}

void PlayerWidget::tick() {
  engine_.advanceFrame();
  update();
  if (engine_.quitRequested()) {
    timer_.stop();
    emit quitRequested();
  }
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

void PlayerWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), backgroundColour());
  render::renderEngine(painter, engine_, rect());
}

}  // namespace vantorel::player
