#include "platform/files/dos_attributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdio>
#include <cstdlib>

namespace vantorel::files {
namespace {

constexpr uint32_t kStoredBits = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

std::string baseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool dotName(const std::string& name) {
  return name.size() > 1 && name[0] == '.' && name != "..";
}

}  // namespace

std::optional<uint32_t> storedAttributes(const std::string& path) {
  char buffer[256];
  const ssize_t n = getxattr(path.c_str(), kDosAttribName, buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  buffer[n] = '\0';  // Samba's binary form has a null after the text anyway
  if (n < 3 || buffer[0] != '0' || (buffer[1] != 'x' && buffer[1] != 'X')) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(buffer + 2, &end, 16);
  if (end == buffer + 2) return std::nullopt;
  return static_cast<uint32_t>(value);
}

std::optional<uint32_t> readAttributes(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  const bool directory = S_ISDIR(st.st_mode);
  uint32_t attributes = 0;
  if (const auto stored = storedAttributes(path)) {
    // A folder's read-only bit lives only in the stored value (see below).
    attributes = *stored & (directory ? kStoredBits : kAttrHidden | kAttrSystem | kAttrArchive);
  } else if (!directory) {
    attributes = kAttrArchive;
  }
  if (directory) attributes |= kAttrDirectory;
  if (!(st.st_mode & S_IWUSR)) attributes |= kAttrReadOnly;
  if (dotName(baseName(path))) attributes |= kAttrHidden;
  return attributes;
}

bool writeAttributes(const std::string& path, uint32_t attributes) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  // On Windows a read-only folder still takes new files, so a folder keeps
  // its write permission and the bit is only stored.
  if (!(attributes & kAttrReadOnly)) {
    mode |= S_IWUSR;
  } else if (!S_ISDIR(st.st_mode)) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  }
  if (mode != (st.st_mode & 07777) && chmod(path.c_str(), mode) != 0) return false;
  uint32_t stored = attributes & kStoredBits;
  if (S_ISDIR(st.st_mode)) stored |= kAttrDirectory;
  char text[32];
  const int n = std::snprintf(text, sizeof text, "0x%x", stored);
  // No extended attributes here (ENOTSUP): read-only above is all we can keep.
  setxattr(path.c_str(), kDosAttribName, text, static_cast<size_t>(n), 0);
  return true;
}

void copyStoredAttributes(const std::string& from, const std::string& to) {
  char buffer[256];
  const ssize_t n = getxattr(from.c_str(), kDosAttribName, buffer, sizeof buffer);
  if (n > 0) setxattr(to.c_str(), kDosAttribName, buffer, static_cast<size_t>(n), 0);
}

bool isHiddenEntry(const std::string& path, const std::string& name) {
  if (!name.empty() && name[0] == '.') return true;
  const auto stored = storedAttributes(path);
  return stored && (*stored & (kAttrHidden | kAttrSystem));
}

}  // namespace vantorel::files
