#pragma once
// The movie as the host sees it. The bridge and every command family reach
// the movie only through this interface; src/player/ implements it with our
// own engine, and tests use a small fake.

#include <functional>
#include <string>

namespace vantorel {

// Raised by player operations that fail. GetVariable of a variable the
// movie does not have fails with kUnspecifiedError, the text the error trap
// recognises.
inline constexpr const char* kUnspecifiedError = "Unspecified error";

class Player {
 public:
  using FSCommandHandler = std::function<void(const std::string& command, const std::string& args)>;

  virtual ~Player() = default;

  // Methods. Failures throw vantorel::CommandError (see errors.h).
  virtual std::string getVariable(const std::string& path) = 0;
  virtual void setVariable(const std::string& path, const std::string& value) = 0;
  // TGotoLabel: target "/" is the main timeline.
  virtual void gotoLabel(const std::string& target, const std::string& label) = 0;
  // GotoFrame: 0-based frame number on the main timeline.
  virtual void gotoFrame(int frame) = 0;
  virtual void play() = 0;
  virtual void loadMovie(int layer, const std::string& url) = 0;
  virtual int flashVersion() = 0;
  // FrameNum: 0-based current frame of the main timeline.
  virtual int frameNum() = 0;

  // Properties written by the host.
  virtual void setMovie(const std::string& path) = 0;  // loads the movie file
  virtual void setLoop(bool loop) = 0;
  virtual void setScaleMode(int mode) = 0;  // 0 show all, 2 exact fit
  virtual void setWMode(const std::string& mode) = 0;
  virtual void setMenu(bool on) = 0;
  virtual void setBase(const std::string& base) = 0;
  virtual void setScale(const std::string& scale) = 0;  // "NoScale"
  virtual void setBGColor(const std::string& colour) = 0;
  virtual void setQuality2(const std::string& quality) = 0;  // "Low", "High"

  // The FSCommand event: raised synchronously, on the UI thread, while the
  // movie's action runs. A handler that waits may run the window's events:
  // the movie plays on meanwhile and may raise FSCommand again, nested.
  void setFSCommandHandler(FSCommandHandler handler) { fsCommand_ = std::move(handler); }

 protected:
  void raiseFSCommand(const std::string& command, const std::string& args) {
    if (fsCommand_) fsCommand_(command, args);
  }

 private:
  FSCommandHandler fsCommand_;
};

}  // namespace vantorel
