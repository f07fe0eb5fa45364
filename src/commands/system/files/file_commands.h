#pragma once
// File and folder commands: existence, copies, deletion, folders, listings
// and search, sizes, dates, attributes, free space, path forms,
// associations, shell folders, the CD drive, resource extraction, shortcuts.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/command_table.h"
#include "bridge/family.h"
#include "platform/files/cd_drives.h"
#include "platform/resources/resource_archive.h"

namespace vantorel {

struct FilesState : FamilyState {
  // The CD drives; tests install a recording service.
  std::unique_ptr<files::CdDriveService> cdDrives = std::make_unique<files::LinuxCdDriveService>();
  // The executable's resources; read from the running executable on first
  // use when not set.
  std::shared_ptr<const resources::ResourceArchive> resources;
  // The default value of a key under HKEY_CLASSES_ROOT ("" names the root),
  // nothing when the key or the value is missing. When not set, the
  // registry store at its default path is asked (if it exists).
  std::function<std::optional<std::string>(const std::string& keyPath)> classesRootDefault;
};

void addFileCommands(CommandTable& table, FilesState& state);
// The family: takes the package's archive when the app provides one.
const Family& filesFamily();

}  // namespace vantorel
