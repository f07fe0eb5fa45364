#pragma once
// A media player control: a video picture with a control bar under it
// (play/pause, stop, position, mute), sound to the desktop's audio server.
// The player families and the embedded controls drive it; a second control
// may share the first one's player, the way a player's image window and its
// control panel work as a pair.

#include <QPointer>
#include <QUrl>
#include <QWidget>

class QAudioOutput;
class QMediaPlayer;
class QSlider;
class QTimer;
class QToolButton;
class QVideoWidget;

namespace vantorel::media {

// Whether Qt Multimedia can make a player on this machine.
bool mediaPlayersAvailable();

// A file name (relative to the current folder, "\" accepted) or a URL with
// a scheme of two letters or more.
QUrl mediaUrl(const QString& text);

class MediaPlayerControl : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QUrl source READ source WRITE setSource)
  Q_PROPERTY(qint64 position READ position WRITE setPosition)
  Q_PROPERTY(qint64 duration READ duration)
  Q_PROPERTY(bool muted READ isMuted WRITE setMuted)
  Q_PROPERTY(int volume READ volume WRITE setVolume)
  Q_PROPERTY(double playbackRate READ playbackRate WRITE setPlaybackRate)
  Q_PROPERTY(bool playing READ isPlaying)
  Q_PROPERTY(bool controlsVisible READ controlsVisible WRITE setControlsVisible)
  Q_PROPERTY(bool videoVisible READ videoVisible WRITE setVideoVisible)

 public:
  // Throws std::runtime_error when no player can be made. With a console,
  // this control shows the console's picture and drives its player.
  explicit MediaPlayerControl(QWidget* parent, MediaPlayerControl* console = nullptr);
  ~MediaPlayerControl() override;

  QUrl source() const;
  void setSource(const QUrl& url);
  qint64 position() const;  // milliseconds
  void setPosition(qint64 milliseconds);
  qint64 duration() const;  // milliseconds; 0 until known
  bool isMuted() const;
  void setMuted(bool muted);
  int volume() const;  // 0 to 100
  void setVolume(int volume);
  double playbackRate() const;
  void setPlaybackRate(double rate);
  bool isPlaying() const;
  bool controlsVisible() const;
  void setControlsVisible(bool visible);
  bool videoVisible() const;
  void setVideoVisible(bool visible);
  // The right-click menu (play, pause, stop, mute).
  void setContextMenuEnabled(bool enabled);
  bool contextMenuEnabled() const;
  // The picture alone fills the screen (Esc returns), or returns.
  void setFullScreen(bool on);
  bool isFullScreen() const;
  // The picture's own size, when a picture is known; the control's size is
  // then that plus the control bar.
  void originalSize();
  QMediaPlayer& player() { return *player_; }
  QVideoWidget& video() { return *video_; }

 public slots:
  void play();
  void pause();
  void stop();
  // Plays five times as fast, or steps backwards through the media.
  void fastForward();
  void fastReverse();

 private:
  void buildControlBar();
  void updateControlBar();
  void endFastReverse();

  QPointer<MediaPlayerControl> console_;
  QMediaPlayer* player_ = nullptr;
  QAudioOutput* audio_ = nullptr;
  QVideoWidget* video_ = nullptr;
  QWidget* bar_ = nullptr;
  QToolButton* playButton_ = nullptr;
  QToolButton* muteButton_ = nullptr;
  QSlider* positionSlider_ = nullptr;
  QTimer* reverse_ = nullptr;
  bool videoVisible_ = true;
  bool controlsVisible_ = true;
};

}  // namespace vantorel::media
