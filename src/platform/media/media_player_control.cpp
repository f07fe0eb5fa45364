/*
 * Wraps a Qt media player in a widget with a video area, a control bar and a context menu of play,
 * pause, stop and mute. A control built with a console shares that console's player and audio
 * output and adds only its own video widget and controls; otherwise it owns both. Playback
 * commands go through play, pause, stop and fastForward, each of which first ends the timer-driven
 * fast reverse. Before Qt Multimedia starts, the FFmpeg backend is chosen when its plugin is
 * installed and no backend is named.
 */
#include "platform/media/media_player_control.h"

#include <QAction>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLibraryInfo>
#include <QMediaPlayer>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoSink>
#include <QVideoWidget>
#include <cstdlib>
#include <stdexcept>

namespace vantorel::media {
namespace {

// Qt Multimedia picks GStreamer first on Linux, which plays nothing without
// its plugin packages; the FFmpeg backend needs only the libraries the movie
// engine uses already. A backend the user names is kept.
void chooseBackend() {
  // The static flag makes the check run once per process, whether it is reached from the startup
  // hook, the availability probe or a constructor.
  static const bool chosen = [] {
    if (std::getenv("QT_MEDIA_BACKEND")) return true;
    const QString plugin =
        QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/multimedia/libffmpegmediaplugin.so";
    if (QFileInfo::exists(plugin)) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    return true;
  }();
  (void)chosen;
}

// Before anything of Qt Multimedia picks its backend for the whole process
// (sound output included).
void chooseBackendAtStart() {
  chooseBackend();
}
// Registers the choice to run when the application object is created.
Q_COREAPP_STARTUP_FUNCTION(chooseBackendAtStart)

constexpr int kFastRate = 5;
constexpr int kReverseStepMs = 500;
constexpr int kReverseTickMs = 100;

}  // namespace

bool mediaPlayersAvailable() {
  chooseBackend();
  QMediaPlayer probe;
  return probe.isAvailable();
}

// Text with a scheme longer than one letter is taken as a URL; anything else, such as
// "C:/clip.avi" whose one-letter scheme would otherwise parse, becomes a local file with
// backslashes turned into slashes and is resolved against the current folder.
QUrl mediaUrl(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (url.isValid() && url.scheme().size() > 1) return url;
  QString path = text;
  path.replace('\\', '/');
  return QUrl::fromLocalFile(QDir::current().absoluteFilePath(path));
}

MediaPlayerControl::MediaPlayerControl(QWidget* parent, MediaPlayerControl* console)
    : QWidget(parent), console_(console) {
  chooseBackend();
  if (console) {
    player_ = console->player_;
    audio_ = console->audio_;
  } else {
    player_ = new QMediaPlayer(this);
    if (!player_->isAvailable())
      throw std::runtime_error("The media player is not installed (Qt Multimedia has no backend)");
    audio_ = new QAudioOutput(this);
    player_->setAudioOutput(audio_);
  }
  video_ = new QVideoWidget(this);
  video_->setAspectRatioMode(Qt::IgnoreAspectRatio);
  player_->setVideoOutput(video_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(video_, 1);
  buildControlBar();
  layout->addWidget(bar_);

  for (auto [text, slot] : {std::pair{"Play", &MediaPlayerControl::play},
                            std::pair{"Pause", &MediaPlayerControl::pause},
                            std::pair{"Stop", &MediaPlayerControl::stop}}) {
    auto* action = new QAction(tr(text), this);
    connect(action, &QAction::triggered, this, slot);
    addAction(action);
  }
  auto* mute = new QAction(tr("Mute"), this);
  mute->setCheckable(true);
  connect(mute, &QAction::toggled, this, &MediaPlayerControl::setMuted);
  // Keeps the menu's check mark in step with mute changes from any source; setChecked emits
  // toggled only on a real change, so the round trip through setMuted stops there.
  connect(audio_, &QAudioOutput::mutedChanged, mute, &QAction::setChecked);
  addAction(mute);
  setContextMenuPolicy(Qt::ActionsContextMenu);

  reverse_ = new QTimer(this);
  reverse_->setInterval(kReverseTickMs);
  // Each tick moves back kReverseStepMs, five times the 100 ms tick, so reverse runs at about five
  // times real speed while paused; reaching 0 stops the timer.
  connect(reverse_, &QTimer::timeout, this, [this] {
    const qint64 to = std::max<qint64>(0, player_->position() - kReverseStepMs);
    player_->setPosition(to);
    if (to == 0) endFastReverse();
  });
}

// The output is cleared only when this control belongs to the console's pair and its video widget
// is still the player's output, so the shared player does not keep drawing into a widget that is
// being deleted.
MediaPlayerControl::~MediaPlayerControl() {
  // The picture of a pair goes with the image window; the player stays.
  if (console_ && console_->player_ == player_ && player_->videoOutput() == video_)
    player_->setVideoOutput(static_cast<QObject*>(nullptr));
}

void MediaPlayerControl::buildControlBar() {
  bar_ = new QWidget(this);
  bar_->setObjectName("ControlBar");
  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(2, 2, 2, 2);
  playButton_ = new QToolButton(bar_);
  auto* stopButton = new QToolButton(bar_);
  stopButton->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
  positionSlider_ = new QSlider(Qt::Horizontal, bar_);
  muteButton_ = new QToolButton(bar_);
  muteButton_->setCheckable(true);
  row->addWidget(playButton_);
  row->addWidget(stopButton);
  row->addWidget(positionSlider_, 1);
  row->addWidget(muteButton_);
  // The one button acts on the current state, and updateControlBar swaps its icon when that state
  // changes.
  connect(playButton_, &QToolButton::clicked, this, [this] { isPlaying() ? pause() : play(); });
  connect(stopButton, &QToolButton::clicked, this, &MediaPlayerControl::stop);
  connect(muteButton_, &QToolButton::toggled, this, &MediaPlayerControl::setMuted);
  connect(positionSlider_, &QSlider::sliderMoved, this,
          [this](int value) { player_->setPosition(value); });
  connect(player_, &QMediaPlayer::playbackStateChanged, this,
          &MediaPlayerControl::updateControlBar);
  connect(player_, &QMediaPlayer::durationChanged, this, &MediaPlayerControl::updateControlBar);
  connect(player_, &QMediaPlayer::positionChanged, this, [this](qint64 at) {
    // While the user drags, position updates are ignored so the slider does not jump under the
    // pointer; sliderMoved seeks instead.
    if (!positionSlider_->isSliderDown()) positionSlider_->setValue(int(at));
  });
  connect(audio_, &QAudioOutput::mutedChanged, this, &MediaPlayerControl::updateControlBar);
  updateControlBar();
}

void MediaPlayerControl::updateControlBar() {
  playButton_->setIcon(
      style()->standardIcon(isPlaying() ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
  // Durations above INT32_MAX milliseconds are capped to fit the slider's int range.
  positionSlider_->setRange(0, int(std::min<qint64>(player_->duration(), INT32_MAX)));
  // Blocked so that setting the check from the audio state does not emit toggled and call setMuted
  // back.
  const QSignalBlocker quiet(muteButton_);
  muteButton_->setChecked(audio_->isMuted());
  muteButton_->setIcon(style()->standardIcon(audio_->isMuted() ? QStyle::SP_MediaVolumeMuted
                                                               : QStyle::SP_MediaVolume));
}

QUrl MediaPlayerControl::source() const {
  return player_->source();
}
void MediaPlayerControl::setSource(const QUrl& url) {
  endFastReverse();
  player_->setSource(url);
}
qint64 MediaPlayerControl::position() const {
  return player_->position();
}
void MediaPlayerControl::setPosition(qint64 milliseconds) {
  player_->setPosition(std::max<qint64>(0, milliseconds));
}
qint64 MediaPlayerControl::duration() const {
  return player_->duration();
}
bool MediaPlayerControl::isMuted() const {
  return audio_->isMuted();
}
void MediaPlayerControl::setMuted(bool muted) {
  audio_->setMuted(muted);
}
int MediaPlayerControl::volume() const {
  // The audio output's 0.0..1.0 volume as 0..100; setVolume clamps its input, so 150 becomes 1.0.
  return qRound(audio_->volume() * 100);
}
void MediaPlayerControl::setVolume(int volume) {
  audio_->setVolume(float(std::clamp(volume, 0, 100)) / 100.0f);
}
double MediaPlayerControl::playbackRate() const {
  return player_->playbackRate();
}
void MediaPlayerControl::setPlaybackRate(double rate) {
  player_->setPlaybackRate(rate);
}
bool MediaPlayerControl::isPlaying() const {
  return player_->playbackState() == QMediaPlayer::PlayingState;
}
bool MediaPlayerControl::controlsVisible() const {
  return controlsVisible_;
}
void MediaPlayerControl::setControlsVisible(bool visible) {
  controlsVisible_ = visible;
  bar_->setVisible(visible);
}
bool MediaPlayerControl::videoVisible() const {
  return videoVisible_;
}
void MediaPlayerControl::setVideoVisible(bool visible) {
  videoVisible_ = visible;
  video_->setVisible(visible);
}
void MediaPlayerControl::setContextMenuEnabled(bool enabled) {
  setContextMenuPolicy(enabled ? Qt::ActionsContextMenu : Qt::NoContextMenu);
}
bool MediaPlayerControl::contextMenuEnabled() const {
  return contextMenuPolicy() == Qt::ActionsContextMenu;
}
void MediaPlayerControl::setFullScreen(bool on) {
  video_->setFullScreen(on);
}
bool MediaPlayerControl::isFullScreen() const {
  return video_->isFullScreen();
}

void MediaPlayerControl::originalSize() {
  setFullScreen(false);
  // A missing sink or a size not yet known leaves the widget as it is; otherwise the widget is
  // resized to the picture plus the bar's height when the bar is shown.
  const QSize picture = player_->videoSink() ? player_->videoSink()->videoSize() : QSize();
  if (!picture.isValid() || picture.isEmpty()) return;
  resize(picture.width(), picture.height() + (controlsVisible_ ? bar_->sizeHint().height() : 0));
}

void MediaPlayerControl::play() {
  endFastReverse();
  // Resets any fast-forward rate.
  player_->setPlaybackRate(1.0);
  player_->play();
}
void MediaPlayerControl::pause() {
  endFastReverse();
  player_->pause();
}
void MediaPlayerControl::stop() {
  endFastReverse();
  player_->stop();
}
void MediaPlayerControl::fastForward() {
  endFastReverse();
  // kFastRate plays at five times normal speed.
  player_->setPlaybackRate(kFastRate);
  player_->play();
}
void MediaPlayerControl::fastReverse() {
  // Backward playback is not something every backend offers: the player
  // pauses and steps back until the start or the next command.
  player_->pause();
  player_->setPlaybackRate(1.0);
  reverse_->start();
}
void MediaPlayerControl::endFastReverse() {
  if (reverse_) reverse_->stop();
}

}  // namespace vantorel::media
