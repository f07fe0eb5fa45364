#pragma once
// Text file and string commands: whole-file save, load and append (plain
// and UTF-8), case-insensitive replace-all and position.

#include <string>

#include "bridge/command_table.h"
#include "bridge/family.h"

namespace vantorel {

struct TextState : FamilyState {
  // The file "vantorel.saveutf8" writes; empty until the movie names one.
  std::string utf8Target;
};

void addTextCommands(CommandTable& table, TextState& state);
const Family& textFamily();

}  // namespace vantorel
