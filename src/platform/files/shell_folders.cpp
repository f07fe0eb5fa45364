/*
 * Maps the Windows shell folders to XDG locations: the home folder comes from $HOME or the
 * password database, the base folders from absolute XDG variables or their defaults under home,
 * and the desktop and documents folders from user-dirs.dirs, with fallbacks. shellFolderPath
 * checks for a home folder first and returns the empty text without one; each path it gives for a
 * listed folder ends in a slash.
 */
#include "platform/files/shell_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace vantorel::files {
namespace {

std::string absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  // XDG base directories ignore relative values.
  if (!value || value[0] != '/') return std::string();
  return value;
}

std::string withSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path;
}

}  // namespace

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0]) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return std::string();
}

std::string xdgConfigHome() {
  std::string value = absoluteEnv("XDG_CONFIG_HOME");
  if (!value.empty()) return value;
  const std::string home = homeFolder();
  return home.empty() ? std::string() : home + "/.config";
}

std::string xdgDataHome() {
  std::string value = absoluteEnv("XDG_DATA_HOME");
  if (!value.empty()) return value;
  const std::string home = homeFolder();
  return home.empty() ? std::string() : home + "/.local/share";
}

// Reads lines such as XDG_DESKTOP_DIR="$HOME/Desktop": the prefix must start the line, the
// surrounding quotes are dropped and a leading $HOME is replaced, so that line gives
// <home>/Desktop; a value that is still not absolute is skipped, and a missing file reads as no
// lines.
std::string xdgUserDir(const std::string& key) {
  const std::string config = xdgConfigHome();
  if (config.empty()) return std::string();
  std::ifstream in(config + "/user-dirs.dirs");
  const std::string wanted = "XDG_" + key + "_DIR=";
  std::string line, found;
  while (std::getline(in, line)) {
    if (line.rfind(wanted, 0) != 0) continue;
    std::string value = line.substr(wanted.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = homeFolder() + value.substr(5);
    if (!value.empty() && value[0] == '/') found = value;  // the last line wins
  }
  return found;
}

std::string shellFolderPath(ShellFolder folder) {
  const std::string home = homeFolder();
  if (home.empty()) return std::string();
  // A user folder not set in user-dirs.dirs falls back to the English name under home, for example
  // <home>/Documents/.
  auto userDir = [&](const char* key, const char* fallback) {
    const std::string value = xdgUserDir(key);
    return withSlash(value.empty() ? home + "/" + fallback : value);
  };
  switch (folder) {
    case ShellFolder::Desktop:
      return userDir("DESKTOP", "Desktop");
    case ShellFolder::Personal:
      return userDir("DOCUMENTS", "Documents");
    case ShellFolder::Favorites:
      return withSlash(xdgDataHome() + "/vantorel/Favorites");
    case ShellFolder::Startup:
      return withSlash(xdgConfigHome() + "/autostart");
    case ShellFolder::Recent:
      return withSlash(xdgDataHome() + "/vantorel/Recent");
    case ShellFolder::Fonts:
      return withSlash(xdgDataHome() + "/fonts");
    case ShellFolder::History:
      return withSlash(xdgDataHome() + "/vantorel/History");
    case ShellFolder::Programs:
      return withSlash(xdgDataHome() + "/applications");
  }
  return std::string();
}

}  // namespace vantorel::files
