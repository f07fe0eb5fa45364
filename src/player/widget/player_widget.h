#pragma once
// The movie inside the host window: a QWidget that owns an Engine, plays it
// on a timer at the movie's frame rate and paints the stage.

#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QTransform>
#include <QWidget>
#include <memory>
#include <vector>

#include "player/engine.h"
#include "player/net/qt_fetcher.h"

class QMenu;

namespace vantorel::player {

class AudioOutput;

class PlayerWidget : public QWidget, public vantorel::Player {
  Q_OBJECT

 public:
  explicit PlayerWidget(QWidget* parent = nullptr);
  ~PlayerWidget() override;

  Engine& engine() { return engine_; }
  void setTraceHandler(Engine::TextHandler handler) { engine_.setTraceHandler(std::move(handler)); }
  void setLogHandler(Engine::TextHandler handler) { engine_.setLogHandler(std::move(handler)); }
  bool isPlaying() const { return timer_.isActive(); }

  // Player
  std::string getVariable(const std::string& path) override { return engine_.getVariable(path); }
  void setVariable(const std::string& path, const std::string& value) override;
  void gotoLabel(const std::string& target, const std::string& label) override;
  void gotoFrame(int frame) override;
  void play() override { engine_.play(); }
  void loadMovie(int layer, const std::string& url) override;
  int flashVersion() override { return engine_.flashVersion(); }
  int frameNum() override { return engine_.frameNum(); }
  void setMovie(const std::string& path) override;
  void setLoop(bool loop) override { engine_.setLoop(loop); }
  void setScaleMode(int mode) override;
  void setWMode(const std::string& mode) override;
  void setMenu(bool on) override { engine_.setMenu(on); }
  void setBase(const std::string& base) override { engine_.setBase(base); }
  void setScale(const std::string& scale) override;
  void setBGColor(const std::string& colour) override;
  void setQuality2(const std::string& quality) override;

  // The colour painted behind the movie: the BGColor property when set,
  // else the movie's own background.
  QColor backgroundColour() const;

  // The player's own right-click menu while it is open (or last opened).
  QMenu* contextMenu() const { return menu_; }
  // The view's zoom from the menu: 1 shows the whole movie.
  double zoom() const { return zoom_.m11(); }
  // A widget position in stage twips, through the scaling and zoom.
  QPointF toStage(const QPointF& pos) const;

 signals:
  void aboutRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  // Tab belongs to the movie's own focus order.
  bool focusNextPrevChild(bool) override { return false; }

 private:
  void tick();
  // Sets the timer for the movie's next setInterval or setTimeout call:
  // they keep their own time between frames, late frames or not.
  void scheduleTimers();
  void startClock();
  int frameInterval() const;
  void stopClocks();
  // Raises FSCommand with the frame clock kept going: a command that waits
  // runs the window's events, and a timer never fires again while its own
  // slot runs, so a command raised from a tick holds that clock and a new
  // one takes over until the command returns.
  void raiseFromMovie(const std::string& command, const std::string& args);
  void afterInput();
  void openContextMenu(const QPoint& globalPos, const QPoint& localPos);
  void zoomBy(double factor, const QPointF& centre);
  void stepFrame(int delta);

  Engine engine_;
  // Reads the movie's http(s) loads on the window's event loop.
  QtFetcher fetcher_;
  QTimer timer_;
  QTimer scriptTimers_;
  // Clocks taking over from held ones, innermost last; only the last one
  // (or timer_ when there is none) can fire.
  std::vector<std::unique_ptr<QTimer>> heldClocks_;
  // Which clock's tick runs now, counting timer_ as 1 (0: none).
  size_t tickingClock_ = 0;
  QPointer<QMenu> menu_;
  QTransform zoom_;
  // A right press reached the movie: the host's filter did not take it, so
  // the context menu that follows is the player's.
  bool rightPressed_ = false;
  // The sound output, opened when a movie first plays; and the clock's
  // start, against which a movie with a stream sound keeps time.
  std::unique_ptr<AudioOutput> audio_;
  QElapsedTimer clockStart_;
  long framesSinceStart_ = 0;
};

}  // namespace vantorel::player
