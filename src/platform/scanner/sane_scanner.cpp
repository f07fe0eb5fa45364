/*
 * Talks to SANE to list devices and to take one picture, turning each frame into 0xFFRRGGBB
 * pixels. Both entry points hold one process-wide mutex and build a Session for the call, so SANE
 * is started and exited around each call and is never used from two threads at once. scan also
 * opens the device through OpenDevice, which cancels and closes it on every exit, exceptions
 * included. Frames are read whole, then unpacked line by line with sample, and separate red, green
 * and blue frames are merged into the same pixels.
 */
#include "platform/scanner/sane_scanner.h"

#include <sane/sane.h>

#include <algorithm>
#include <mutex>

namespace vantorel::scanner {
namespace {

// SANE wants one init before use and one exit after; calls are serialised,
// so a device list and a scan never overlap.
std::mutex& saneMutex() {
  static std::mutex m;
  return m;
}

class Session {
 public:
  // The version SANE reports is not used. A failed init throws, and because the constructor did
  // not finish, the destructor never calls sane_exit for it.
  Session() {
    SANE_Int version = 0;
    const SANE_Status status = sane_init(&version, nullptr);
    if (status != SANE_STATUS_GOOD)
      throw ScanError(std::string("Cannot start SANE: ") + sane_strstatus(status));
  }
  ~Session() { sane_exit(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

class OpenDevice {
 public:
  explicit OpenDevice(const std::string& name) {
    const SANE_Status status = sane_open(name.c_str(), &handle_);
    if (status != SANE_STATUS_GOOD)
      throw ScanError("Cannot open the scanner " + name + ": " + sane_strstatus(status));
  }
  ~OpenDevice() {
    // Cancelling before closing ends any scan still running when an exception leaves scan.
    sane_cancel(handle_);
    sane_close(handle_);
  }
  OpenDevice(const OpenDevice&) = delete;
  OpenDevice& operator=(const OpenDevice&) = delete;
  SANE_Handle get() const { return handle_; }

 private:
  SANE_Handle handle_ = nullptr;
};

void check(SANE_Status status, const char* what) {
  // A cancellation reported by the backend gets the same message as the cancel flag, so callers
  // see one error for both.
  if (status == SANE_STATUS_CANCELLED) throw ScanError("Scan cancelled");
  if (status != SANE_STATUS_GOOD)
    throw ScanError(std::string(what) + ": " + sane_strstatus(status));
}

// One sample of a frame's line as 8 bits.
uint32_t sample(const std::vector<uint8_t>& line, int index, int depth) {
  // At depth 1, each byte packs 8 samples, most significant bit first, so index 10 is bit 5 of
  // byte 1. For RGB frames the caller passes 3 * x + channel as the index.
  switch (depth) {
    case 1:  // 1 is black
      return (line[size_t(index / 8)] >> (7 - index % 8)) & 1 ? 0 : 255;
    case 16:  // host byte order, high byte kept
      // Each sample takes two bytes, and only byte 2 * index + 1 is kept.
      return line[size_t(index) * 2 + 1];
    default:
      return line[size_t(index)];
  }
}

// At 4 bytes a pixel, 2^28 pixels keep the picture within 1 GiB.
constexpr size_t kLargestPicture = size_t(1) << 28;  // pixels

}  // namespace

std::string Device::label() const {
  std::string text = vendor;
  // Vendor and model are joined with a space only when both are set; with neither, the label is
  // just the name.
  if (!model.empty()) text += (text.empty() ? "" : " ") + model;
  return text.empty() ? name : text + " (" + name + ")";
}

std::vector<Device> devices() {
  std::lock_guard<std::mutex> lock(saneMutex());
  Session session;
  const SANE_Device** list = nullptr;
  check(sane_get_devices(&list, SANE_FALSE), "Cannot list the scanners");
  std::vector<Device> result;
  // A null list counts as no devices, and null fields become empty strings.
  for (int i = 0; list && list[i]; ++i) {
    const SANE_Device* d = list[i];
    result.push_back({d->name ? d->name : "", d->vendor ? d->vendor : "", d->model ? d->model : "",
                      d->type ? d->type : ""});
  }
  return result;
}

Picture scan(const std::string& name, const std::atomic<bool>& cancel) {
  std::lock_guard<std::mutex> lock(saneMutex());
  Session session;
  OpenDevice device(name);
  Picture picture;
  // A device may send one grey or RGB frame, or three single-colour frames; sane_start is called
  // again for each frame until its parameters mark the last one.
  bool last = false;
  while (!last) {
    check(sane_start(device.get()), "Cannot start the scan");
    SANE_Parameters p;
    check(sane_get_parameters(device.get(), &p), "Cannot read the scan's format");
    last = p.last_frame == SANE_TRUE;
    if (p.pixels_per_line <= 0 || p.bytes_per_line <= 0)
      throw ScanError("The scanner sent a picture without width");
    if (p.depth != 1 && p.depth != 8 && p.depth != 16)
      throw ScanError("The scanner sent " + std::to_string(p.depth) + "-bit samples");
    const bool colour = p.format == SANE_FRAME_RGB;
    if (colour && p.depth == 1) throw ScanError("The scanner sent 1-bit colour samples");
    // The first frame sets the width, and every later frame must match it.
    if (picture.width == 0) picture.width = p.pixels_per_line;
    if (p.pixels_per_line != picture.width) throw ScanError("The scanner's frames differ in width");

    // The whole frame; its line count may be unknown until it ends.
    std::vector<uint8_t> frame;
    std::vector<uint8_t> buffer(65536);
    for (;;) {
      // The cancel flag is polled between reads, so it takes effect only when a sane_read returns.
      if (cancel) {
        sane_cancel(device.get());
        throw ScanError("Scan cancelled");
      }
      SANE_Int got = 0;
      const SANE_Status status =
          sane_read(device.get(), buffer.data(), SANE_Int(buffer.size()), &got);
      if (status == SANE_STATUS_EOF) break;
      check(status, "Cannot read from the scanner");
      frame.insert(frame.end(), buffer.begin(), buffer.begin() + got);
      // Only whole lines are counted. With a width of 10000, 26844 lines give 268,440,000 pixels,
      // which is above 2^28 = 268,435,456, so the scan stops.
      if (frame.size() / size_t(p.bytes_per_line) * size_t(picture.width) > kLargestPicture)
        throw ScanError("The scanned picture is too large");
    }
    // The division drops any partial line at the end.
    const int lines = int(frame.size() / size_t(p.bytes_per_line));
    // The first frame sets the height and fills the picture with opaque black, so a colour frame
    // that sets only its own byte starts from zero in the others.
    if (picture.height == 0) {
      picture.height = lines;
      picture.argb.assign(size_t(picture.width) * size_t(lines), 0xff000000u);
    }
    // A later frame with more lines is cut to the first frame's height; with fewer, the remaining
    // rows keep what earlier frames wrote.
    const int rows = std::min(lines, picture.height);
    std::vector<uint8_t> line(size_t(p.bytes_per_line));
    for (int y = 0; y < rows; ++y) {
      // The line is copied out so that sample can index it as a vector.
      std::copy_n(frame.begin() + long(y) * p.bytes_per_line, p.bytes_per_line, line.begin());
      for (int x = 0; x < picture.width; ++x) {
        uint32_t& out = picture.argb[size_t(y) * size_t(picture.width) + size_t(x)];
        switch (p.format) {
          case SANE_FRAME_GRAY: {
            const uint32_t v = sample(line, x, p.depth);
            out = 0xff000000u | v << 16 | v << 8 | v;
            break;
          }
          case SANE_FRAME_RGB:
            out = 0xff000000u | sample(line, 3 * x, p.depth) << 16 |
                  sample(line, 3 * x + 1, p.depth) << 8 | sample(line, 3 * x + 2, p.depth);
            break;
          case SANE_FRAME_RED:
            // The mask keeps alpha and the channels that earlier frames wrote.
            out = (out & 0xff00ffffu) | sample(line, x, p.depth) << 16;
            break;
          case SANE_FRAME_GREEN:
            out = (out & 0xffff00ffu) | sample(line, x, p.depth) << 8;
            break;
          case SANE_FRAME_BLUE:
            out = (out & 0xffffff00u) | sample(line, x, p.depth);
            break;
          default:
            throw ScanError("The scanner sent frames of an unknown kind");
        }
      }
    }
  }
  return picture;
}

}  // namespace vantorel::scanner
