#pragma once
// Optical drives and their doors. Commands reach them through this service
// so that tests can record instead of moving real trays.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::files {

struct OpticalDrive {
  std::string device;      // "/dev/sr0"
  std::string mountPoint;  // where its disc is mounted, "" when it is not
};

class CdDriveService {
 public:
  virtual ~CdDriveService() = default;
  // The optical drives in order: the first is drive "D", the next "E", ...
  virtual std::vector<OpticalDrive> drives() = 0;
  // Opens or closes the door; throws std::runtime_error naming the device
  // and the system's reason on failure.
  virtual void setDoor(const OpticalDrive& drive, bool open) = 0;
};

// The real drives: /dev/sr<n> in number order, mount points from the mount
// table, doors through the CDROMEJECT and CDROMCLOSETRAY ioctls. The folder
// and the mount table can be named for tests.
class LinuxCdDriveService : public CdDriveService {
 public:
  explicit LinuxCdDriveService(std::string deviceFolder = "/dev",
                               std::string mountTable = "/proc/self/mounts");
  std::vector<OpticalDrive> drives() override;
  void setDoor(const OpticalDrive& drive, bool open) override;

 private:
  std::string deviceFolder_;
  std::string mountTable_;
};

// The drive a movie names: "" the first drive; a letter (with or without
// ":" and a separator after it) the drive of that place from "D" on; a path
// starting with "/" the drive with that device path or mount point.
std::optional<OpticalDrive> selectDrive(const std::vector<OpticalDrive>& drives,
                                        const std::string& driveName);

}  // namespace vantorel::files
