#pragma once
// What the window and movie commands need from the host window. The host
// window implements it; tests implement it over a plain widget.

#include <cstdint>
#include <string>

class QWidget;

namespace vantorel {

// Flags the close rules read.
struct ExitState {
  bool exitRequested = false;  // the host itself asked for the close
  bool forcedExit = false;     // "vantorel.exit": close whatever the rules say
  std::string exitHandler;     // frame label a close request jumps to instead
};

// Flags the input filter reads.
struct InputState {
  bool leftDrag = false;
  bool rightDrag = false;
  bool contextMenuOnRightClick = false;
  bool mouseMoveExits = false;  // screen-saver run only
  bool keyPressExits = false;   // screen-saver run only
  // Dropped files: each path into one variable, or the "|"-joined list into
  // another. Switching one mode on switches the other off.
  bool singleDrop = false;
  std::string singleDropVariable;
  bool multipleDrop = false;
  std::string multipleDropVariable;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual ExitState& exitState() = 0;
  virtual InputState& inputState() = 0;
  // Runs the close request (query, rules, fade-out) once the current movie
  // action has finished.
  virtual void requestClose() = 0;

  // The host window itself ("TForm1"); null when there is none (the command
  // reference is built without a window).
  virtual QWidget* window() = 0;

  // The movie kept at its frame size and centred, or filling the window.
  virtual void setKeepFrameSize(bool keep) = 0;
  // The resize step, a repaint and the fit of the player to the window.
  virtual void refit() = 0;

  // Opacity 0..255, shown while alpha blending is on.
  virtual void setAlphaBlending(bool on) = 0;
  virtual void setOpacity(int opacity) = 0;
  // Colour-key transparency: pixels of the key colour (0x00BBGGRR) are clear.
  virtual void setColourKeyEnabled(bool on) = 0;
  virtual void setColourKey(uint32_t bgr) = 0;
};

// A host that keeps the flags and does nothing else, over a given window or
// none: the command reference is built on it, and tests use it.
class DetachedWindowHost : public WindowHost {
 public:
  explicit DetachedWindowHost(QWidget* window = nullptr) : window_(window) {}
  ExitState& exitState() override { return exit_; }
  InputState& inputState() override { return input_; }
  void requestClose() override {}
  QWidget* window() override { return window_; }
  void setKeepFrameSize(bool) override {}
  void refit() override {}
  void setAlphaBlending(bool) override {}
  void setOpacity(int) override {}
  void setColourKeyEnabled(bool) override {}
  void setColourKey(uint32_t) override {}

 private:
  QWidget* window_;
  ExitState exit_;
  InputState input_;
};

}  // namespace vantorel
