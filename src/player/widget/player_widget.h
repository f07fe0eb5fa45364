#pragma once
// The movie inside the host window: a QWidget that owns an Engine, plays it
// on a timer at the movie's frame rate and paints the stage.

#include <QTimer>
#include <QWidget>

#include "player/engine.h"

namespace vantorel::player {

class PlayerWidget : public QWidget, public vantorel::Player {
  Q_OBJECT

 public:
  explicit PlayerWidget(QWidget* parent = nullptr);
  ~PlayerWidget() override;

  Engine& engine() { return engine_; }
  void setTraceHandler(Engine::TextHandler handler) { engine_.setTraceHandler(std::move(handler)); }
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
  void setWMode(const std::string& mode) override { engine_.setWMode(mode); }
  void setMenu(bool on) override { engine_.setMenu(on); }
  void setBase(const std::string& base) override { engine_.setBase(base); }
  void setScale(const std::string& scale) override;
  void setBGColor(const std::string& colour) override;
  void setQuality2(const std::string& quality) override { engine_.setQuality2(quality); }

  // The colour painted behind the movie: the BGColor property when set,
  // else the movie's own background.
  QColor backgroundColour() const;

 signals:
  void quitRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void tick();
  void startClock();

  Engine engine_;
  QTimer timer_;
};

}  // namespace vantorel::player
