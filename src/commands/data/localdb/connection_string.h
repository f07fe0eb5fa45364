#pragma once
// Connection strings of the local database commands, read into fields and
// never passed on as the movie wrote them: what each field means is decided
// here, and a value holding quotes or ";" stays inside its own field.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::localdb {

// "Key=Value" pairs in order. Keys are trimmed; values are trimmed unless
// quoted ("..." or '...' with the quote doubled inside, or {...} with "}}"
// for "}"). Throws CommandError for a quote that is never closed.
using Fields = std::vector<std::pair<std::string, std::string>>;
Fields parseConnectionString(std::string_view text);

// The value of the last field named `key` (compared without case), or null.
const std::string* findField(const Fields& fields, std::string_view key);

// Where a connection goes: an SQLite database file (the Jet forms, and Jet
// or ACE provider strings), or an ODBC connection string.
struct DataSource {
  enum class Kind { SqliteFile, Odbc } kind = Kind::SqliteFile;
  std::string path;       // SqliteFile: absolute or relative to the current folder
  bool readOnly = false;  // SqliteFile
  std::string odbc;       // Odbc: every field but Provider, each value quoted as ODBC wants
};

// The data source of a whole ADO connection string: Driver= or DSN= go to
// ODBC; a Jet or ACE provider opens the file its Data Source names (read
// only for Mode=Read or "Share Deny Write"). Anything else throws
// CommandError naming the provider.
DataSource adoDataSource(std::string_view connectionString);

// One ODBC "key=value" list: values with ";", braces, "=" or blanks at
// either end go inside braces with "}" doubled.
std::string odbcConnectionString(const Fields& fields);

}  // namespace vantorel::localdb
