#pragma once
// The first joystick, read through the Linux joystick interface
// (/dev/input/js*): its buttons, and its axes on a 0..65535 scale.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vantorel::joystick {

// Every position runs from 0 to this.
inline constexpr int kLargestPosition = 65535;

struct Event {
  enum class Kind { Button, Axis };
  Kind kind = Kind::Button;
  int number = 0;        // 0 is the first button or the X axis
  int value = 0;         // buttons: 1 pressed, 0 released; axes: 0..kLargestPosition
  bool initial = false;  // the state the device reports on opening, not a change
};

class Device {
 public:
  // The device path: $VANTOREL_JOYSTICK, else the first /dev/input/js<n>
  // that opens. Throws std::runtime_error when there is none.
  static std::unique_ptr<Device> openFirst();
  explicit Device(int fd);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The next event, waiting up to `milliseconds`; nothing when none came in
  // time or the device went away (gone()).
  std::optional<Event> next(int milliseconds);
  bool gone() const { return gone_; }

 private:
  int fd_;
  bool gone_ = false;
  std::string pending_;  // part of an event record
};

}  // namespace vantorel::joystick
