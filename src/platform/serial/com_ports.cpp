/*
 * Maps COM numbers to device paths and lists the ports present, combining VANTOREL_COM<n>
 * environment mappings with the ttyS entries in sysfs. A mapped number hides the ttyS port of the
 * same number, and the result is read from an ordered set, so it comes out ascending without
 * duplicates.
 */
#include "platform/serial/com_ports.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

extern char** environ;

namespace vantorel::serial {

namespace {

namespace fs = std::filesystem;

constexpr const char* kMappingPrefix = "VANTOREL_COM";

// Decimal digits only, no sign, no leading zero: the n of a mapping's name.
bool plainNumber(const std::string& text) {
  // The 18-digit cap keeps std::stoll within int64_t, and rejecting a leading zero means "COM01"
  // does not map COM1.
  if (text.empty() || text.size() > 18 || text[0] == '0') return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Every COMn the environment maps, with its device.
std::vector<std::pair<int64_t, std::string>> mappings() {
  std::vector<std::pair<int64_t, std::string>> out;
  const std::string prefix = kMappingPrefix;
  // The whole environment is scanned because the mapped numbers are not known ahead.
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text = *entry;
    const size_t eq = text.find('=');
    if (eq == std::string::npos || text.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string number = text.substr(prefix.size(), eq - prefix.size());
    if (!plainNumber(number)) continue;
    // A mapping with an empty value is kept here and later fails deviceExists.
    out.emplace_back(std::stoll(number), text.substr(eq + 1));
  }
  return out;
}

bool deviceExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

}  // namespace

std::string comDevice(int64_t n) {
  if (n >= 1) {
    const std::string name = kMappingPrefix + std::to_string(n);
    // A mapping set to an empty value gives an empty path.
    if (const char* mapped = std::getenv(name.c_str())) return mapped;
    // For example, COM3 is /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(n - 1);
  }
  return "";
}

std::vector<int64_t> presentComPorts(const std::string& sysTtyFolder,
                                     const std::string& devFolder) {
  std::set<int64_t> mapped;
  std::set<int64_t> present;
  for (const auto& [n, device] : mappings()) {
    mapped.insert(n);
    if (deviceExists(device)) present.insert(n);
  }
  std::error_code ec;
  // Any error while iterating ends the loop silently, so a missing folder leaves only the mapped
  // ports.
  for (fs::directory_iterator it(sysTtyFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("ttyS", 0) != 0) continue;
    const std::string index = name.substr(4);
    // "0" is allowed on its own because plainNumber rejects leading zeros; ttyS0 becomes COM1.
    if (index != "0" && !plainNumber(index)) continue;
    const int64_t n = std::stoll(index) + 1;
    // Mapped numbers were decided above, even when their device is missing.
    if (mapped.count(n)) continue;
    std::ifstream typeFile(it->path() / "type");
    int type = 0;
    if (!(typeFile >> type) || type == 0) continue;
    if (deviceExists((fs::path(devFolder) / name).string())) present.insert(n);
  }
  return {present.begin(), present.end()};
}

}  // namespace vantorel::serial
