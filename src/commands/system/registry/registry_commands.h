#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bridge/command_table.h"
#include "bridge/family.h"
#include "platform/registry/registry_store.h"

namespace vantorel {

// What the registry commands keep for the host.
struct RegistryState : FamilyState {
  // The host window's current caption: the caption key and the key tests
  // follow it.
  std::function<std::string()> caption;
  // The store file; empty: RegistryStore::defaultPath().
  std::string storePath;
  // Opened on first use and kept for the run.
  std::unique_ptr<RegistryStore> store;

  RegistryStore& open();
};

// Registry commands: typed readers and writers under the five roots, key
// creation, listings, key tests, and the caption-key shortcuts.
void addRegistryCommands(CommandTable& table, RegistryState& state);
// The family: follows the WindowTitle service for the caption key.
const Family& registryFamily();

}  // namespace vantorel
