#pragma once
// Shell shortcuts as freedesktop .desktop launchers.

#include <string>

namespace vantorel::files {

struct LauncherFields {
  std::string name;    // shown under the icon
  std::string target;  // program, document or folder
  std::string workingFolder;
  std::string comment;
  std::string iconFile;
  long iconIndex = 0;  // kept for round trips; desktops have no icon index
};

// The launcher text. An executable file is started directly (Exec); any
// other target becomes a link to open it (Type=Link, URL).
std::string desktopEntryText(const LauncherFields& fields);

// Where a shortcut goes: a ".lnk" ending (any case) becomes ".desktop", the
// ending desktops look for; other names stay.
std::string launcherPath(const std::string& shortcutPath);

// Writes the launcher whole and marks it executable, as desktops require of
// trusted launchers. Throws std::runtime_error "Cannot create file <path>".
void writeLauncher(const std::string& path, const LauncherFields& fields);

}  // namespace vantorel::files
