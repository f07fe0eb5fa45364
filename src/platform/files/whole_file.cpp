/*
 * Reads whole files through raw descriptors, and replaces files by writing a uniquely named hidden
 * temporary file beside the target, syncing it and renaming it over the target. writeWholeFile
 * resolves links, checks the old file and then hands the bytes to replaceFileAtomically, which
 * wraps replaceFileWith; copies can pass their own writer, such as copyFileContents.
 * FileDescriptor closes any descriptor it still owns when it goes out of scope.
 */
#include "platform/files/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <random>

#include "platform/files/dos_attributes.h"

namespace vantorel::files {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Gives up ownership before closing, so the destructor cannot close the same number again; the
  // result reports whether the close succeeded, which for a written file is where a late write
  // error can show.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Short writes are continued from where they stopped and interrupted calls are retried, so true
// means every byte went out.
bool writeAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string readWholeFile(const std::string& path) {
  // The lambda is declared to return a string so that "return fail();" compiles in a function
  // returning a string; it always throws instead.
  const auto fail = [&]() -> std::string { throw std::runtime_error("Cannot open file " + path); };
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail();
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return fail();
  std::string bytes;
  if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

bool replaceFileWith(const std::string& target, unsigned mode,
                     const std::function<bool(int fd)>& writeContent) {
  const std::string folder = folderOf(target);
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string temporary;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    // Up to 16 random names are tried; O_EXCL makes an existing name fail with EEXIST and move on
    // to the next, while any other error ends the attempt at once.
    temporary = folder + "/." + baseOf(target) + ".vtr-" + std::to_string(random() % 1000000000);
    // 0666 so that the umask shapes the new file like any other.
    raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) return false;
  }
  if (raw < 0) return false;
  FileDescriptor fd(raw);
  bool ok = writeContent(fd.get());
  if (ok && mode != 0) ok = fchmod(fd.get(), mode) == 0;
  // The data must be on disk before the rename makes it the file.
  if (ok) ok = fdatasync(fd.get()) == 0;
  // The close runs even after a failure so the descriptor is released, and a failed close counts
  // as a failure too.
  ok = fd.close() && ok;
  if (ok) ok = ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

bool replaceFileAtomically(const std::string& target, std::string_view bytes, unsigned mode) {
  return replaceFileWith(target, mode, [&](int fd) { return writeAll(fd, bytes); });
}

bool copyFileContents(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!writeAll(to, std::string_view(buffer, static_cast<size_t>(n)))) return false;
  }
}

void writeWholeFile(const std::string& path, std::string_view bytes) {
  const auto fail = [&] { throw std::runtime_error("Cannot create file " + path); };
  if (path.empty()) fail();
  std::string target = path;
  struct stat st {};
  unsigned mode = 0;
  bool existed = false;
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      char resolved[PATH_MAX];
      if (!realpath(path.c_str(), resolved)) fail();
      target = resolved;
      if (stat(target.c_str(), &st) != 0) fail();
    }
    if (!S_ISREG(st.st_mode)) fail();
    // A read-only file refuses to be rewritten, as it would on Windows.
    if (!(st.st_mode & S_IWUSR)) fail();
    mode = st.st_mode & 07777;
    existed = true;
  }
  // Keep the stored DOS attributes: read them before the old file goes.
  char saved[256];
  ssize_t savedLength = -1;
  // Up to 256 bytes are saved; a failed read leaves savedLength at or below zero, and then nothing
  // is restored.
  if (existed) savedLength = getxattr(target.c_str(), kDosAttribName, saved, sizeof saved);
  if (!replaceFileAtomically(target, bytes, mode)) fail();
  if (savedLength > 0)
    setxattr(target.c_str(), kDosAttribName, saved, static_cast<size_t>(savedLength), 0);
}

}  // namespace vantorel::files
