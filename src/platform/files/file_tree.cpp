/*
 * Path operations on folder trees: wildcard lookup and listing, recursive search, folder size,
 * creating and deleting trees, and copying files, links and trees. Masks are split and matched
 * with the path_match helpers. Each walk reads all the names of a folder and closes it before
 * going deeper, so only one directory handle is open at a time. Copies keep permission bits, file
 * times and the stored DOS attributes. shellCopy refuses to copy a folder into itself.
 */
#include "platform/files/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/files/dos_attributes.h"
#include "platform/files/path_match.h"
#include "platform/files/whole_file.h"

namespace vantorel::files {
namespace {

// With DirHandle, every early return closes the folder.
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

DirHandle openFolder(const std::string& folder) {
  // An empty folder string means the current directory.
  return DirHandle(opendir(folder.empty() ? "." : folder.c_str()));
}

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether an entry is a real folder (not a link to one), from d_type when
// the file system gives it.
bool isRealFolder(DIR* dir, const dirent* entry) {
  // d_type describes the entry itself, so a link to a folder reports DT_LNK and counts as not a
  // folder. When d_type is unknown, the fallback also does not follow links.
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
  struct stat st {};
  if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(st.st_mode);
}

// stat of the entry, following a link; the link itself when it dangles.
bool entryInfo(DIR* dir, const char* name, struct stat& st) {
  // The link is followed first. A dangling link falls back to its own stat, so it is still listed.
  if (fstatat(dirfd(dir), name, &st, 0) == 0) return true;
  return fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string stripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// "a" gives "", "/a" gives "/", "/a/b" gives "/a".
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join(const std::string& folder, const std::string& name) {
  // Avoids a doubled slash when the folder already ends in "/"; an empty folder yields the name
  // alone.
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The canonical form of an existing path, or of its nearest existing parent
// with the rest appended, so that "is inside" can be asked before creation.
std::string canonicalForm(const std::string& path) {
  char resolved[PATH_MAX];
  // For "/tmp/x/new/deep", where only /tmp/x exists, the result is the real path of /tmp/x
  // followed by "/new/deep".
  if (realpath(path.empty() ? "." : path.c_str(), resolved)) return resolved;
  const std::string parent = parentOf(path);
  // "/" is its own parent, which ends the recursion. A relative name like "a" reaches "" and
  // resolves against the current directory.
  if (parent == path) return path;
  return join(canonicalForm(parent), baseOf(path));
}

bool isInside(const std::string& inner, const std::string& outer) {
  const std::string a = canonicalForm(inner), b = canonicalForm(outer);
  // The outer path must be followed by "/", so "/data2" is not inside "/data". An outer path of
  // "/" contains everything.
  return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 &&
                    (b == "/" || a[b.size()] == '/'));
}

// Declared ahead because copyEntry and copyTree call each other.
bool copyTree(const std::string& source, const std::string& target);

bool copyEntry(const std::string& source, const std::string& target) {
  struct stat st {};
  // lstat, so a link is copied as a link with its text unchanged; relative links stay relative to
  // their new place.
  if (lstat(source.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    char link[PATH_MAX];
    const ssize_t n = readlink(source.c_str(), link, sizeof link - 1);
    if (n < 0) return false;
    link[n] = '\0';
    struct stat existing {};
    // symlink will not replace an existing name, so an existing non-folder target is removed
    // first; a folder there makes the copy fail.
    if (lstat(target.c_str(), &existing) == 0) {
      if (S_ISDIR(existing.st_mode)) return false;
      unlink(target.c_str());
    }
    return symlink(link, target.c_str()) == 0;
  }
  if (S_ISDIR(st.st_mode)) return copyTree(source, target);
  if (S_ISREG(st.st_mode)) return copyOneFile(source, target);
  return false;  // devices, pipes and sockets are not copied
}

bool copyTree(const std::string& source, const std::string& target) {
  struct stat st {};
  if (stat(source.c_str(), &st) != 0) return false;
  if (!isFolder(target)) {
    // The new folder gets the source's permissions plus full owner access, so entries can be
    // written into it even when the source is read-only. An existing folder is merged into, and
    // its stored attributes are left alone.
    if (mkdir(target.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0) return false;
    copyStoredAttributes(source, target);
  }
  DirHandle dir = openFolder(source);
  if (!dir) return false;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir.get()))
    if (!isDotOrDotDot(entry->d_name)) names.emplace_back(entry->d_name);
  dir.reset();
  bool ok = true;
  // The copy runs before "&& ok", so every entry is tried after a failure, and the result is false
  // if any entry failed.
  for (const auto& name : names) ok = copyEntry(join(source, name), join(target, name)) && ok;
  return ok;
}

}  // namespace

std::optional<FoundEntry> firstMatch(const std::string& path) {
  auto [folder, last] = splitLastPart(path);
  if (!hasWildcards(last)) {
    FoundEntry found;
    // Without wildcards the path is looked up directly, falling back to lstat for a dangling link.
    // "/tmp/a/" gives the name "a".
    if (stat(path.c_str(), &found.info) != 0 && lstat(path.c_str(), &found.info) != 0)
      return std::nullopt;
    found.name = baseOf(stripTrailingSlashes(path));
    return found;
  }
  DirHandle dir = openFolder(folder);
  if (!dir) return std::nullopt;
  while (const dirent* entry = readdir(dir.get())) {
    // The first match in readdir order wins, which is not sorted. Entries whose stat fails are
    // skipped.
    if (isDotOrDotDot(entry->d_name) || !matchesMask(entry->d_name, last)) continue;
    FoundEntry found;
    if (!entryInfo(dir.get(), entry->d_name, found.info)) continue;
    found.name = entry->d_name;
    return found;
  }
  return std::nullopt;
}

std::vector<std::string> listFiles(const std::string& folder, const std::string& mask) {
  std::vector<std::string> names;
  // The mask is joined to the folder and split again, so the last part is the pattern and any
  // folder part in the mask picks where to search.
  auto [searchFolder, last] = splitLastPart(folderPrefix(folder) + mask);
  if (last.empty()) return names;
  DirHandle dir = openFolder(searchFolder);
  if (!dir) return names;
  while (const dirent* entry = readdir(dir.get())) {
    if (isDotOrDotDot(entry->d_name) || !matchesMask(entry->d_name, last)) continue;
    struct stat st {};
    // Folders are excluded after links are followed. Dangling links are kept as files.
    if (!entryInfo(dir.get(), entry->d_name, st) || S_ISDIR(st.st_mode)) continue;
    names.emplace_back(entry->d_name);
  }
  return names;
}

std::vector<std::string> listFolders(const std::string& folder) {
  std::vector<std::string> names;
  const std::string prefix = folderPrefix(folder);
  DirHandle dir = openFolder(prefix);
  if (!dir) return names;
  while (const dirent* entry = readdir(dir.get())) {
    // Dot names are skipped before any stat. Links to folders count as folders.
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    if (!entryInfo(dir.get(), entry->d_name, st) || !S_ISDIR(st.st_mode)) continue;
    // Also drops folders whose stored attributes mark them hidden or system.
    if (isHiddenEntry(prefix + entry->d_name, entry->d_name)) continue;
    names.emplace_back(entry->d_name);
  }
  return names;
}

void findFiles(const std::string& folderPart, const std::string& mask,
               std::vector<std::string>& results) {
  DirHandle dir = openFolder(folderPart);
  if (!dir) return;
  std::vector<std::string> subfolders;
  // One pass gives both lists in the same enumeration order that two
  // separate searches of the folder would.
  while (const dirent* entry = readdir(dir.get())) {
    if (isDotOrDotDot(entry->d_name)) continue;
    // Results carry the folder prefix and may include matching folders. folderPart is expected to
    // be empty or to end in "/", as the recursion builds it.
    if (matchesMask(entry->d_name, mask)) results.push_back(folderPart + entry->d_name);
    // Links to folders are not descended into, so link cycles cannot recurse forever.
    if (isRealFolder(dir.get(), entry)) subfolders.emplace_back(entry->d_name);
  }
  dir.reset();  // one open folder at a time, however deep the tree
  for (const auto& name : subfolders) findFiles(folderPart + name + "/", mask, results);
}

namespace {

bool addFolderSize(const std::string& folder, int64_t& total) {
  DirHandle dir = openFolder(folder);
  if (!dir) return false;
  std::vector<std::string> subfolders;
  while (const dirent* entry = readdir(dir.get())) {
    if (isDotOrDotDot(entry->d_name)) continue;
    // Subfolders are collected and walked after the handle closes. Links are neither followed nor
    // counted, because only DT_REG or DT_UNKNOWN entries reach fstatat.
    if (entry->d_type == DT_DIR) {
      subfolders.emplace_back(entry->d_name);
      continue;
    }
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    struct stat st {};
    if (fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode))
      total += st.st_size;
    else if (S_ISDIR(st.st_mode))
      subfolders.emplace_back(entry->d_name);
  }
  dir.reset();
  for (const auto& name : subfolders)
    if (!addFolderSize(folder + "/" + name, total)) return false;
  return true;
}

}  // namespace

std::optional<int64_t> folderSize(const std::string& folder) {
  int64_t total = 0;
  // "" measures the current directory; trailing slashes are trimmed first.
  const std::string root = folder.empty() ? "." : stripTrailingSlashes(folder);
  if (!isFolder(root)) return std::nullopt;
  if (!addFolderSize(root, total)) return std::nullopt;
  return total;
}

bool makeFolders(const std::string& path) {
  const std::string folder = stripTrailingSlashes(path);
  if (folder.empty()) return false;
  if (isFolder(folder)) return true;
  const std::string parent = parentOf(folder);
  // Parents are made first: "a/b/c" makes "a", then "a/b", then "a/b/c". parent != folder stops
  // the recursion at "/".
  if (!parent.empty() && parent != folder && !makeFolders(parent)) return false;
  // A failed mkdir still succeeds when the folder now exists, e.g. made at the same moment
  // elsewhere. A file in the way gives false.
  return mkdir(folder.c_str(), 0777) == 0 || isFolder(folder);
}

bool deleteFolderTree(const std::string& path) {
  const std::string folder = stripTrailingSlashes(path);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Entries of a read-only folder cannot go until it is writable again
  // (Windows sets the attributes to normal for the same reason).
  if (!(st.st_mode & S_IWUSR)) chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU);
  DirHandle dir = openFolder(folder);
  if (!dir) return false;
  std::vector<std::pair<std::string, bool>> entries;
  while (const dirent* entry = readdir(dir.get()))
    if (!isDotOrDotDot(entry->d_name))
      entries.emplace_back(entry->d_name, isRealFolder(dir.get(), entry));
  dir.reset();
  bool all = true;
  for (const auto& [name, subfolder] : entries) {
    const std::string entryPath = folder + "/" + name;
    // Links, including links to folders, are unlinked and their targets left alone.
    if (subfolder)
      all = deleteFolderTree(entryPath) && all;
    else
      all = unlink(entryPath.c_str()) == 0 && all;
  }
  // When any entry remains, the folder is kept and false is returned.
  if (!all) return false;
  return rmdir(folder.c_str()) == 0;
}

bool copyOneFile(const std::string& source, const std::string& target) {
  struct stat st {};
  // stat follows links, so the source's target must be a regular file.
  if (stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  struct stat existing {};
  if (stat(target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return false;
    // Copying a file onto itself (same device and inode) succeeds with nothing done.
    if (existing.st_dev == st.st_dev && existing.st_ino == st.st_ino) return true;  // itself
  }
  // Streamed, so that large files need no memory of their size.
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const bool copied = replaceFileWith(target, st.st_mode & 07777,
                                      [&](int out) { return copyFileContents(in, out); });
  ::close(in);
  if (!copied) return false;
  // Access and modification times are copied; a failure here does not fail the copy.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  utimensat(AT_FDCWD, target.c_str(), times, 0);
  copyStoredAttributes(source, target);
  return true;
}

bool shellCopy(const std::string& sourceText, const std::string& targetText) {
  // An empty source or target is rejected before any path is built.
  if (sourceText.empty() || targetText.empty()) return false;
  const std::string source = stripTrailingSlashes(sourceText);
  const std::string target = stripTrailingSlashes(targetText);
  auto [folder, last] = splitLastPart(source);
  if (hasWildcards(last)) {
    DirHandle dir = openFolder(folder);
    if (!dir) return false;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir.get()))
      if (!isDotOrDotDot(entry->d_name) && matchesMask(entry->d_name, last))
        names.emplace_back(entry->d_name);
    dir.reset();
    // A mask matching nothing is a failure, and the target folder is not created.
    if (names.empty()) return false;
    if (!makeFolders(target)) return false;
    bool ok = true;
    for (const auto& name : names) {
      const std::string from = folder + name;
      const std::string to = join(target, name);
      // A matching folder whose copy would land inside itself is skipped and marks failure; the
      // other matches are still copied.
      if (isFolder(from) && isInside(to, from)) {
        ok = false;
        continue;
      }
      ok = copyEntry(from, to) && ok;
    }
    return ok;
  }
  struct stat st {};
  if (lstat(source.c_str(), &st) != 0) return false;
  // An existing target folder receives the source under its own name: copying "/a/x.txt" to the
  // folder "/b" gives "/b/x.txt". Otherwise the target is the new name.
  const std::string to = isFolder(target) ? join(target, baseOf(source)) : target;
  // Copying a folder into itself or one of its own subfolders, e.g. "/a" to "/a/b", is refused.
  if (S_ISDIR(st.st_mode) && isInside(to, source)) return false;
  const std::string parent = parentOf(to);
  // Missing parent folders of the destination are created first.
  if (!parent.empty() && !makeFolders(parent)) return false;
  return copyEntry(source, to);
}

}  // namespace vantorel::files
