/*
 * Stores the registered command rows keyed by name and renders them in three forms: a Markdown
 * reference grouped by family, a plain listing of names, and argument text with secret fields
 * masked. add fills in a row's source file from the caller's location when the row gives none, and
 * it rejects a second row with the same name. find matches the name exactly, so callers pass it
 * already in lower case.
 */
#include "bridge/command_table.h"

#include <stdexcept>

#include "bridge/fields.h"

namespace vantorel {

bool CommandRow::isSecret(int k) const {
  // k is 1-based. Zero, negative numbers and numbers beyond the declared parameters are never
  // secret.
  return k >= 1 && size_t(k) <= params.size() && params[size_t(k) - 1].secret;
}

namespace {

// "…/src/commands/x/y.cpp" -> "commands/x/y.cpp"
std::string sourceFile(const char* path) {
  const std::string p = path;
  // The last "src/" is used, so a parent folder also named src does not change the result. A path
  // without "src/" is kept whole.
  const size_t at = p.rfind("src/");
  return at == std::string::npos ? p : p.substr(at + 4);
}

}  // namespace

void CommandTable::add(CommandRow row, std::source_location where) {
  if (row.source.empty()) row.source = sourceFile(where.file_name());
  const std::string key = row.name;
  // emplace leaves the first row in place on a duplicate name; the throw then reports the clash.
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
  // byFamily is an ordered map, so the reference lists families in sorted order.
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
        params += std::to_string(i + 1) + " " + row->params[i].name;
        if (row->params[i].mode == ParamMode::Name) params += " (*name*)";
        if (row->params[i].mode == ParamMode::List) params += " (*the whole list*)";
        if (row->params[i].secret) params += " (*secret*)";
      }
      // A row with no parameters shows "none" rather than an empty cell.
      if (params.empty()) params = "none";
      out += "| `" + row->name + "` | " + params + " | " + row->summary + " |\n";
    }
  }
  return out;
}

std::string commandListing(const CommandTable& table, bool verbose) {
  std::string out;
  for (const CommandRow* row : table.rows()) {
    out += row->name;
    if (verbose) out += "\t" + row->family + "\t" + row->source;
    out += "\n";
  }
  return out;
}

// Arguments come back unchanged when there is no row, no secret parameter or no argument text. A
// row whose only parameter takes the whole list as a secret hides the entire text.
std::string maskedArguments(const CommandRow* row, const std::string& arguments) {
  if (!row) return arguments;
  bool anySecret = false;
  for (const ParamSpec& p : row->params) anySecret = anySecret || p.secret;
  if (!anySecret || arguments.empty()) return arguments;
  if (row->params.size() == 1 && row->params[0].mode == ParamMode::List) return kSecretMask;
  // Field j is what parameter j reads; the last field also serves every
  // parameter beyond it.
  int fields = 1;
  for (char c : arguments) fields += c == ',';
  std::string out;
  // This applies the same rule as Call::secret. For example, with parameters (user, password
  // secret) and arguments "u,p", the result is "u" followed by the mask. With arguments "u" alone,
  // that single field also serves the password, so it is masked too.
  for (int j = 1; j <= fields; ++j) {
    bool secret = row->isSecret(j);
    if (j == fields)
      for (int k = j + 1; size_t(k) <= row->params.size(); ++k) secret = secret || row->isSecret(k);
    if (j > 1) out += ',';
    out += secret ? std::string(kSecretMask) : field(arguments, ',', j);
  }
  return out;
}

}  // namespace vantorel
