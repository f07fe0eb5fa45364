#pragma once
// The four DOS attributes on Linux. Read-only is the owner's write
// permission (for a folder also the stored bit, since a read-only folder
// still takes new files on Windows); hidden is a leading "." or the stored bit; archive, hidden and
// system are kept in the extended attribute user.DOSATTRIB as the text
// "0x<hex>", the form Wine writes and Samba reads (Samba's binary form
// starts with the same text, so both are read).

#include <cstdint>
#include <optional>
#include <string>

namespace vantorel::files {

inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrHidden = 0x02;
inline constexpr uint32_t kAttrSystem = 0x04;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;
inline constexpr const char* kDosAttribName = "user.DOSATTRIB";

// The attributes of the file or folder (symbolic links followed); nothing
// when the path does not exist. A file without a stored value counts as
// archive, as Windows marks every newly written file.
std::optional<uint32_t> readAttributes(const std::string& path);

// Sets read-only through the permissions and stores the rest. False when
// the path does not exist or its permissions cannot change. A file system
// without extended attributes keeps only read-only (and the leading ".").
bool writeAttributes(const std::string& path, uint32_t attributes);

// The stored value alone (nothing when absent or unreadable).
std::optional<uint32_t> storedAttributes(const std::string& path);

// Copies the stored value from one file to another, if there is one.
void copyStoredAttributes(const std::string& from, const std::string& to);

// Hidden for listings: a name starting with "." or a stored hidden or system bit.
bool isHiddenEntry(const std::string& path, const std::string& name);

}  // namespace vantorel::files
