#pragma once
// The one command table: every command is one row (name, family,
// parameters, summary, handler). Dispatch, docs/commands.md and
// `vantorel --list-commands` all come from it.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vantorel {

class Call;

enum class ParamMode { Value, Name };

struct ParamSpec {
  std::string name;
  ParamMode mode = ParamMode::Value;
};

struct CommandRow {
  std::string name;    // "vantorel.<name>", lower case
  std::string family;  // e.g. "window", "files"
  std::vector<ParamSpec> params;
  std::string summary;
  std::function<void(Call&)> handler;
};

class CommandTable {
 public:
  // Adds a row; a second row of the same name is a programming error and throws.
  void add(CommandRow row);
  const CommandRow* find(const std::string& lowerCaseName) const;
  // Rows in name order.
  std::vector<const CommandRow*> rows() const;
  size_t size() const { return rows_.size(); }

 private:
  std::map<std::string, CommandRow> rows_;
};

// Markdown reference of every row, grouped by family.
std::string commandReference(const CommandTable& table);

}  // namespace vantorel
