#pragma once
// Which window a start creates: decided by the first argument, as screen
// savers are started, and otherwise by the end of the executable's path.

#include <string>
#include <vector>

namespace vantorel {

enum class RunMode {
  Application,  // the host window
  ScreenSaver,  // the host window, full-screen play ("/S")
  Configure,    // the about window ("/C", "-C", or a screen saver started bare)
  Preview,      // the preview window inside another window ("/P <window id>")
  None,         // nothing to show: the process ends at once
};

// `arguments` excludes the program itself.
RunMode chooseRunMode(const std::vector<std::string>& arguments, const std::string& executablePath);

const char* runModeName(RunMode mode);

// The executable's file name without its extension: what two starts of the
// same program share.
std::string programBaseName(const std::string& executablePath);

}  // namespace vantorel
