#pragma once
// Scanners and cameras through SANE: the devices it offers and one picture
// from one of them.

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel::scanner {

class ScanError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Device {
  std::string name;  // what scan() takes, e.g. "test:0"
  std::string vendor;
  std::string model;
  std::string type;
  // "vendor model (name)", for a chooser.
  std::string label() const;
};

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;  // 0xFFRRGGBB, rows top to bottom
};

// Every device SANE finds (network scanners included). Throws ScanError
// when SANE cannot start.
std::vector<Device> devices();

// One picture from the device with its own settings. `cancel` set from
// another thread ends the scan early with ScanError("Scan cancelled").
// Throws ScanError with SANE's words on any failure.
Picture scan(const std::string& device, const std::atomic<bool>& cancel);

}  // namespace vantorel::scanner
