/*
 * Compacts an SQLite database by writing a compacted copy beside it and renaming the copy over it.
 * A second connection takes the write lock first; the first writes the copy with VACUUM INTO, then
 * the copy is checked, given the original's mode and owner, synced, renamed into place, and the
 * folder synced before the lock is dropped. TemporaryCopy unlinks the copy when anything throws
 * before the rename.
 */
#include "commands/data/localdb/compaction.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "bridge/errors.h"

namespace vantorel::localdb {
namespace {

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

Database openDatabase(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // Owned before the check: sqlite3_open_v2 can hand back a handle even when it fails, and the
  // throw must still close it.
  Database owned(db);
  if (rc != SQLITE_OK)
    throw CommandError("Cannot open the database " + path + ": " +
                       (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  // Waits up to five seconds for another connection's lock instead of failing at once as busy.
  sqlite3_busy_timeout(db, 5000);
  return owned;
}

void execute(sqlite3* db, const char* sql, const std::string& what) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string reason = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw CommandError("Cannot compact the database " + what + ": " + reason);
  }
}

// Removes the temporary copy unless it became the database.
class TemporaryCopy {
 public:
  explicit TemporaryCopy(const std::string& database) {
    const size_t slash = database.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : database.substr(0, slash);
    const std::string base = slash == std::string::npos ? database : database.substr(slash + 1);
    // Example: /data/app.db gives /data/.app.db.compact-XXXXXX for mkstemp to fill in; the same
    // folder keeps the rename within one file system.
    std::string pattern = folder + "/." + base + ".compact-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
      throw CommandError("Cannot compact the database " + database +
                         ": cannot create a file in its folder: " + std::strerror(errno));
    ::close(fd);
    path_ = pattern;
  }
  ~TemporaryCopy() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // Called after the rename, when the path names the database itself.
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

bool syncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

void compactDatabase(const std::string& path) {
  struct stat original {};
  // A folder or anything else not a regular file is reported as not found.
  if (::stat(path.c_str(), &original) != 0 || !S_ISREG(original.st_mode))
    throw CommandError("Could not find file '" + path + "'.");
  const Database source = openDatabase(path, SQLITE_OPEN_READWRITE);
  // A second connection holds the write lock from before the copy until
  // after the rename, so nothing written meanwhile can be lost.
  const Database guard = openDatabase(path, SQLITE_OPEN_READWRITE);
  // Taken before the copy starts; the busy timeout applies if another writer holds the lock.
  execute(guard.get(), "BEGIN IMMEDIATE", path);
  TemporaryCopy copy(path);
  {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(source.get(), "VACUUM INTO ?1", -1, &statement, nullptr) != SQLITE_OK)
      throw CommandError("Cannot compact the database " + path + ": " +
                         sqlite3_errmsg(source.get()));
    // SQLITE_TRANSIENT makes SQLite copy the path before the call returns.
    sqlite3_bind_text(statement, 1, copy.path().c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE)
      throw CommandError("Cannot compact the database " + path + ": " +
                         sqlite3_errmsg(source.get()));
  }
  {
    const Database check = openDatabase(copy.path(), SQLITE_OPEN_READONLY);
    sqlite3_stmt* statement = nullptr;
    // False when the check cannot be prepared, yields no row, or its first row is not "ok".
    bool whole =
        sqlite3_prepare_v2(check.get(), "PRAGMA quick_check", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW &&
        std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "ok") == 0;
    sqlite3_finalize(statement);
    if (!whole) throw CommandError("Cannot compact the database " + path + ": the copy is damaged");
  }
  ::chmod(copy.path().c_str(), original.st_mode & 07777);
  if (::chown(copy.path().c_str(), original.st_uid, original.st_gid) != 0) {
    // Only the owner's own files can be given away; the copy stays the caller's.
  }
  // Synced before the rename, so the file that replaces the database has its content on disk
  // first.
  if (!syncPath(copy.path(), O_RDONLY))
    throw CommandError("Cannot compact the database " + path + ": cannot write the copy");
  if (::rename(copy.path().c_str(), path.c_str()) != 0)
    throw CommandError("Cannot compact the database " + path + ": " + std::strerror(errno));
  copy.keep();
  const size_t slash = path.find_last_of('/');
  // Example: /data/app.db syncs /data/, recording the rename; a failure is not reported, since the
  // database is already replaced.
  syncPath(slash == std::string::npos ? "." : path.substr(0, slash + 1), O_RDONLY | O_DIRECTORY);
  // The guard wrote nothing; its end cannot change the new file.
  sqlite3_exec(guard.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace vantorel::localdb
