#pragma once
// How the imaging commands name the files they write beside their sources.

#include <string>

namespace vantorel::imaging {

// The path with its extension (from the last "." of the file name on)
// replaced by `extension`, or `extension` appended when the name has none.
// A dot in a folder name is never taken for the extension.
std::string changeFileExt(const std::string& path, const std::string& extension);

// The movie written for a JPEG picture: ".jpg" or ".jpeg" (any case) at the
// end of the file name becomes ".swf"; any other extension is replaced too,
// and a name without one gets ".swf" added. The answer never names the
// picture itself.
std::string movieNameFor(const std::string& picture);

}  // namespace vantorel::imaging
