// Executable resources on Linux: a small archive appended to the runtime's
// own executable by vantorel-pack.
//
// Layout (all integers little-endian), at the very end of the executable:
//
//   executable bytes ...
//   archive body, at `offset`, `size` bytes:
//     8  magic "VTRRES01"
//     4  entry count
//     per entry:
//       2  type length   2  name length   4  reserved (0)   8  data length
//       type bytes, name bytes, data bytes
//   trailer, the last 32 bytes of the file:
//     8  magic "VTRPACK" 0x1A
//     4  format version (1)
//     4  CRC-32 of the archive body
//     8  offset of the archive body from the start of the file
//     8  size of the archive body
//
// A file whose last 32 bytes do not start with the trailer magic carries no
// archive: that is an empty archive, not an error. A file with the trailer
// magic whose archive does not check out is damaged and gives an
// ArchiveError; the reader never allocates more than the file really holds.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::resources {

// The resource type of the movie and its data, and its resource names.
inline constexpr std::string_view kRcData = "RT_RCDATA";
inline constexpr std::string_view kFlashRes = "FLASHRES";
inline constexpr std::string_view kIniRes = "INIRES";
// The command families the app may use, one name a line (absent: all).
inline constexpr std::string_view kAllowRes = "ALLOWRES";
// The address the app's listeners and servers bind (absent: every interface).
inline constexpr std::string_view kListenRes = "LISTENRES";
inline constexpr std::string_view kOcxRes = "OCXRES";
inline constexpr std::string_view kAboutBmp = "ABOUT_BMP";
inline constexpr std::string_view kAboutTxt = "ABOUT_TXT";
inline constexpr std::string_view kAboutSwf = "ABOUT_SWF";
// The application icon (a PNG or ICO file), kept under a type of its own as
// Windows keeps it apart from the raw data the movie extracts.
inline constexpr std::string_view kGroupIcon = "RT_GROUP_ICON";
inline constexpr std::string_view kMainIcon = "MAINICON";

// Limits the writer enforces, so that every archive it makes can be read.
inline constexpr size_t kMaxTypeOrNameLength = 255;

// A damaged archive, or a file that cannot be read.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ResourceEntry {
  std::string type;
  std::string name;
  std::string data;
};

class ResourceArchive {
 public:
  ResourceArchive() = default;

  // Reads the archive at the end of `path`. No archive: an empty one.
  // Throws ArchiveError when the file cannot be read or the archive is damaged.
  static ResourceArchive fromFile(const std::string& path);
  // The archive of the running executable (through /proc/self/exe).
  static ResourceArchive fromOwnExecutable();
  // Reads an archive from a whole file held in memory (fuzzing, tests).
  static ResourceArchive fromBytes(std::string_view file, const std::string& label = "data");

  bool empty() const { return entries_.empty(); }
  // Type and name are compared without regard to letter case, as Windows does.
  std::optional<std::string> find(std::string_view type, std::string_view name) const;
  // Like find, but a missing resource throws std::runtime_error
  // "Resource <NAME> not found".
  std::string require(std::string_view type, std::string_view name) const;
  const std::vector<ResourceEntry>& entries() const { return entries_; }

  // Where the executable proper ends: the archive's offset, or the file size
  // when there is no archive. The packer uses it to strip an old archive.
  uint64_t executableSize() const { return executableSize_; }

 private:
  std::vector<ResourceEntry> entries_;
  uint64_t executableSize_ = 0;
};

// Builds an archive for the packer.
class ArchiveWriter {
 public:
  // Throws std::invalid_argument for an empty or over-long type or name, or
  // a second resource of the same type and name.
  void add(std::string type, std::string name, std::string data);
  // The archive body and trailer, to be appended to an executable of
  // `executableSize` bytes.
  std::string build(uint64_t executableSize) const;

 private:
  std::vector<ResourceEntry> entries_;
};

// CRC-32 (IEEE 802.3, as zlib computes it).
uint32_t crc32(std::string_view bytes, uint32_t crc = 0);

// True when both texts are equal ignoring the letter case of A-Z.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace vantorel::resources
