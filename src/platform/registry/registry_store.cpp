/*
 * Keeps a registry of keys and typed values in an SQLite file. Keys form a tree through a parent
 * column, and each key's values hang off it. Every name is stored twice, as given and case folded,
 * and lookups, uniqueness and ordering use the folded form. The private Statement class wraps
 * prepare, bind, step and finalize, and Transaction wraps a write transaction that rolls back
 * unless committed. Both turn SQLite errors into RegistryError through exec() and fail(). A value
 * is a type code plus a byte string whose layout the RegistryValue factories fix.
 */
#include "platform/registry/registry_store.h"

#include <sqlite3.h>

#include <QString>
#include <cstdlib>
#include <filesystem>

namespace vantorel {

namespace {

// Another connection's lock is waited on for up to 15 seconds before a call fails as busy.
constexpr int kBusyTimeoutMs = 15000;

// Run on every open; IF NOT EXISTS and INSERT OR IGNORE make a second run change nothing.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY,"
    " parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL,"
    " folded TEXT NOT NULL)",
    "CREATE UNIQUE INDEX IF NOT EXISTS keys_child ON keys(parent, folded)",
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY,"
    " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL,"
    " folded TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL)",
    "CREATE UNIQUE INDEX IF NOT EXISTS vals_name ON vals(key, folded)",
    // The five roots are keys 1 to 5, numbered like their root codes.
    "INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES"
    " (1, NULL, 'HKEY_CLASSES_ROOT', ''), (2, NULL, 'HKEY_CURRENT_USER', ''),"
    " (3, NULL, 'HKEY_LOCAL_MACHINE', ''), (4, NULL, 'HKEY_USERS', ''),"
    " (5, NULL, 'HKEY_CURRENT_CONFIG', '')",
};

}  // namespace

// ---- values ---------------------------------------------------------------

RegistryValue RegistryValue::string(std::string_view text, RegistryType type) {
  RegistryValue v;
  v.type = type;
  v.data.assign(text);
  // The text is stored with a terminating NUL, so "ab" is the 3 bytes a, b, 0.
  v.data.push_back('\0');
  return v;
}

RegistryValue RegistryValue::dword(uint32_t value) {
  RegistryValue v;
  v.type = RegistryType::DWord;
  // Little-endian: 0x12345678 is stored as the bytes 78 56 34 12.
  for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return v;
}

RegistryValue RegistryValue::binary(std::string_view bytes) {
  RegistryValue v;
  v.type = RegistryType::Binary;
  v.data.assign(bytes);
  return v;
}

std::string RegistryValue::text() const {
  // Everything from the first NUL on is dropped; data with no NUL is returned whole.
  const size_t end = data.find('\0');
  return end == std::string::npos ? data : data.substr(0, end);
}

std::optional<uint32_t> RegistryValue::number() const {
  // Only data of exactly 4 bytes is a number; anything else gives no value.
  if (data.size() != 4) return std::nullopt;
  uint32_t n = 0;
  // Reads the bytes from the last to the first, undoing dword()'s byte order.
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(data[i]);
  return n;
}

// ---- SQLite helpers --------------------------------------------------------

class RegistryStore::Statement {
 public:
  Statement(RegistryStore& store, const char* sql) : store_(store) {
    // fail() throws, so a Statement never exists without a prepared statement.
    if (sqlite3_prepare_v2(store.db_, sql, -1, &stmt_, nullptr) != SQLITE_OK) store.fail(sql);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement& bind(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the argument need not outlive the
    // statement.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bindBlob(int i, const std::string& v) {
    sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // True while there is a row; throws on errors.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // fail() throws, so control never falls off the end of step() or run().
    store_.fail("step");
  }
  // Like step() for writes, but a constraint failure answers false.
  bool run() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    // Masking to the low byte turns extended codes, such as a foreign key failure, into the
    // primary SQLITE_CONSTRAINT.
    if ((rc & 0xFF) == SQLITE_CONSTRAINT) return false;
    store_.fail("write");
  }
  int64_t integer(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string text(int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    // A NULL column comes back as an empty string.
    return p ? std::string(p, sqlite3_column_bytes(stmt_, col)) : std::string();
  }
  std::string blob(int col) {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
    return p ? std::string(p, sqlite3_column_bytes(stmt_, col)) : std::string();
  }

 private:
  RegistryStore& store_;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE takes the write lock up front (waiting through the busy
// timeout), so two writers never deadlock upgrading a read lock.
class RegistryStore::Transaction {
 public:
  explicit Transaction(RegistryStore& store) : store_(store) { store.exec("BEGIN IMMEDIATE"); }
  ~Transaction() {
    // Reached on any exception or early return before commit(), so nothing half-written remains.
    if (!done_) sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    store_.exec("COMMIT");
    // Set only after COMMIT succeeds; a failed COMMIT still leads to a rollback in the destructor.
    done_ = true;
  }

 private:
  RegistryStore& store_;
  bool done_ = false;
};

void RegistryStore::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // sqlite3_exec's own message is preferred; it must be released with sqlite3_free.
    const std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw RegistryError("Registry store " + path_ + ": " + text);
  }
}

void RegistryStore::fail(const std::string& what) {
  throw RegistryError("Registry store " + path_ + ": " + sqlite3_errmsg(db_) + " (" + what + ")");
}

// ---- store -----------------------------------------------------------------

std::string RegistryStore::defaultPath() {
  // A non-empty VANTOREL_REGISTRY names the file directly.
  if (const char* named = std::getenv("VANTOREL_REGISTRY"); named && *named) return named;
  std::string config;
  // XDG_CONFIG_HOME is used only when it is an absolute path; HOME=/home/u gives
  // /home/u/.config/vantorel/registry.sqlite, and /tmp stands in when HOME is unset.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    config = xdg;
  } else {
    const char* home = std::getenv("HOME");
    config = std::string(home && *home ? home : "/tmp") + "/.config";
  }
  return config + "/vantorel/registry.sqlite";
}

RegistryStore::RegistryStore(const std::string& path) : path_(path) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A failure to create the folder is ignored here; the open below then reports it.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  // NOMUTEX means SQLite does not serialize calls on this connection, so one thread at a time must
  // use the store.
  const int rc =
      sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still allocate a handle, which carries the message and must be closed.
    const std::string text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw RegistryError("Cannot open the registry store " + path + ": " + text);
  }
  try {
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // WAL lets readers keep reading while one writer writes.
    exec("PRAGMA journal_mode=WAL");
    // FULL: a commit is on disk before the write returns, so not even a power
    // cut loses a write the movie was told is done.
    exec("PRAGMA synchronous=FULL");
    // Foreign keys are off by default in each SQLite connection; the cascades and setValue's
    // missing-key check rely on this.
    exec("PRAGMA foreign_keys=ON");
    Transaction t(*this);
    // The schema is created inside one write transaction, so two processes opening a new file at
    // once do not interleave it.
    for (const char* sql : kSchema) exec(sql);
    t.commit();
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

RegistryStore::~RegistryStore() {
  sqlite3_close(db_);
}

std::string RegistryStore::foldName(std::string_view name) {
  // Unicode case folding, so "Software" and "SOFTWARE" fold to the same name.
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))
      .toCaseFolded()
      .toStdString();
}

std::vector<std::string> RegistryStore::splitPath(std::string_view keyPath) {
  std::vector<std::string> levels;
  size_t start = 0;
  // Empty levels are skipped: "\Software\\Foo\" gives Software and Foo, and an empty path gives no
  // levels.
  while (start <= keyPath.size()) {
    size_t end = keyPath.find('\\', start);
    if (end == std::string_view::npos) end = keyPath.size();
    if (end > start) levels.emplace_back(keyPath.substr(start, end - start));
    start = end + 1;
  }
  return levels;
}

std::optional<int64_t> RegistryStore::childKey(int64_t parent, const std::string& folded) {
  Statement s(*this, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
  s.bind(1, parent).bind(2, folded);
  if (s.step()) return s.integer(0);
  return std::nullopt;
}

std::optional<RegistryKey> RegistryStore::openKey(RegistryRoot root, std::string_view keyPath) {
  // The root enum's value is used directly as the id of the seeded root key.
  return openSubKey(RegistryKey{static_cast<int64_t>(root)}, keyPath);
}

std::optional<RegistryKey> RegistryStore::openSubKey(RegistryKey parent, std::string_view keyPath) {
  // One read transaction, so the walk sees one state of the store.
  exec("BEGIN");
  try {
    int64_t id = parent.id;
    bool found = false;
    {
      // Checked first, so an empty path returns the parent only while it still exists.
      Statement s(*this, "SELECT 1 FROM keys WHERE id = ?1");
      s.bind(1, parent.id);
      found = s.step();
    }
    for (const std::string& level : splitPath(keyPath)) {
      if (!found) break;
      const auto child = childKey(id, foldName(level));
      found = child.has_value();
      if (found) id = *child;
    }
    exec("COMMIT");
    if (!found) return std::nullopt;
    return RegistryKey{id};
  } catch (...) {
    // Any failure ends the read transaction before the error is passed on.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

RegistryKey RegistryStore::createKey(RegistryRoot root, std::string_view keyPath) {
  return createSubKey(RegistryKey{static_cast<int64_t>(root)}, keyPath);
}

RegistryKey RegistryStore::createSubKey(RegistryKey parent, std::string_view keyPath) {
  Transaction t(*this);
  int64_t id = parent.id;
  {
    Statement s(*this, "SELECT 1 FROM keys WHERE id = ?1");
    s.bind(1, id);
    // A deleted parent is reported as an error, not recreated.
    if (!s.step()) throw RegistryError("Registry store " + path_ + ": the parent key is gone");
  }
  for (const std::string& level : splitPath(keyPath)) {
    const std::string folded = foldName(level);
    // Existing levels are reused under their stored spelling; only missing levels are inserted, in
    // the spelling given.
    if (auto existing = childKey(id, folded)) {
      id = *existing;
      continue;
    }
    Statement insert(*this, "INSERT INTO keys(parent, name, folded) VALUES (?1, ?2, ?3)");
    insert.bind(1, id).bind(2, level).bind(3, folded);
    insert.step();
    // The new row's id becomes the parent of the next level.
    id = sqlite3_last_insert_rowid(db_);
  }
  t.commit();
  return RegistryKey{id};
}

std::optional<RegistryValue> RegistryStore::value(RegistryKey key, std::string_view name) {
  Statement s(*this, "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2");
  s.bind(1, key.id).bind(2, foldName(name));
  if (!s.step()) return std::nullopt;
  RegistryValue v;
  // The stored type code is cast back without being checked against the known types.
  v.type = static_cast<RegistryType>(s.integer(0));
  v.data = s.blob(1);
  return v;
}

bool RegistryStore::setValue(RegistryKey key, std::string_view name, const RegistryValue& value) {
  Transaction t(*this);
  Statement s(*this,
              "INSERT INTO vals(key, name, folded, type, data) VALUES (?1, ?2, ?3, ?4, ?5)"
              " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
  s.bind(1, key.id)
      .bind(2, std::string(name))
      .bind(3, foldName(name))
      .bind(4, static_cast<int64_t>(value.type))
      .bindBlob(5, value.data);
  // A key deleted meanwhile fails the foreign key: nothing is written.
  if (!s.run()) return false;
  t.commit();
  return true;
}

bool RegistryStore::deleteValue(RegistryKey key, std::string_view name) {
  Transaction t(*this);
  Statement s(*this, "DELETE FROM vals WHERE key = ?1 AND folded = ?2");
  s.bind(1, key.id).bind(2, foldName(name));
  s.step();
  // Counts the rows changed by the DELETE just run; deleting a missing value gives false.
  const bool deleted = sqlite3_changes(db_) > 0;
  t.commit();
  return deleted;
}

bool RegistryStore::deleteKey(RegistryRoot root, std::string_view keyPath) {
  // An empty path would name the root itself.
  if (splitPath(keyPath).empty()) return false;  // the roots stay
  // The lookup runs in its own read transaction; a key removed before the write starts just gives
  // false.
  const auto key = openKey(root, keyPath);
  if (!key) return false;
  Transaction t(*this);
  // ON DELETE CASCADE removes the key's whole subtree and all of its values.
  Statement s(*this, "DELETE FROM keys WHERE id = ?1");
  s.bind(1, key->id);
  s.step();
  const bool deleted = sqlite3_changes(db_) > 0;
  t.commit();
  return deleted;
}

std::vector<std::string> RegistryStore::subkeyNames(RegistryKey key) {
  // Ordered by folded name, so the order ignores case.
  Statement s(*this, "SELECT name FROM keys WHERE parent = ?1 ORDER BY folded");
  s.bind(1, key.id);
  std::vector<std::string> names;
  while (s.step()) names.push_back(s.text(0));
  return names;
}

std::vector<std::string> RegistryStore::valueNames(RegistryKey key) {
  // Ordered by row id, which is the order in which the values were first created.
  Statement s(*this, "SELECT name FROM vals WHERE key = ?1 ORDER BY id");
  s.bind(1, key.id);
  std::vector<std::string> names;
  while (s.step()) names.push_back(s.text(0));
  return names;
}

int64_t RegistryStore::subkeyCount(RegistryKey key) {
  Statement s(*this, "SELECT count(*) FROM keys WHERE parent = ?1");
  s.bind(1, key.id);
  // count(*) always returns one row, so no check of step() is needed.
  s.step();
  return s.integer(0);
}

}  // namespace vantorel
