#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "bridge/command_table.h"
#include "bridge/family.h"
#include "platform/control/system_services.h"

namespace vantorel {

class WindowHost;

// The services the commands act through: those the app context provides
// (tests give recording ones), else the real ones, owned here.
struct ControlServices {
  control::SessionService* session = nullptr;
  control::DisplayService* display = nullptr;
  control::WallpaperService* wallpaper = nullptr;
  control::VolumeService* volume = nullptr;
  control::SpeechService* speech = nullptr;
  control::InputService* input = nullptr;
  control::WindowService* windows = nullptr;
};

// Texts being spoken, each on a thread its command waits for; the app's
// close ends them.
class SpeechJobs {
 public:
  // A stop source for a new text; none once the app closes.
  std::shared_ptr<std::stop_source> begin();
  // The speaking thread is done with the text.
  void end(const std::shared_ptr<std::stop_source>& job);
  // Asks every text to stop, and waits until their speech has ended.
  void stopAll();

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<std::shared_ptr<std::stop_source>> active_;
  bool stopped_ = false;
};

struct ControlState : FamilyState {
  ControlState(WindowHost& host, const FamilyContext& context);

  WindowHost& host;
  ControlServices services;
  // The full-screen mode's settings: 800 x 600 at 16 bits until changed.
  int64_t fullScreenWidth = 800;
  int64_t fullScreenHeight = 600;
  int64_t fullScreenBits = 16;
  bool fullScreen = false;
  SpeechJobs speech;

  // Speech ends; a full-screen mode goes back to the mode before it.
  void stop() override;

 private:
  std::vector<std::shared_ptr<void>> owned_;
};

// The wave volume as level (0 to 255) and balance (0 to 100), derived from
// the device's channels and written back to them.
struct WaveLevel {
  int64_t level = 0;
  int64_t balance = 0;
};
WaveLevel waveLevel(control::ChannelVolumes volumes);
control::ChannelVolumes channelVolumes(int64_t level, int64_t balance);

// System control commands: session end, display modes, wallpaper, other
// windows, clipboard keys, the pointer, wave volume, speech, file drops.
void addControlCommands(CommandTable& table, ControlState& state);
const Family& controlFamily();

}  // namespace vantorel
