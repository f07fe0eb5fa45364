#pragma once
// A private X server (Xvfb) and a small XEmbed system tray on it, for the
// tray icon tests. Kept apart from Qt code: Xlib's macros clash with Qt.

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace vantorel::testing {

// Xvfb on a display number it picks itself; display() is empty when it could not start.
class PrivateXServer {
 public:
  PrivateXServer();
  ~PrivateXServer();
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Owns the tray selection of screen 0 and docks every icon that asks.
class SystemTray {
 public:
  explicit SystemTray(const std::string& display);
  ~SystemTray();
  bool running() const;
  int docked() const { return docked_; }

 private:
  struct X;
  void serve();
  std::unique_ptr<X> x_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> docked_{0};
};

}  // namespace vantorel::testing
