#pragma once
// The movie engine as the host sees it: loads a movie, plays it frame by
// frame on the caller's clock and implements the Player interface.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/player.h"
#include "player/display/stage.h"
#include "player/swf/movie.h"

namespace vantorel::player {

class Engine : public vantorel::Player {
 public:
  using TextHandler = std::function<void(const std::string&)>;

  Engine();
  ~Engine() override;

  // Loading. Throws MovieError for a missing or malformed movie; the engine
  // keeps playing what it had before.
  void loadFile(const std::string& path);
  void loadBytes(std::vector<uint8_t> bytes, const std::string& url = std::string());
  bool hasMovie() const { return stage_.hasMovie(); }

  // The loaded movie's header (defaults when nothing is loaded).
  double frameRate() const;
  int frameWidth() const;             // pixels
  int frameHeight() const;            // pixels
  uint32_t backgroundColour() const;  // 0xRRGGBB
  int swfVersion() const;
  int totalFrames() const;

  // The size of the area the movie is shown in, in pixels; scripts see it
  // as the stage size when the movie is not scaled.
  void setViewportSize(int width, int height) {
    stage_.viewportWidth = width;
    stage_.viewportHeight = height;
  }

  // One frame of the movie clock.
  void advanceFrame();
  // The clock getTimer, timers and dates read: paced by frames (the
  // default, so that runs repeat) or real. On the real clock the host
  // calls runTimers when msUntilNextTimer has passed, between frames.
  void setRealClock(bool on) { stage_.setRealClock(on); }
  bool realClock() const { return stage_.realClock(); }
  void runTimers() { stage_.runTimers(); }
  double msUntilNextTimer() const { return stage_.msUntilNextTimer(); }

  void setTraceHandler(TextHandler handler) { stage_.traceHandler = std::move(handler); }
  // Messages of the player itself: stopped scripts, failed loads.
  void setLogHandler(TextHandler handler) { stage_.logHandler = std::move(handler); }
  bool quitRequested() const { return stage_.quitRequested; }
  void setScriptTimeLimit(std::chrono::milliseconds limit);

  Stage& stage() { return stage_; }
  // The host's reader for http and https addresses (kept, not owned; null:
  // such loads fail). See fetcher.h.
  void setFetcher(Fetcher* fetcher) { stage_.fetcher = fetcher; }
  // The host's file dialogs for FileReference (kept, not owned; null: the
  // user dismisses every one). See file_chooser.h.
  void setFileChooser(FileChooser* chooser) { stage_.fileChooser = chooser; }

  // Player
  std::string getVariable(const std::string& path) override;
  void setVariable(const std::string& path, const std::string& value) override;
  void gotoLabel(const std::string& target, const std::string& label) override;
  void gotoFrame(int frame) override;
  void play() override;
  void loadMovie(int layer, const std::string& url) override;
  int flashVersion() override { return 8; }
  int frameNum() override;
  void setMovie(const std::string& path) override;
  void setLoop(bool loop) override { loop_ = loop; }
  void setScaleMode(int mode) override { scaleMode_ = mode; }
  void setWMode(const std::string& mode) override { wmode_ = mode; }
  void setMenu(bool on) override { menu_ = on; }
  void setBase(const std::string& base) override;
  void setScale(const std::string& scale) override { scale_ = scale; }
  void setBGColor(const std::string& colour) override { bgColor_ = colour; }
  void setQuality2(const std::string& quality) override { quality_ = quality; }

  // Property values as last written.
  bool loop() const { return loop_; }
  int scaleMode() const { return scaleMode_; }
  const std::string& wmode() const { return wmode_; }
  bool menu() const { return menu_; }
  const std::string& base() const { return base_; }
  const std::string& scale() const { return scale_; }
  const std::string& bgColor() const { return bgColor_; }
  const std::string& quality() const { return quality_; }
  const std::string& moviePath() const { return moviePath_; }

  // Reads a movie named by a path or file:// URL, relative ones against
  // the base address or the root movie's folder.
  std::shared_ptr<Movie> readMovie(const std::string& url);
  std::string resolveUrl(const std::string& url) const;

 private:
  avm1::Activation rootActivation();
  void runQueued();
  MovieLoader importLoader();

  Stage stage_;
  bool loop_ = true;
  int scaleMode_ = 0;
  std::string wmode_ = "window";
  bool menu_ = true;
  std::string base_;
  std::string scale_ = "ShowAll";
  std::string bgColor_;
  std::string quality_ = "High";
  std::string moviePath_;
};

}  // namespace vantorel::player
