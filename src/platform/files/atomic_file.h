#pragma once
// A file that appears whole or not at all, for data that arrives in pieces
// (downloads, transfers): the pieces go to a fresh temporary file beside the
// target, which replaces the target in one rename on commit(). A file never
// committed, because the transfer failed or the app closed first, is removed
// and the target is untouched.

#include <string>
#include <string_view>

namespace vantorel::files {

class AtomicFile {
 public:
  // Creates the temporary file; throws std::runtime_error
  // "Cannot create file <target>" when it cannot.
  explicit AtomicFile(std::string target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Throws std::runtime_error "Cannot write file <target>".
  void write(std::string_view bytes);
  // Flushes to disk and renames over the target; throws like write().
  void commit();
  // Removes the temporary file (the destructor does it too).
  void abandon();

  const std::string& target() const { return target_; }
  const std::string& temporaryPath() const { return temporary_; }
  bool open() const { return fd_ >= 0; }

 private:
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
};

}  // namespace vantorel::files
