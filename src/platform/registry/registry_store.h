#pragma once
// The runtime's registry: five roots, keys whose names compare without case
// (the case they were created with is kept), typed values and default values.
// One SQLite database per user; every write is its own transaction, so a
// write that returned survives a crash and two runtimes may write at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace vantorel {

enum class RegistryRoot {
  ClassesRoot = 1,
  CurrentUser = 2,
  LocalMachine = 3,
  Users = 4,
  CurrentConfig = 5,
};

// The type numbers are the Windows ones, so stored data reads the same.
enum class RegistryType : int {
  String = 1,        // REG_SZ
  ExpandString = 2,  // REG_EXPAND_SZ
  Binary = 3,        // REG_BINARY
  DWord = 4,         // REG_DWORD
};

struct RegistryValue {
  RegistryType type = RegistryType::String;
  std::string data;  // raw bytes: strings carry their terminating null, DWORDs 4 bytes LE

  static RegistryValue string(std::string_view text, RegistryType type = RegistryType::String);
  static RegistryValue dword(uint32_t value);
  static RegistryValue binary(std::string_view bytes);
  // The text of a string value, cut at the first null.
  std::string text() const;
  // The number of a 4-byte DWORD value.
  std::optional<uint32_t> number() const;
};

// The store itself could not be opened or answered with an error.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An open key: its row in the store. Keys deleted meanwhile by another
// process make later operations on the handle fail, as a stale HKEY would.
struct RegistryKey {
  int64_t id = 0;
};

class RegistryStore {
 public:
  // $VANTOREL_REGISTRY when set, else $XDG_CONFIG_HOME/vantorel/registry.sqlite
  // (~/.config when XDG_CONFIG_HOME is unset).
  static std::string defaultPath();

  // Opens (and creates when missing, with its folder) the database at `path`.
  // Throws RegistryError when it cannot.
  explicit RegistryStore(const std::string& path);
  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  const std::string& path() const { return path_; }

  // A key path such as "Software\Maker\App"; one leading "\" is ignored and
  // the empty path names the root itself.
  std::optional<RegistryKey> openKey(RegistryRoot root, std::string_view keyPath);
  std::optional<RegistryKey> openSubKey(RegistryKey parent, std::string_view keyPath);
  // Creates every missing level; an existing key is returned as it is.
  RegistryKey createKey(RegistryRoot root, std::string_view keyPath);
  RegistryKey createSubKey(RegistryKey parent, std::string_view keyPath);
  bool keyExists(RegistryRoot root, std::string_view keyPath) {
    return openKey(root, keyPath).has_value();
  }

  // The value named `name` ("" is the default value); nothing when missing.
  std::optional<RegistryValue> value(RegistryKey key, std::string_view name);
  // False when the key no longer exists.
  bool setValue(RegistryKey key, std::string_view name, const RegistryValue& value);
  // False when there was no such value.
  bool deleteValue(RegistryKey key, std::string_view name);
  // Deletes the key with everything below it; false when it did not exist.
  bool deleteKey(RegistryRoot root, std::string_view keyPath);

  // Subkey names in name order (without case), value names in the order
  // they were first written; the default value's empty name is included.
  std::vector<std::string> subkeyNames(RegistryKey key);
  std::vector<std::string> valueNames(RegistryKey key);
  int64_t subkeyCount(RegistryKey key);

  // Splits a key path into its levels ("\" separated, empty levels dropped).
  static std::vector<std::string> splitPath(std::string_view keyPath);
  // The form names are compared in.
  static std::string foldName(std::string_view name);

 private:
  class Statement;
  class Transaction;
  std::optional<int64_t> childKey(int64_t parent, const std::string& folded);
  void exec(const char* sql);
  [[noreturn]] void fail(const std::string& what);

  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace vantorel
