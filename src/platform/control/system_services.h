#pragma once
// The desktop and session services behind the system control commands and
// the joystick. Each is a small interface: the runtime uses the real Linux
// service; tests put recording ones in the place of those that would end
// the session or change the machine's display, wallpaper or volume.
// Failures are thrown as std::runtime_error carrying the reason.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace vantorel::control {

enum class SessionEnd { PowerOff, Reboot, Logoff };

class SessionService {
 public:
  virtual ~SessionService() = default;
  // Asks for the machine to power off or restart, or for this session to end.
  virtual void end(SessionEnd action) = 0;
};

class DisplayService {
 public:
  virtual ~DisplayService() = default;
  // Switches the screen to a mode of that size; false when it has none or
  // the switch failed (the mode is then as it was).
  virtual bool setMode(int width, int height) = 0;
  // The same for full-screen use, which also names the bits per pixel; the
  // mode before the first such switch is kept for restoreFullScreen().
  virtual bool setFullScreenMode(int width, int height, int bitsPerPixel) = 0;
  virtual void restoreFullScreen() = 0;
};

class WallpaperService {
 public:
  virtual ~WallpaperService() = default;
  // The desktop environment's wallpaper, centred.
  virtual void setDesktopWallpaper(const std::string& imagePath) = 0;
  // The picture drawn on the X11 root window itself.
  virtual void setRootBackground(const std::string& imagePath) = 0;
};

// Channel volumes on the wave device's scale, 0 to 65535.
struct ChannelVolumes {
  int left = 0;
  int right = 0;
  bool operator==(const ChannelVolumes&) const = default;
};

class VolumeService {
 public:
  virtual ~VolumeService() = default;
  // The default output's volume; nothing when there is no output whose
  // volume can be set.
  virtual std::optional<ChannelVolumes> read() = 0;
  // Does nothing when there is no such output.
  virtual void write(ChannelVolumes volumes) = 0;
};

class SpeechService {
 public:
  virtual ~SpeechService() = default;
  // Speaks the text aloud and returns once it has been heard, or soon after
  // `stop` is requested.
  virtual void say(const std::string& text, std::stop_token stop) = 0;
};

// Input as if from the keyboard and mouse, to whatever has the focus.
class InputService {
 public:
  enum class Key { Control, V, X, C, Delete, Space, A, S };
  virtual ~InputService() = default;
  virtual void key(Key key, bool down) = 0;
  virtual void leftButton(bool down) = 0;
  // Screen coordinates.
  virtual void movePointer(int x, int y) = 0;
};

// Other programs' windows, by their X11 id.
class WindowService {
 public:
  virtual ~WindowService() = default;
  // Restores the window if it is minimised and makes it the active one.
  virtual void focus(uint64_t window) = 0;
  // A "VANTOREL_MESSAGE" client message carrying the three numbers.
  virtual void sendMessage(uint64_t window, int64_t message, int64_t wParam, int64_t lParam) = 0;
};

// The real services.
std::unique_ptr<SessionService> makeLogindSession();
std::unique_ptr<DisplayService> makeXrandrDisplay();
std::unique_ptr<WallpaperService> makeDesktopWallpaper();
std::unique_ptr<VolumeService> makePulseVolume();
std::unique_ptr<SpeechService> makeEspeakSpeech();
std::unique_ptr<InputService> makeXTestInput();
std::unique_ptr<WindowService> makeX11Windows();

}  // namespace vantorel::control
