#pragma once
// Compacting an SQLite database file in place without ever putting it at
// risk: the compacted copy is written beside it and replaces it in one
// rename, while no other connection may write.

#include <string>

namespace vantorel::localdb {

// Compacts the database file at `path` (which must exist). Throws
// CommandError with SQLite's reason on failure; the file is then unchanged
// and the temporary copy removed.
void compactDatabase(const std::string& path);

}  // namespace vantorel::localdb
