/*
 * Finds the program the desktop opens for a file extension. defaultApplicationProgram turns the
 * extension into a MIME type through Qt's MIME database, then tries that type and each of its
 * ancestors in turn. For each type, programForMimeType searches every mimeapps.list for Default
 * Applications, then every list for Added Associations, then each applications folder's
 * mimeinfo.cache. Each hit is a ";" list of desktop file ids; the first id whose launcher is found
 * and whose Exec line yields a program wins. Environment variables and files are read again on
 * every call; nothing is cached.
 */
#include "platform/files/associations.h"

#include <unistd.h>

#include <QMimeDatabase>
#include <QMimeType>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/files/shell_folders.h"

namespace vantorel::files {
namespace {

// Empty parts are dropped, so "a::b:" gives {"a", "b"}. Callers rely on this when they read dir[0]
// without checking for an empty string.
std::vector<std::string> splitList(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// An unset or empty variable falls back to the default list. Relative entries are dropped, because
// the XDG base directory rules allow only absolute paths.
std::vector<std::string> dataDirs() {
  const char* value = std::getenv("XDG_DATA_DIRS");
  const std::string text = value && value[0] ? value : "/usr/local/share:/usr/share";
  std::vector<std::string> dirs;
  for (const auto& dir : splitList(text, ':'))
    if (dir[0] == '/') dirs.push_back(dir);
  return dirs;
}

// Same rules as dataDirs, for the configuration folders.
std::vector<std::string> configDirs() {
  const char* value = std::getenv("XDG_CONFIG_DIRS");
  const std::string text = value && value[0] ? value : "/etc/xdg";
  std::vector<std::string> dirs;
  for (const auto& dir : splitList(text, ':'))
    if (dir[0] == '/') dirs.push_back(dir);
  return dirs;
}

// The value of `key` in `section` of an INI-like desktop file.
std::optional<std::string> iniValue(const std::string& path, const std::string& section,
                                    const std::string& key) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    // Removes the carriage return left at the end of lines in files written with CRLF endings.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      // Every header line decides again whether we are inside the section, so a section named
      // twice is searched in both places. The first matching key is returned.
      inSection = line == "[" + section + "]";
      continue;
    }
    if (!inSection) continue;
    // Lines without "=" are skipped, which covers blank lines and most comment lines.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Only trailing spaces are trimmed from the key, so "Exec = gedit %U" gives the name "Exec"
    // and the value "gedit %U". A line with leading spaces never matches.
    std::string name = line.substr(0, eq);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name != key) continue;
    size_t start = eq + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    // Leading spaces of the value are dropped; trailing spaces are kept.
    return line.substr(start);
  }
  return std::nullopt;
}

// mimeapps.list files in the order the freedesktop MIME applications rules give.
std::vector<std::string> mimeappsLists() {
  std::vector<std::string> desktops;
  // Desktop names are lowercased. For XDG_CURRENT_DESKTOP="GNOME:Unity", each folder contributes
  // gnome-mimeapps.list, then unity-mimeapps.list, then mimeapps.list.
  if (const char* current = std::getenv("XDG_CURRENT_DESKTOP"))
    for (auto name : splitList(current, ':')) {
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      desktops.push_back(name);
    }
  std::vector<std::string> lists;
  auto add = [&](const std::string& dir) {
    if (dir.empty()) return;
    for (const auto& d : desktops) lists.push_back(dir + "/" + d + "-mimeapps.list");
    lists.push_back(dir + "/mimeapps.list");
  };
  // Order of folders: user config, system config folders, user applications, then system
  // applications folders.
  add(xdgConfigHome());
  for (const auto& dir : configDirs()) add(dir);
  const std::string dataHome = xdgDataHome();
  if (!dataHome.empty()) add(dataHome + "/applications");
  for (const auto& dir : dataDirs()) add(dir + "/applications");
  return lists;
}

// The launcher file of a desktop file id ("org.gnome.gedit.desktop"); a "-"
// in the id may stand for a subfolder.
std::string findLauncher(const std::string& id) {
  for (const auto& dir : applicationFolders()) {
    const std::string direct = dir + "/" + id;
    if (access(direct.c_str(), R_OK) == 0) return direct;
    // Each candidate turns only one dash into a slash. For "a-b-c.desktop" the paths tried are
    // a-b-c.desktop, a/b-c.desktop and a-b/c.desktop.
    std::string nested = id;
    for (size_t dash = nested.find('-'); dash != std::string::npos;
         dash = nested.find('-', dash + 1)) {
      std::string candidate = nested;
      candidate[dash] = '/';
      const std::string path = dir + "/" + candidate;
      if (access(path.c_str(), R_OK) == 0) return path;
    }
  }
  // Empty when no folder holds a readable launcher for the id.
  return std::string();
}

std::string programOfLauncher(const std::string& id) {
  const std::string launcher = findLauncher(id);
  if (launcher.empty()) return std::string();
  // A launcher without an Exec key in [Desktop Entry] yields "".
  const auto exec = iniValue(launcher, "Desktop Entry", "Exec");
  return exec ? execProgram(*exec) : std::string();
}

std::string firstProgram(const std::string& list) {
  // Ids are tried in list order. An id whose launcher is missing, or whose program cannot be
  // found, is skipped.
  for (const auto& id : splitList(list, ';')) {
    const std::string program = programOfLauncher(id);
    if (!program.empty()) return program;
  }
  return std::string();
}

std::string programForMimeType(const std::string& mimeType) {
  // Three separate passes, so a Default Applications entry in any list beats an Added Associations
  // entry, even one from the user's own list.
  const auto lists = mimeappsLists();
  for (const auto& list : lists)
    if (const auto ids = iniValue(list, "Default Applications", mimeType))
      if (std::string p = firstProgram(*ids); !p.empty()) return p;
  for (const auto& list : lists)
    if (const auto ids = iniValue(list, "Added Associations", mimeType))
      if (std::string p = firstProgram(*ids); !p.empty()) return p;
  // The cache of each applications folder is used only when no mimeapps.list answers.
  for (const auto& dir : applicationFolders())
    if (const auto ids = iniValue(dir + "/mimeinfo.cache", "MIME Cache", mimeType))
      if (std::string p = firstProgram(*ids); !p.empty()) return p;
  return std::string();
}

}  // namespace

std::vector<std::string> applicationFolders() {
  std::vector<std::string> folders;
  const std::string dataHome = xdgDataHome();
  // The user's data folder comes first, so its launchers shadow system ones of the same id.
  if (!dataHome.empty()) folders.push_back(dataHome + "/applications");
  for (const auto& dir : dataDirs()) folders.push_back(dir + "/applications");
  return folders;
}

std::string execProgram(const std::string& execLine) {
  // The first argument, with the quoting rules of the Exec key.
  std::string program;
  size_t i = 0;
  while (i < execLine.size() && execLine[i] == ' ') ++i;
  // A quoted program ends at the next unescaped quote or at the end of the line, and a backslash
  // keeps the character after it. For "\"/opt/my app/run\" %f" this gives /opt/my app/run.
  if (i < execLine.size() && execLine[i] == '"') {
    for (++i; i < execLine.size() && execLine[i] != '"'; ++i) {
      if (execLine[i] == '\\' && i + 1 < execLine.size()) ++i;
      program.push_back(execLine[i]);
    }
  } else {
    // An unquoted program ends at the first space; tabs are not separators here.
    for (; i < execLine.size() && execLine[i] != ' '; ++i) program.push_back(execLine[i]);
  }
  // A program containing "/" is returned without checking that it exists. An empty program is
  // returned as "".
  if (program.empty() || program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  // Uses the first PATH folder holding an executable of that name. For "gedit %U" this is
  // /usr/bin/gedit when only /usr/bin has it.
  for (const auto& dir : splitList(path ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}

std::string defaultApplicationProgram(const std::string& extension) {
  // Needs a leading dot and at least one more character: ".txt" passes, "." and "txt" give "".
  if (extension.size() < 2 || extension[0] != '.') return std::string();
  const QMimeDatabase database;
  // The made-up name "file.txt" makes the database match by extension alone; no file is read.
  const QMimeType type = database.mimeTypeForFile(QString::fromStdString("file" + extension),
                                                  QMimeDatabase::MatchExtension);
  // isDefault means no type matched the extension, and the generic fallback came back.
  if (!type.isValid() || type.isDefault()) return std::string();
  QStringList candidates{type.name()};
  candidates += type.allAncestors();
  for (const QString& candidate : candidates) {
    // Skipping this type keeps every unknown binary type from ending at a catch-all handler.
    if (candidate == QLatin1String("application/octet-stream")) continue;  // says nothing
    std::string program = programForMimeType(candidate.toStdString());
    if (!program.empty()) return program;
  }
  return std::string();
}

}  // namespace vantorel::files
