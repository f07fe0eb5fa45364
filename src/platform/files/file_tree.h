#pragma once
// Directory walks with Windows meanings on a Linux file system: listings in
// the order the file system returns entries, the depth-first search, folder
// sizes, the shell copy, folder creation and deletion. Symbolic links are
// listed as entries but never walked into, so no walk can loop.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::files {

struct FoundEntry {
  std::string name;  // without its folder
  struct stat info;  // of the link target where there is one
};

// The first entry matching `path`, whose last part may hold wildcards;
// "." and ".." never match.
std::optional<FoundEntry> firstMatch(const std::string& path);

// Names of the files (not folders) matching folder + "/" + mask, hidden ones
// included. The mask may hold a folder part of its own.
std::vector<std::string> listFiles(const std::string& folder, const std::string& mask);

// Names of the subfolders of `folder`, without hidden ones (a leading "."
// or the stored hidden or system bit).
std::vector<std::string> listFolders(const std::string& folder);

// Depth-first search: the matches of a folder (files and folders, hidden
// ones too) as folder + name, then each subfolder's in turn. `folderPart`
// is used as the prefix exactly as given ("" is the current folder).
void findFiles(const std::string& folderPart, const std::string& mask,
               std::vector<std::string>& results);

// Sum of the sizes of every regular file below `folder`; nothing when the
// folder cannot be opened or a subfolder cannot be read.
std::optional<int64_t> folderSize(const std::string& folder);

// Creates the folder and every missing parent, parents first. True when the
// folder exists afterwards.
bool makeFolders(const std::string& path);

// Deletes the folder with everything in it, going on after a failed entry;
// the folder itself goes only when all its entries went. Links are removed,
// never followed. True when the folder is gone.
bool deleteFolderTree(const std::string& path);

// The shell copy: `source` may end in a wildcard mask; a folder is copied
// with everything in it; an existing folder as target receives the source
// by its own name; existing files are replaced. Copies keep permissions,
// modification time and stored DOS attributes, and each file appears whole
// or not at all. A folder is never copied into itself. True when everything
// was copied.
bool shellCopy(const std::string& source, const std::string& target);

// Copies one file (replacing the target) as shellCopy does.
bool copyOneFile(const std::string& source, const std::string& target);

}  // namespace vantorel::files
