/*
 * Derives names for files written beside a source by replacing or appending an extension, looking
 * only at the part of the path after the last slash.
 */
#include "imaging/file_names.h"

namespace vantorel::imaging {

std::string changeFileExt(const std::string& path, const std::string& extension) {
  const size_t dot = path.find_last_of("./");
  if (dot != std::string::npos && path[dot] == '.') return path.substr(0, dot) + extension;
  return path + extension;
}

std::string movieNameFor(const std::string& picture) {
  const size_t slash = picture.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = picture.rfind('.');
  // A name's leading dot (a hidden file) starts no extension.
  const bool hasExtension = dot != std::string::npos && dot > nameStart;
  std::string movie = hasExtension ? picture.substr(0, dot) + ".swf" : picture + ".swf";
  // A picture that already ends in ".swf" gets its own path back from the swap, so "a.swf" becomes
  // "a.swf.swf".
  if (movie == picture) movie += ".swf";
  return movie;
}

}  // namespace vantorel::imaging
