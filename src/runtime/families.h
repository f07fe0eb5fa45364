#pragma once
// Every command family of the runtime, listed once. Adding a family: its
// folder under src/commands/ with a library registered by vantorel_family(),
// its descriptor, and one line in families.cpp.

#include <vector>

#include "bridge/command_table.h"
#include "bridge/family.h"

namespace vantorel {

const std::vector<const Family*>& allFamilies();

// The table as the reference sees it: rows only, handlers never run, no
// window behind them.
CommandTable referenceTable();

}  // namespace vantorel
