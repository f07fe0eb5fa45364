#pragma once
// The Windows shell folders as XDG folders. Paths end with "/"; a folder
// that has no meaning here (no home folder) gives the empty text. The
// folders are named, not created.

#include <string>

namespace vantorel::files {

enum class ShellFolder {
  Desktop,    // XDG_DESKTOP_DIR
  Personal,   // XDG_DOCUMENTS_DIR
  Favorites,  // $XDG_DATA_HOME/vantorel/Favorites
  Startup,    // $XDG_CONFIG_HOME/autostart
  Recent,     // $XDG_DATA_HOME/vantorel/Recent
  Fonts,      // $XDG_DATA_HOME/fonts
  History,    // $XDG_DATA_HOME/vantorel/History
  Programs,   // $XDG_DATA_HOME/applications
};

std::string shellFolderPath(ShellFolder folder);

// $HOME, else the password database's home folder; "" when neither.
std::string homeFolder();
// The XDG base folders (absolute values of the variables, else the defaults).
std::string xdgConfigHome();
std::string xdgDataHome();

// The value of one XDG user folder ("DESKTOP", "DOCUMENTS", ...) from
// $XDG_CONFIG_HOME/user-dirs.dirs, "$HOME" expanded; "" when not set there.
std::string xdgUserDir(const std::string& key);

}  // namespace vantorel::files
