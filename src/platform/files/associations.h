#pragma once
// The desktop's default application for a kind of file, found the
// freedesktop way: the extension's MIME type (shared-mime-info, then its
// parent types), the mimeapps.list files, then the applications' own
// mimeinfo.cache, and finally the launcher's Exec program.

#include <string>
#include <vector>

namespace vantorel::files {

// The program path of the default application for files with this
// extension (".txt"), resolved through PATH; "" when there is none.
std::string defaultApplicationProgram(const std::string& extension);

// The program of a launcher's Exec line: the first word, unquoted,
// resolved through PATH when it has no "/"; "" when there is none.
std::string execProgram(const std::string& execLine);

// The folders searched for applications, most important first.
std::vector<std::string> applicationFolders();

}  // namespace vantorel::files
