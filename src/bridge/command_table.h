#pragma once
// The one command table: every command is one row (name, family,
// parameters, summary, handler). Dispatch, docs/commands.md and
// `vantorel --list-commands` all come from it.

#include <functional>
#include <map>
#include <source_location>
#include <string>
#include <vector>

namespace vantorel {

class Call;

// How a handler reads a parameter: by value (a variable or an expression),
// by name (a result variable), or the whole parameter list as one text.
enum class ParamMode { Value, Name, List };

struct ParamSpec {
  std::string name;
  ParamMode mode = ParamMode::Value;
  // Passwords and the like: shown as "****" in the command log, the error
  // box and every other report.
  bool secret = false;
};

// What the logs show in place of a secret.
inline constexpr const char* kSecretMask = "****";

struct CommandRow {
  std::string name;    // "vantorel.<name>", lower case
  std::string family;  // e.g. "window", "files"
  std::vector<ParamSpec> params;
  std::string summary;
  std::function<void(Call&)> handler;
  // Where the row was added, relative to src/ (filled in by CommandTable::add).
  std::string source = {};

  bool isSecret(int k) const;
};

class CommandTable {
 public:
  // Adds a row; a second row of the same name is a programming error and throws.
  void add(CommandRow row, std::source_location where = std::source_location::current());
  const CommandRow* find(const std::string& lowerCaseName) const;
  // Rows in name order.
  std::vector<const CommandRow*> rows() const;
  size_t size() const { return rows_.size(); }

 private:
  std::map<std::string, CommandRow> rows_;
};

// Markdown reference of every row, grouped by family.
std::string commandReference(const CommandTable& table);

// One line per row: name, family and the source file of its handler.
std::string commandListing(const CommandTable& table, bool verbose);

// The parameter list as the logs and the error box show it: the fields that
// secret parameters are read from replaced by "****".
std::string maskedArguments(const CommandRow* row, const std::string& arguments);

}  // namespace vantorel
