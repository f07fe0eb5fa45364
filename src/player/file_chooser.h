#pragma once
// How a movie's FileReference asks the user for files. The engine has no
// dialogs of its own: the host supplies a FileChooser; without one every
// dialog a movie opens counts as dismissed by the user.

#include <string>
#include <vector>

namespace vantorel::player {

// One entry of a movie's type list: "Images" with "*.jpg;*.png".
struct FileFilter {
  std::string description;
  std::string extension;  // patterns separated by semicolons
  std::string macType;    // empty when the movie gave none
};

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // Asks for files to open (several when many is set) among the filters
  // (all files when there are none); the local paths chosen, none when the
  // user dismissed the dialog. Called between frames.
  virtual std::vector<std::string> chooseToOpen(const std::vector<FileFilter>& filters,
                                                bool many) = 0;
  // Asks where to save a file the movie downloads, offering defaultName;
  // the local path chosen, empty when the user dismissed the dialog. A host
  // without a save dialog dismisses it.
  virtual std::string chooseToSave(const std::string& /*defaultName*/) { return {}; }
};

}  // namespace vantorel::player
