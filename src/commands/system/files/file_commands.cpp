/*
 * Carries out the file commands, each handler reading its parameters from a Call by position and
 * writing any answer back through it under a result name. Most failures are logged only when
 * command logging is on and otherwise leave no trace, while a few (an empty folder path, a failed
 * directory change, a missing CD drive or resource) throw CommandError. The handlers work through
 * the platform file helpers, the registry store and a per-family FilesState, which holds the CD
 * drive service, an optional registry lookup and the executable's resource archive once loaded.
 * addFileCommands registers every handler with its parameter specs, and filesFamily builds the
 * state once and ties both together.
 */
#include "commands/system/files/file_commands.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "bridge/call.h"
#include "bridge/convert.h"
#include "bridge/errors.h"
#include "bridge/fields.h"
#include "bridge/log.h"
#include "bridge/message_box.h"
#include "platform/desktop/app_icon.h"
#include "platform/files/associations.h"
#include "platform/files/desktop_launcher.h"
#include "platform/files/dos_attributes.h"
#include "platform/files/file_tree.h"
#include "platform/files/path_match.h"
#include "platform/files/shell_folders.h"
#include "platform/files/whole_file.h"
#include "platform/registry/registry_store.h"

namespace vantorel {
namespace {

constexpr const char* kFamily = "files";

// Always ends with "/" so callers can append a file name directly: "/tmp" becomes "/tmp/", and an
// empty temp path becomes "/".
std::string temporaryFolder() {
  std::string folder = QDir::tempPath().toStdString();
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

// Empty when getcwd fails, for example when the path is longer than PATH_MAX or the folder no
// longer exists.
std::string currentFolder() {
  char buffer[PATH_MAX];
  if (!getcwd(buffer, sizeof buffer)) return std::string();
  return buffer;
}

// "folder/" + name, without doubling the "/" at the root.
std::string inCurrentFolder(const std::string& name) {
  const std::string folder = currentFolder();
  return (folder == "/" ? folder : folder + "/") + name;
}

// These commands fail without a message; the failure is only visible in the command log when that
// log is enabled.
void logFailure(const std::string& what) {
  if (log::commandsEnabled()) log::command("failed quietly: " + what);
}

// --- existence, copies, deletion, folders ------------------------------------------------

void fileExists(Call& call) {
  // firstMatch allows wildcards, so a pattern matching any file or folder answers "true".
  const std::string path = call.path(1);
  const std::string result = call.name(2);
  call.writeBool(result, files::firstMatch(path).has_value());
}

void folderExists(Call& call) {
  const std::string path = call.path(1);
  const std::string result = call.name(2);
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as a folder; an empty path is
  // "false" without a system call.
  call.writeBool(result, !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

void deleteFile(Call& call) {
  const std::string path = call.path(1);
  struct stat st {};
  // Folders and read-only files are not deleted, as DeleteFile refuses them.
  if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return logFailure("delete " + path);
  // lstat does not follow links, so a symbolic link is removed itself whatever its target's
  // rights; for other entries only the owner's write bit decides read-only.
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) return logFailure("delete " + path);
  if (unlink(path.c_str()) != 0) logFailure("delete " + path);
}

void copyFile(Call& call) {
  const std::string source = call.path(1);
  const std::string target = call.path(2);
  // Shared by copyfile and copyfolder, as shellCopy handles files, masks and whole folders alike.
  if (!files::shellCopy(source, target)) logFailure("copy " + source + " to " + target);
}

void makeFolder(Call& call) {
  const std::string path = call.path(1);
  // Only the empty path is an error; any other failure to create is logged and ignored.
  if (path.empty()) throw CommandError("Unable to create directory");
  if (!files::makeFolders(path)) logFailure("create folder " + path);
}

void deleteFolder(Call& call) {
  const std::string path = call.path(1);
  const std::string mode = call.value(2);
  // Any mode other than "ask" or "noask" deletes nothing, and a cancelled confirmation also leaves
  // the folder in place.
  if (mode == "ask") {
    MessageBoxRequest box;
    box.caption = "Confirm";
    box.icon = MessageIcon::Question;
    box.buttons = MessageButtons::OkCancel;
    box.text =
        "This will delete the following directory and its contents. " + path + " Are you sure?";
    if (showMessageBox(box) != MessageAnswer::Ok) return;
  } else if (mode != "noask") {
    return;
  }
  if (!files::deleteFolderTree(path)) logFailure("delete folder " + path);
}

// --- listings and search ------------------------------------------------------------------

void getFileList(Call& call, bool separated) {
  const std::string folder = call.path(1);
  const std::string mask = call.path(2);
  const std::string result = call.name(3);
  // The separator is the fourth parameter and is read only for the separated form.
  const std::string separator = separated ? call.value(4) : std::string();
  // An empty folder names nothing here (there is no current drive root).
  std::vector<std::string> names;
  if (!folder.empty()) names = files::listFiles(folder, mask);
  call.write(result, separated ? separatedList(names, separator) : lineList(names));
}

void getFolderList(Call& call, bool separated) {
  const std::string folder = call.path(1);
  const std::string result = call.name(2);
  const std::string separator = separated ? call.value(3) : std::string();
  std::vector<std::string> names;
  if (!folder.empty()) names = files::listFolders(folder);
  call.write(result, separated ? separatedList(names, separator) : lineList(names));
}

void findFile(Call& call) {
  const std::string pattern = call.path(1);
  const std::string result = call.name(2);
  // The last path part is the mask and everything before it the folder searched, recursively, by
  // findFiles.
  auto [folder, mask] = files::splitLastPart(pattern);
  std::vector<std::string> found;
  files::findFiles(folder, mask, found);
  call.write(result, separatedList(found, ";"));
}

// --- sizes, dates, attributes, space ------------------------------------------------------

void getFileSize(Call& call) {
  const std::string path = call.path(1);
  const std::string result = call.name(2);
  const auto found = files::firstMatch(path);
  // Folder entries carry no size; files of any size are reported whole.
  const int64_t size = found && !S_ISDIR(found->info.st_mode) ? found->info.st_size : 0;
  call.writeNumber(result, size);
}

void getFolderSize(Call& call) {
  const std::string path = call.path(1);
  const std::string result = call.name(2);
  // An empty optional (unreadable folder) is reported as -1, so a readable empty folder (0) can be
  // told apart from a failure.
  const auto size = files::folderSize(path);
  call.writeNumber(result, size ? *size : -1);
}

void getFileDate(Call& call) {
  const std::string path = call.path(1);
  const std::string result = call.name(2);
  const auto found = files::firstMatch(path);
  // A matching folder is treated like a missing file.
  if (!found || S_ISDIR(found->info.st_mode)) return call.write(result, "File not found");
  const QDateTime modified =
      QDateTime::fromSecsSinceEpoch(static_cast<qint64>(found->info.st_mtim.tv_sec));
  call.write(result,
             QLocale::system().toString(modified.date(), QLocale::ShortFormat).toStdString());
}

void setFileAttribs(Call& call) {
  const std::string path = call.path(1);
  const std::string change = call.value(2);
  // The change must be exactly two characters, a sign and one of A, H, R, S; anything else is
  // ignored without a log entry.
  if (change.size() != 2 || (change[0] != '+' && change[0] != '-')) return;
  uint32_t bit = 0;
  switch (change[1]) {
    case 'A':
      bit = files::kAttrArchive;
      break;
    case 'H':
      bit = files::kAttrHidden;
      break;
    case 'R':
      bit = files::kAttrReadOnly;
      break;
    case 'S':
      bit = files::kAttrSystem;
      break;
    default:
      return;
  }
  // A "+" change writes only that bit, so every other attribute is cleared; "-" reads the current
  // set first and removes just the one bit.
  uint32_t attributes = bit;
  if (change[0] == '-') {
    const auto current = files::readAttributes(path);
    if (!current) return logFailure("attributes of " + path);
    attributes = *current & ~bit;
  }
  if (!files::writeAttributes(path, attributes)) logFailure("attributes of " + path);
}

void getFileAttribs(Call& call) {
  const std::string path = call.path(1);
  const std::string archive = call.name(2);
  const std::string hidden = call.name(3);
  const std::string readOnly = call.name(4);
  const std::string system = call.name(5);
  // A missing path reads as all bits set, so every answer is "true".
  const uint32_t attributes = files::readAttributes(path).value_or(0xFFFFFFFFu);
  call.writeBool(archive, attributes & files::kAttrArchive);
  call.writeBool(hidden, attributes & files::kAttrHidden);
  call.writeBool(readOnly, attributes & files::kAttrReadOnly);
  call.writeBool(system, attributes & files::kAttrSystem);
}

void getFreeSpace(Call& call) {
  const double number = call.number(1);
  const std::string result = call.name(2);
  const double whole = std::trunc(number);
  // The number is truncated and its low byte taken: 259 gives 3, -1 gives 255; magnitudes of 9e18
  // and above become -1, which matches no drive.
  const int64_t drive = std::fabs(whole) < 9e18 ? static_cast<int64_t>(whole) & 0xFF : -1;
  // Drive 0 is the current folder's file system, 3 (C) the root one.
  const char* where = drive == 0 ? "." : drive == 3 ? "/" : nullptr;
  struct statvfs fs {};
  int64_t megabytes = 0;
  if (where && statvfs(where, &fs) == 0)
    megabytes = static_cast<int64_t>(static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize / 1048576);
  call.writeNumber(result, megabytes);
}

// --- path forms, folders, associations ----------------------------------------------------

void shortPathName(Call& call) {
  const std::string path = call.value(1);
  const std::string result = call.name(2);
  call.write(result, path);  // Linux has no short names
}

void longPathName(Call& call) {
  const std::string text = call.value(1);
  const std::string result = call.name(2);
  char resolved[PATH_MAX];
  const std::string path = slashPath(text);
  // realpath needs the path to exist and resolves links and "." or ".." parts; on failure the
  // original text, not the slashed form, is written back.
  if (!path.empty() && realpath(path.c_str(), resolved)) return call.write(result, resolved);
  call.write(result, text);
}

std::optional<std::string> registryClassesRootDefault(const std::string& keyPath) {
  const std::string storePath = RegistryStore::defaultPath();
  struct stat st {};
  // Checking for the store file first avoids opening the store when there is none.
  if (stat(storePath.c_str(), &st) != 0) return std::nullopt;  // no store, no entries
  try {
    RegistryStore store(storePath);
    const auto key = store.openKey(RegistryRoot::ClassesRoot, keyPath);
    if (!key) return std::nullopt;
    // The empty value name reads the key's default value.
    const auto value = store.value(*key, "");
    if (!value) return std::nullopt;
    return value->text();
  } catch (const RegistryError& e) {
    logFailure(std::string("registry store: ") + e.what());
    return std::nullopt;
  }
}

void getAssociation(Call& call, FilesState& state) {
  const std::string name = call.value(1);
  const std::string result = call.name(2);
  const size_t lastSeparator = name.find_last_of("\\/");
  const size_t dot = name.rfind('.');
  // Only a dot after the last separator starts an extension: "a.txt" and ".txt" give ".txt", but
  // "dir.v/file" gives an empty extension.
  const std::string extension =
      dot != std::string::npos && (lastSeparator == std::string::npos || dot > lastSeparator)
          ? name.substr(dot)
          : std::string();
  // The state may hold its own lookup in place of the registry store; when it is empty the store
  // on disk is read.
  auto lookup = state.classesRootDefault ? state.classesRootDefault : registryClassesRootDefault;
  // The registry store first; the desktop's MIME default when it has no entry.
  const std::string type = lookup(extension).value_or(std::string());
  if (!type.empty()) {
    // Two lookups chain: the extension's default names a type, and that type's open command key
    // holds the program; field 2 of the command split at double quotes is written.
    const std::string command = lookup(type + "\\Shell\\Open\\Command").value_or(std::string());
    return call.write(result, field(command, '"', 2));
  }
  call.write(result, files::defaultApplicationProgram(extension));
}

void changeDir(Call& call) {
  const std::string path = call.path(1);
  if (chdir(path.c_str()) != 0)
    throw CommandError("I/O error: cannot change directory to " + path + ": " +
                       std::strerror(errno));
}

void shellFolder(Call& call, files::ShellFolder folder) {
  const std::string result = call.name(1);
  call.write(result, files::shellFolderPath(folder));
}

// --- CD drive ------------------------------------------------------------------------------

void getCdDrive(Call& call, FilesState& state) {
  const std::string result = call.name(1);
  const auto drives = state.cdDrives->drives();
  std::string text;
  if (!drives.empty()) {
    // The mount point names the disc's files; an unmounted drive is named by its device.
    const auto& first = drives.front();
    // folderPrefix is applied only to a mount point; a device name is written as it stands.
    text = first.mountPoint.empty() ? first.device : files::folderPrefix(first.mountPoint);
  }
  call.write(result, text);
}

void cdTray(Call& call, FilesState& state, bool open) {
  const std::string driveName = call.path(1);
  // An empty drive name is passed on to selectDrive like any other; the message only differs in
  // naming the drive.
  const auto drive = files::selectDrive(state.cdDrives->drives(), driveName);
  if (!drive)
    throw CommandError(driveName.empty() ? "There is no CD drive" : "There is no CD drive " + driveName);
  state.cdDrives->setDoor(*drive, open);
}

// --- resources, prepfile, shortcuts -------------------------------------------------------

void extractTo(FilesState& state, const std::string& name, const std::string& target) {
  // These two names return without writing anything and without an error.
  if (name == "INIRES" || name == "OCXRES") return;  // the settings record and control stay in
  if (!state.resources)
    state.resources = std::make_shared<const resources::ResourceArchive>(
        resources::ResourceArchive::fromOwnExecutable());
  // Found before the old file is touched, so a missing resource loses nothing.
  const std::string data = state.resources->require(resources::kRcData, name);
  files::writeWholeFile(target, data);
}

void extract(Call& call, FilesState& state) {
  const std::string name = call.value(1);
  const std::string file = call.path(2);
  // The file name is appended to the temporary folder, which always ends with "/".
  extractTo(state, name, temporaryFolder() + file);
}

void extractAbs(Call& call, FilesState& state) {
  const std::string name = call.value(1);
  const std::string path = call.path(2);
  extractTo(state, name, path);
}

void extractAppDir(Call& call, FilesState& state) {
  const std::string name = call.value(1);
  const std::string file = call.path(2);
  // The target is built from the current folder at the time of the call, so a changedir before it
  // changes where the file lands.
  extractTo(state, name, inCurrentFolder(file));
}

void prepFile(Call& call) {
  const std::string relative = call.path(1);
  const std::string temp = temporaryFolder();
  const auto [folderPart, fileName] = files::splitLastPart(relative);
  // Parent folders are created inside the temporary folder before copying; a failure here is not
  // checked and shows up as a failed copy.
  if (!folderPart.empty()) files::makeFolders(temp + folderPart);
  const std::string target = temp + relative;
  const std::string source = inCurrentFolder(relative);
  // From the temporary folder into itself: the file is already there, and
  // removing the old copy first would lose it.
  std::error_code same;
  // With the error_code form, a missing source or target makes equivalent return false instead of
  // throwing, so the copy still runs.
  if (std::filesystem::equivalent(source, target, same)) return;
  struct stat st {};
  // An existing file or link at the target is removed first so the copy always replaces it; a
  // folder there is left alone.
  if (lstat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(target.c_str());
  if (!files::shellCopy(source, target))
    logFailure("prepare " + relative + " in " + temp);
}

// A program packed by vantorel-pack shows the icon it carries, as a Windows
// shortcut without an icon of its own shows its program's; for any other
// target the desktop chooses.
std::string packedProgramIcon(const std::string& target) {
  struct stat st {};
  // Only an existing regular file with any execute bit set is examined; anything else lets the
  // desktop choose the icon.
  if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & 0111)) return {};
  try {
    const resources::ResourceArchive archive = resources::ResourceArchive::fromFile(target);
    // A program counts as packed only when its archive holds the kFlashRes entry among its RCDATA
    // resources.
    if (!archive.find(resources::kRcData, resources::kFlashRes)) return {};
    return platform::programIconFile(archive);
  } catch (const std::exception& e) {
    logFailure("icon of " + target + ": " + e.what());
    return {};
  }
}

void makeShortcut(Call& call) {
  files::LauncherFields fields;
  fields.target = call.path(1);
  fields.workingFolder = call.path(2);
  fields.comment = call.value(3);
  fields.iconFile = call.path(4);
  const double index = std::trunc(call.number(5));
  // The index is truncated; values of 2e9 and more in magnitude become 0, keeping the conversion
  // to long in range.
  fields.iconIndex = std::fabs(index) < 2e9 ? static_cast<long>(index) : 0;
  const std::string shortcut = call.path(6);
  const std::string path = files::launcherPath(shortcut);
  auto [folder, base] = files::splitLastPart(path);
  const size_t dot = base.rfind('.');
  // The launcher's name is its file name without the last extension, "Game.desktop" giving "Game";
  // a name starting with its only dot, like ".app", is kept whole.
  fields.name = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  // An icon file given by the caller always wins over the packed program's own icon.
  if (fields.iconFile.empty()) fields.iconFile = packedProgramIcon(fields.target);
  files::writeLauncher(path, fields);
}

}  // namespace

void addFileCommands(CommandTable& table, FilesState& state) {
  using P = ParamSpec;
  const auto value = ParamMode::Value;
  const auto name = ParamMode::Name;
  // Every command is registered under the same family name; the summary is the text shown for the
  // command.
  auto add = [&](const char* command, std::vector<ParamSpec> params, const char* summary,
                 std::function<void(Call&)> handler) {
    table.add({command, kFamily, std::move(params), summary, std::move(handler)});
  };

  add("vantorel.fileexists", {P{"path", value}, P{"result", name}},
      "\"true\" when the path (wildcards allowed) matches an existing file or folder.", fileExists);
  add("vantorel.folderexists", {P{"path", value}, P{"result", name}},
      "\"true\" when the path is an existing folder.", folderExists);
  add("vantorel.deletefile", {P{"path", value}},
      "Deletes one file; a folder or a read-only file stays, without a message.", deleteFile);
  add("vantorel.copyfile", {P{"source", value}, P{"target", value}},
      "Copies files (wildcards in the last part) or a folder with its contents, replacing "
      "existing files.",
      copyFile);
  add("vantorel.copyfolder", {P{"source", value}, P{"target", value}},
      "Copies a folder with its contents (or files matching a mask), replacing existing files.",
      copyFile);
  add("vantorel.makefolder", {P{"path", value}},
      "Creates the folder and every missing parent; an empty path is an error.", makeFolder);
  add("vantorel.deletefolder", {P{"path", value}, P{"mode", value}},
      "Deletes the folder with all its contents: \"noask\" at once, \"ask\" after the user "
      "confirms.",
      deleteFolder);
  add("vantorel.getfilelist", {P{"folder", value}, P{"mask", value}, P{"result", name}},
      "Names of the files in the folder matching the mask, each followed by CR LF.",
      [](Call& call) { getFileList(call, false); });
  add("vantorel.getfilelist_del",
      {P{"folder", value}, P{"mask", value}, P{"result", name}, P{"separator", value}},
      "Names of the files in the folder matching the mask, joined by the separator.",
      [](Call& call) { getFileList(call, true); });
  add("vantorel.getfolderlist", {P{"folder", value}, P{"result", name}},
      "Names of the visible subfolders, each followed by CR LF.",
      [](Call& call) { getFolderList(call, false); });
  add("vantorel.getfolderlist_del", {P{"folder", value}, P{"result", name}, P{"separator", value}},
      "Names of the visible subfolders, joined by the separator.",
      [](Call& call) { getFolderList(call, true); });
  add("vantorel.findfile", {P{"folderandmask", value}, P{"result", name}},
      "Full paths of every entry matching the mask in the folder and below, depth first, "
      "joined by \";\".",
      findFile);
  add("vantorel.getfilesize", {P{"path", value}, P{"result", name}},
      "Size in bytes of the first file matching the path; \"0\" when none.", getFileSize);
  add("vantorel.getfoldersize", {P{"folder", value}, P{"result", name}},
      "Total size in bytes of all files in the folder and below; \"-1\" when it cannot be read.",
      getFolderSize);
  add("vantorel.getfiledate", {P{"path", value}, P{"result", name}},
      "Modification date of the file in the short date format; \"File not found\" when missing.",
      getFileDate);
  add("vantorel.setfileattribs", {P{"path", value}, P{"change", value}},
      "\"+A\", \"+H\", \"+R\", \"+S\" set exactly that attribute; \"-A\" ... \"-S\" clear one.",
      setFileAttribs);
  add("vantorel.getfileattribs",
      {P{"path", value}, P{"archive", name}, P{"hidden", name}, P{"readonly", name},
       P{"system", name}},
      "Writes \"true\" or \"false\" for the archive, hidden, read-only and system attributes.",
      getFileAttribs);
  add("vantorel.getfreespace", {P{"drive", value}, P{"result", name}},
      "Free space in MiB: drive 0 the current folder's file system, 3 the root one; else \"0\".",
      getFreeSpace);
  add("vantorel.shortpathname", {P{"path", value}, P{"result", name}},
      "The path unchanged (there are no short names).", shortPathName);
  add("vantorel.longpathname", {P{"path", value}, P{"result", name}},
      "The canonical path of an existing file or folder; else the input unchanged.", longPathName);
  add("vantorel.getassociation", {P{"fileorextension", value}, P{"result", name}},
      "Program that opens files of this extension: the registry store's open command, else the "
      "desktop's default application.",
      [&state](Call& call) { getAssociation(call, state); });
  add("vantorel.tempdir", {P{"result", name}}, "The temporary folder, ending with \"/\".",
      [](Call& call) { call.write(call.name(1), temporaryFolder()); });
  // Answers with the current folder, the same as getcurrentdir, so it follows any earlier
  // changedir.
  add("vantorel.appdir", {P{"result", name}}, "The current folder.",
      [](Call& call) { call.write(call.name(1), currentFolder()); });
  add("vantorel.getcurrentdir", {P{"result", name}}, "The current folder.",
      [](Call& call) { call.write(call.name(1), currentFolder()); });
  add("vantorel.changedir", {P{"folder", value}},
      "Makes the folder current; a failure is an I/O error.", changeDir);
  add("vantorel.getfavorites", {P{"result", name}}, "The Favorites folder, ending with \"/\".",
      [](Call& call) { shellFolder(call, files::ShellFolder::Favorites); });
  add("vantorel.getdesktop", {P{"result", name}}, "The desktop folder, ending with \"/\".",
      [](Call& call) { shellFolder(call, files::ShellFolder::Desktop); });
  add("vantorel.getstartup", {P{"result", name}},
      "The folder of programs started with the session (autostart), ending with \"/\".",
      [](Call& call) { shellFolder(call, files::ShellFolder::Startup); });
  add("vantorel.getcddrive", {P{"result", name}},
      "The first CD drive: its mount point ending with \"/\", or its device when no disc is "
      "mounted; empty when there is none.",
      [&state](Call& call) { getCdDrive(call, state); });
  add("vantorel.opencdtray", {P{"drive", value}},
      "Opens the tray of a CD drive (a letter from D on, a device or a mount point; empty: the "
      "first).",
      [&state](Call& call) { cdTray(call, state, true); });
  add("vantorel.closecdtray", {P{"drive", value}}, "Closes the tray of a CD drive.",
      [&state](Call& call) { cdTray(call, state, false); });
  add("vantorel.extract", {P{"resource", value}, P{"filename", value}},
      "Writes a resource of the executable to the file in the temporary folder (not INIRES or "
      "OCXRES).",
      [&state](Call& call) { extract(call, state); });
  add("vantorel.extract_abs", {P{"resource", value}, P{"path", value}},
      "Writes a resource of the executable to the given path.",
      [&state](Call& call) { extractAbs(call, state); });
  add("vantorel.extract_appdir", {P{"resource", value}, P{"filename", value}},
      "Writes a resource of the executable to the file in the current folder.",
      [&state](Call& call) { extractAppDir(call, state); });
  add("vantorel.prepfile", {P{"relativepath", value}},
      "Copies a file from the current folder into the temporary folder under the same relative "
      "path.",
      prepFile);
  add("vantorel.makeshortcut",
      {P{"target", value}, P{"workingfolder", value}, P{"description", value}, P{"iconfile", value},
       P{"iconindex", value}, P{"shortcut", value}},
      "Creates a desktop launcher for the target (a \".lnk\" name becomes \".desktop\"); "
      "without an icon file, a packed movie program shows its own icon.",
      makeShortcut);
}


const Family& filesFamily() {
  using Archive = std::shared_ptr<const resources::ResourceArchive>;
  // The family is built once on first use and shared by every later caller.
  static const Family family = makeFamily<FilesState>(
      "files",
      [](FamilyContext& ctx) {
        auto state = std::make_unique<FilesState>();
        // An archive placed in the context ahead of time is used as is; without one, extractTo
        // reads the executable's own archive on first need.
        if (const Archive* archive = ctx.find<Archive>()) state->resources = *archive;
        return state;
      },
      addFileCommands);
  return family;
}

}  // namespace vantorel
