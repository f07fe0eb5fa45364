#pragma once
// Whole-file reading and writing for the text and cipher commands, and the
// file copies. Writing never leaves a half-written file behind: the bytes go
// to a temporary file in the same folder, which then replaces the target in
// one rename.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantorel::files {

// Every byte of the file, unchanged. Throws std::runtime_error
// "Cannot open file <path>" when the file cannot be opened or read (a
// folder included).
std::string readWholeFile(const std::string& path);

// Creates or replaces the file with exactly `bytes`. An existing file keeps
// its permissions and stored DOS attributes; a symbolic link is written
// through to its target. Throws std::runtime_error "Cannot create file
// <path>" when the file cannot be written, which includes a read-only file
// (no owner write permission) and a missing folder; the old file is then
// untouched.
void writeWholeFile(const std::string& path, std::string_view bytes);

// Writes `bytes` to a fresh temporary file beside `target` and renames it
// over `target`; `mode` is applied to the new file (0 keeps the default).
// False on any failure, with nothing left behind.
bool replaceFileAtomically(const std::string& target, std::string_view bytes, unsigned mode = 0);

// The same with the content written by `writeContent` into the temporary
// file's descriptor (false from it abandons the file).
bool replaceFileWith(const std::string& target, unsigned mode,
                     const std::function<bool(int fd)>& writeContent);

// Copies everything readable from one descriptor to another.
bool copyFileContents(int from, int to);

}  // namespace vantorel::files
