#pragma once
// The movie as a file in the temporary folder, and its frame size.

#include <string>

namespace vantorel {

struct FrameSize {
  int width = 0;
  int height = 0;
};

// "rf.swf", else "rf1.swf", "rf2.swf", ... : the first name not taken in
// `folder` (which ends with "/").
std::string chooseMovieFileName(const std::string& folder);
// Whether anything, a dangling symbolic link included, has this path.
bool nameTaken(const std::string& path);

// Width and height in pixels from the frame rectangle of an FWS or CWS
// movie (twips divided by 20, truncating). Throws std::runtime_error with a
// clear text for a file that is not a movie or is cut short.
FrameSize readFrameSize(const std::string& path);

// Writes `data` as a new file `path` (created afresh, private to the user,
// never through a symbolic link); throws std::runtime_error "Cannot create
// file <path>" when it cannot, an existing file included.
void writeWholeFile(const std::string& path, const std::string& data);

// The temporary folder, ending with "/".
std::string temporaryFolder();

}  // namespace vantorel
