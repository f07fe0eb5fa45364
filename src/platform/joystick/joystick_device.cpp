/*
 * Opens the first joystick device and turns its fixed-size kernel records into Events. next
 * gathers record bytes in pending_ across calls, waiting with poll because the descriptor is
 * non-blocking, and marks the device gone on a hard read error or a hangup without data; from then
 * on it returns nothing.
 */
#include "platform/joystick/joystick_device.h"

#include <fcntl.h>
#include <linux/joystick.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vantorel::joystick {

namespace {

int openDevice(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

std::unique_ptr<Device> Device::openFirst() {
  if (const char* named = std::getenv("VANTOREL_JOYSTICK"); named && *named) {
    const int fd = openDevice(named);
    if (fd < 0)
      throw std::runtime_error(std::string("Cannot open the joystick ") + named + ": " +
                               std::strerror(errno));
    return std::make_unique<Device>(fd);
  }
  // Only js0 to js31 are tried, in order, and the first that opens is used.
  for (int n = 0; n < 32; ++n) {
    const int fd = openDevice("/dev/input/js" + std::to_string(n));
    if (fd >= 0) return std::make_unique<Device>(fd);
  }
  throw std::runtime_error("There is no joystick");
}

Device::Device(int fd) : fd_(fd) {}

Device::~Device() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<Event> Device::next(int milliseconds) {
  while (!gone_ && pending_.size() < sizeof(js_event)) {
    char buffer[sizeof(js_event)];
    const ssize_t n = ::read(fd_, buffer, sizeof(js_event) - pending_.size());
    if (n > 0) {
      pending_.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      gone_ = true;  // unplugged
      break;
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, milliseconds);
    // A timeout or a poll error returns nothing but keeps the partial bytes for the next call.
    if (ready <= 0) return std::nullopt;
    if ((p.revents & (POLLERR | POLLNVAL)) || ((p.revents & POLLHUP) && !(p.revents & POLLIN))) {
      gone_ = true;
      break;
    }
  }
  if (pending_.size() < sizeof(js_event)) return std::nullopt;
  js_event raw;
  std::memcpy(&raw, pending_.data(), sizeof raw);
  pending_.erase(0, sizeof raw);
  Event e;
  e.initial = raw.type & JS_EVENT_INIT;
  e.number = raw.number;
  switch (raw.type & ~JS_EVENT_INIT) {
    case JS_EVENT_AXIS:
      e.kind = Event::Kind::Axis;
      // -32767..32767 from the driver (a raw device may give -32768).
      e.value = std::clamp(int(raw.value) + 32768, 0, kLargestPosition);
      return e;
    case JS_EVENT_BUTTON:
      e.kind = Event::Kind::Button;
      e.value = raw.value ? 1 : 0;
      return e;
    default:
      // The retry waits 0 ms, so an unknown record that is not followed by a complete record gives
      // nothing rather than a second full wait.
      return next(0);  // a kind of record this reader does not know
  }
}

}  // namespace vantorel::joystick
