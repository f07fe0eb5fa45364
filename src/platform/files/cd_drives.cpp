/*
 * Lists optical drives and moves their trays. drives scans the device folder for sr<digits>
 * entries, sorts them by number, then fills in each mount point from the mount table. setDoor
 * opens the device and sends an eject or close-tray ioctl. selectDrive then picks one drive from
 * that ordered list by an empty name, a letter, or a path.
 */
#include "platform/files/cd_drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantorel::files {
namespace {

// Mount table fields escape blanks and backslashes as octal "\ooo".
std::string unescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Needs three more characters after the backslash, and all must be octal digits. "\040"
    // becomes a space; any other backslash is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::string stripSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

LinuxCdDriveService::LinuxCdDriveService(std::string deviceFolder, std::string mountTable)
    : deviceFolder_(std::move(deviceFolder)), mountTable_(std::move(mountTable)) {}

std::vector<OpticalDrive> LinuxCdDriveService::drives() {
  std::vector<std::pair<long, std::string>> found;
  if (DIR* dir = opendir(deviceFolder_.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // Accepts "sr" followed by one or more digits; "sr", "sr0a" and "srx" are skipped.
      if (name.size() < 3 || name.compare(0, 2, "sr") != 0) continue;
      if (!std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      // The number is kept as the sort key, so sr10 sorts after sr2 rather than between sr1 and
      // sr2.
      found.emplace_back(std::stol(name.substr(2)), deviceFolder_ + "/" + name);
    }
    closedir(dir);
  }
  std::sort(found.begin(), found.end());
  std::vector<OpticalDrive> drives;
  for (const auto& [number, device] : found) drives.push_back({device, std::string()});
  std::ifstream mounts(mountTable_);
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string source, target;
    // Only the first two fields are read: the mounted source and its mount point.
    if (!(fields >> source >> target)) continue;
    source = unescapeMountField(source);
    // The source is unescaped before comparing. When a device appears more than once, its first
    // mount point is kept.
    for (auto& drive : drives)
      if (drive.device == source && drive.mountPoint.empty())
        drive.mountPoint = unescapeMountField(target);
  }
  return drives;
}

void LinuxCdDriveService::setDoor(const OpticalDrive& drive, bool open) {
  // O_NONBLOCK lets the device open with no disc in the drive, which closing an empty tray needs.
  const int fd = ::open(drive.device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error("Cannot open CD drive " + drive.device + ": " + std::strerror(errno));
  const int result = ::ioctl(fd, open ? CDROMEJECT : CDROMCLOSETRAY, 0);
  // errno is saved first, because close may change it before the message is built.
  const int error = errno;
  ::close(fd);
  if (result != 0)
    throw std::runtime_error(std::string("Cannot ") + (open ? "open" : "close") +
                             " the door of CD drive " + drive.device + ": " + std::strerror(error));
}

std::optional<OpticalDrive> selectDrive(const std::vector<OpticalDrive>& drives,
                                        const std::string& driveName) {
  if (driveName.empty()) {
    if (drives.empty()) return std::nullopt;
    return drives.front();
  }
  if (driveName[0] == '/') {
    // Trailing slashes are removed on both sides, so "/media/cd/" matches the mount point
    // "/media/cd".
    const std::string wanted = stripSlashes(driveName);
    for (const auto& drive : drives)
      if (drive.device == wanted ||
          (!drive.mountPoint.empty() && stripSlashes(drive.mountPoint) == wanted))
        return drive;
    return std::nullopt;
  }
  // Only the first character is used, so "e", "E:" and "e:\" all mean the second drive. "F" gives
  // index 2 and needs at least three drives. Letters before D, and non-letters, give nothing.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(driveName[0])));
  if (letter < 'D' || letter > 'Z') return std::nullopt;
  const size_t index = static_cast<size_t>(letter - 'D');
  if (index >= drives.size()) return std::nullopt;
  return drives[index];
}

}  // namespace vantorel::files
