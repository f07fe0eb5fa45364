/*
 * Writes a file through a hidden sibling ".<name>.part-<number>", which is renamed over the target
 * only by commit. fd_ and temporary_ record what still has to be closed or removed. abandon, also
 * run by the destructor, clears both, so a failed or dropped transfer leaves only the old target.
 */
#include "platform/files/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <stdexcept>

namespace vantorel::files {

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
  const size_t slash = target_.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : target_.substr(0, slash);
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  // One generator per thread, seeded once. Up to 16 random names are tried with O_EXCL, so an
  // existing file is never reused. Any error other than EEXIST stops at once.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    temporary_ = folder + "/." + base + ".part-" + std::to_string(random() % 1000000000);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) throw std::runtime_error("Cannot create file " + target_);
}

AtomicFile::~AtomicFile() {
  abandon();
}

void AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0) throw std::runtime_error("Cannot write file " + target_);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, so the loop cannot spin forever. The temporary file is
    // removed before the throw.
    if (n <= 0) {
      abandon();
      throw std::runtime_error("Cannot write file " + target_);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void AtomicFile::commit() {
  if (fd_ < 0) throw std::runtime_error("Cannot write file " + target_);
  // The data is on disk before the rename makes it the file.
  bool ok = ::fdatasync(fd_) == 0;
  // close runs even when fdatasync failed. fd_ is reset so that abandon never closes the
  // descriptor twice.
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  if (ok) ok = ::rename(temporary_.c_str(), target_.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary_.c_str());
    throw std::runtime_error("Cannot write file " + target_);
  }
  // Cleared after the rename, so the destructor cannot unlink a later file that reuses this name.
  temporary_.clear();
}

void AtomicFile::abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

}  // namespace vantorel::files
