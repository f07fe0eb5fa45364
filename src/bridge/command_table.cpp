#include "bridge/command_table.h"

#include <stdexcept>

namespace vantorel {

void CommandTable::add(CommandRow row) {
  const std::string key = row.name;
  if (!rows_.emplace(key, std::move(row)).second)
    throw std::logic_error("command registered twice: " + key);
}

const CommandRow* CommandTable::find(const std::string& lowerCaseName) const {
  const auto it = rows_.find(lowerCaseName);
  return it == rows_.end() ? nullptr : &it->second;
}

std::vector<const CommandRow*> CommandTable::rows() const {
  std::vector<const CommandRow*> out;
  out.reserve(rows_.size());
  for (const auto& [name, row] : rows_) out.push_back(&row);
  return out;
}

std::string commandReference(const CommandTable& table) {
  std::map<std::string, std::vector<const CommandRow*>> byFamily;
  for (const CommandRow* row : table.rows()) byFamily[row->family].push_back(row);

  std::string out =
      "# Command reference\n\n"
      "Generated from the command table (`vantorel --list-commands` prints the same names).\n"
      "A movie calls a command with `fscommand(\"vantorel.<name>\", \"<parameter list>\")`.\n"
      "Parameters marked *name* are result variables (resolved by name); the others are\n"
      "resolved by value: a variable name, or an expression with double quotes and `&`.\n\n";
  out += std::to_string(table.size()) + " commands.\n";
  for (const auto& [family, rows] : byFamily) {
    out += "\n## " + family + "\n\n| Command | Parameters | What it does |\n|---|---|---|\n";
    for (const CommandRow* row : rows) {
      std::string params;
      for (size_t i = 0; i < row->params.size(); ++i) {
        if (i) params += ", ";
        params += std::to_string(i + 1) + " " + row->params[i].name +
                  (row->params[i].mode == ParamMode::Name ? " (*name*)" : "");
      }
      if (params.empty()) params = "none";
      out += "| `" + row->name + "` | " + params + " | " + row->summary + " |\n";
    }
  }
  return out;
}

}  // namespace vantorel
