/*
 * Registers the "registry" family over a RegistryStore that RegistryState::open creates on first
 * use. Root codes "1" to "5" choose a root. Reads need an existing key and a value of a matching
 * type, writes need an existing key, and each failure throws a CommandError naming the key. Key
 * tests and listings first go through a caption object, which creates HKEY_CURRENT_USER\<caption>
 * as a side effect. The caption comes from the host's WindowTitle reader captured when the family
 * is built, and is "" without one.
 */
#include "commands/system/registry/registry_commands.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "bridge/call.h"
#include "bridge/convert.h"
#include "bridge/errors.h"

namespace vantorel {

// The store is created once, from storePath or the default path, and later calls return the same
// store. A storePath set after first use therefore has no effect.
RegistryStore& RegistryState::open() {
  if (!store)
    store = std::make_unique<RegistryStore>(storePath.empty() ? RegistryStore::defaultPath()
                                                              : storePath);
  return *store;
}

namespace {

constexpr const char* kFamily = "registry";

// Root codes are compared exactly; anything else names no root.
std::optional<RegistryRoot> rootFromCode(const std::string& code) {
  // Only a single character from '1' to '5' converts, cast by its digit value. "3" converts, while
  // " 3", "03", "6" and "" name no root.
  if (code.size() == 1 && code[0] >= '1' && code[0] <= '5')
    return static_cast<RegistryRoot>(code[0] - '0');
  return std::nullopt;
}

CommandError readError(const std::string& key) {
  return CommandError("Unable to open key \"" + key + "\" for read");
}
CommandError writeError(const std::string& key) {
  return CommandError("Unable to open key \"" + key + "\" for write");
}
CommandError accessError(const std::string& key, const std::string& name) {
  return CommandError("Unable to open key \"" + key + "\" and access value \"" + name + "\"");
}

enum class Kind { String, Integer, Boolean };

// Throws a read error when the key does not open, and an access error when the value is missing or
// of the wrong type.
std::string readValue(RegistryStore& store, RegistryRoot root, const std::string& key,
                      const std::string& name, Kind kind) {
  const auto k = store.openKey(root, key);
  if (!k) throw readError(key);
  const auto v = store.value(*k, name);
  if (!v) throw accessError(key, name);
  if (kind == Kind::String) {
    if (v->type != RegistryType::String && v->type != RegistryType::ExpandString)
      throw accessError(key, name);
    // Both String and ExpandString are accepted for text reads.
    return v->text();  // not expanded
  }
  // Integer and boolean reads accept only a DWORD that yields a number.
  const auto n = v->type == RegistryType::DWord ? v->number() : std::nullopt;
  if (!n) throw accessError(key, name);
  if (kind == Kind::Boolean) return *n != 0 ? "True" : "False";
  // The DWORD is read back as signed 32 bits: 4294967289 gives "-7", mirroring how
  // writeIntegerCommand stores negatives.
  return std::to_string(static_cast<int32_t>(*n));
}

void writeValue(RegistryStore& store, RegistryRoot root, const std::string& key,
                const std::string& name, const RegistryValue& value) {
  // The key must exist already: writers never create it.
  const auto k = store.openKey(root, key);
  // A false result from setValue is reported the same way as a missing key.
  if (!k || !store.setValue(*k, name, value)) throw writeError(key);
}

void readCommand(Call& call, RegistryState& state, Kind kind) {
  const std::string code = call.value(1);
  const std::string key = call.value(2);
  const std::string name = call.value(3);
  const std::string result = call.name(4);
  const auto root = rootFromCode(code);
  // All four parameters are read first. A bad root code writes "" without opening the store.
  call.write(result, root ? readValue(state.open(), *root, key, name, kind) : std::string());
}

void writeStringCommand(Call& call, RegistryState& state) {
  const std::string code = call.value(1);
  const std::string key = call.value(2);
  const std::string name = call.value(3);
  const std::string text = call.value(4);
  // A bad root code writes nothing and reports nothing.
  if (const auto root = rootFromCode(code))
    writeValue(state.open(), *root, key, name, RegistryValue::string(text));
}

void writeIntegerCommand(Call& call, RegistryState& state) {
  const std::string code = call.value(1);
  const std::string key = call.value(2);
  const std::string name = call.value(3);
  const Separators s = localeSeparators();
  const std::string text = call.value(4);
  // The range check runs before the root check, so "3000000000" throws even when the root code is
  // bad.
  const int64_t number = lenientInteger(text, s.decimal, s.thousands);
  // A number the 32-bit integer cannot hold is a conversion error, not a
  // value wrapped around.
  if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
    throw CommandError("'" + text + "' is not a valid integer value");
  // A DWORD holds the low 32 bits: -7 is stored as its two's complement.
  if (const auto root = rootFromCode(code))
    writeValue(state.open(), *root, key, name,
               RegistryValue::dword(static_cast<uint32_t>(static_cast<uint64_t>(number))));
}

void createKeyCommand(Call& call, RegistryState& state) {
  const std::string code = call.value(1);
  const std::string key = call.value(2);
  const std::string defaultText = call.name(3);
  const auto root = rootFromCode(code);
  // A bad root code returns before the store is opened.
  if (!root) return;
  RegistryStore& store = state.open();
  // createKey supplies every missing level, and the default value is stored under the empty value
  // name. The result of setValue is ignored.
  store.setValue(store.createKey(*root, key), "", RegistryValue::string(defaultText));
}

std::string captionOf(RegistryState& state) {
  // Without a caption reader, the caption is "".
  return state.caption ? state.caption() : "";
}

// The key tests and listings work like an INI-style registry object named
// after the window caption: opening it creates HKEY_CURRENT_USER\<caption>
// and keeps it open unless another root is chosen.
struct CaptionObject {
  RegistryRoot root = RegistryRoot::CurrentUser;
  std::optional<RegistryKey> captionKey;
};

CaptionObject openCaptionObject(RegistryState& state, const std::string& code) {
  CaptionObject object;
  // HKCU\<caption> is created for every code, even when another root is chosen next.
  object.captionKey = state.open().createKey(RegistryRoot::CurrentUser, captionOf(state));
  // Codes 1, 3, 4 and 5 switch root and drop the caption key. "2" and any other text, such as ""
  // or "6", keep HKEY_CURRENT_USER and the caption key.
  if (code == "1" || code == "3" || code == "4" || code == "5") {
    object.root = *rootFromCode(code);
    object.captionKey.reset();
  }
  return object;
}

void keyExistsCommand(Call& call, RegistryState& state) {
  const std::string code = call.value(1);
  const std::string key = call.value(2);
  const std::string result = call.name(3);
  const CaptionObject object = openCaptionObject(state, code);
  RegistryStore& store = state.open();
  bool exists = false;
  // With the caption key kept, a path not starting with "\" is looked up below it. For example,
  // code "2" and key "Settings" test HKCU\<caption>\Settings, while "\Software" is opened from the
  // root.
  if (object.captionKey && (key.empty() || key[0] != '\\'))
    exists = store.openSubKey(*object.captionKey, key).has_value();
  else
    exists = store.openKey(object.root, key).has_value();
  call.writeBool(result, exists);
}

enum class Listing { KeyNames, ValueNames, HasSubkeys };

void listingCommand(Call& call, RegistryState& state, Listing listing) {
  const std::string code = call.value(1);
  const std::string key = call.value(2);
  const std::string result = call.name(3);
  const CaptionObject object = openCaptionObject(state, code);
  RegistryStore& store = state.open();
  // Listings always open from the root, never below the caption key. A missing key throws a read
  // error.
  const auto k = store.openKey(object.root, key);
  if (!k) throw readError(key);
  if (listing == Listing::HasSubkeys) {
    call.writeBool(result, store.subkeyCount(*k) != 0);
    return;
  }
  std::vector<std::string> names;
  // Empty names, such as the default value's, are dropped before joining with ";".
  for (std::string& n : listing == Listing::KeyNames ? store.subkeyNames(*k) : store.valueNames(*k))
    if (!n.empty()) names.push_back(std::move(n));
  call.write(result, separatedList(names, ";"));
}

void saveToCaptionKey(Call& call, RegistryState& state) {
  const std::string name = call.value(1);
  const std::string text = call.value(2);
  // With caption "Demo", the key is \Software\Demo under HKCU. writeValue never creates it, so the
  // write fails until the key exists.
  writeValue(state.open(), RegistryRoot::CurrentUser, "\\Software\\" + captionOf(state), name,
             RegistryValue::string(text));
}

void loadFromCaptionKey(Call& call, RegistryState& state) {
  const std::string name = call.value(1);
  const std::string result = call.name(2);
  call.write(result, readValue(state.open(), RegistryRoot::CurrentUser,
                               "\\Software\\" + captionOf(state), name, Kind::String));
}

}  // namespace

void addRegistryCommands(CommandTable& table, RegistryState& state) {
  using P = ParamSpec;
  const auto value = ParamMode::Value;
  const auto name = ParamMode::Name;
  const std::vector<ParamSpec> readParams = {P{"root", value}, P{"key", value},
                                             P{"value name", value}, P{"result", name}};
  const std::vector<ParamSpec> listParams = {P{"root", value}, P{"key", value}, P{"result", name}};

  table.add({"vantorel.loadfromreg_str", kFamily, readParams,
             "Reads a string value (root code 1-5: HKCR, HKCU, HKLM, HKU, HKCC).",
             [&state](Call& call) { readCommand(call, state, Kind::String); }});
  table.add({"vantorel.loadfromreg_int", kFamily, readParams,
             "Reads a DWORD value as signed decimal text.",
             [&state](Call& call) { readCommand(call, state, Kind::Integer); }});
  table.add({"vantorel.loadfromreg_bool", kFamily, readParams,
             "Reads a DWORD value as \"True\" (non-zero) or \"False\".",
             [&state](Call& call) { readCommand(call, state, Kind::Boolean); }});
  table.add({"vantorel.savetoreg_str",
             kFamily,
             {P{"root", value}, P{"key", value}, P{"value name", value}, P{"text", value}},
             "Writes a string value into an existing key.",
             [&state](Call& call) { writeStringCommand(call, state); }});
  table.add({"vantorel.savetoreg_int",
             kFamily,
             {P{"root", value}, P{"key", value}, P{"value name", value}, P{"number", value}},
             "Writes a number (lenient conversion) as a DWORD into an existing key.",
             [&state](Call& call) { writeIntegerCommand(call, state); }});
  table.add({"vantorel.regcreatekey",
             kFamily,
             {P{"root", value}, P{"key", value}, P{"default value", name}},
             "Creates the key with every missing level and sets its default value.",
             [&state](Call& call) { createKeyCommand(call, state); }});
  table.add({"vantorel.regkeyexists", kFamily, listParams,
             "Writes whether the key exists (root code 2: relative to the caption key unless "
             "the path begins with \"\\\").",
             [&state](Call& call) { keyExistsCommand(call, state); }});
  table.add({"vantorel.reggetkeynames", kFamily, listParams,
             "Writes the key's subkey names joined by \";\".",
             [&state](Call& call) { listingCommand(call, state, Listing::KeyNames); }});
  table.add({"vantorel.reggetvaluenames", kFamily, listParams,
             "Writes the key's value names joined by \";\" (the default value left out).",
             [&state](Call& call) { listingCommand(call, state, Listing::ValueNames); }});
  table.add({"vantorel.reghassubkeys", kFamily, listParams, "Writes whether the key has subkeys.",
             [&state](Call& call) { listingCommand(call, state, Listing::HasSubkeys); }});
  table.add({"vantorel.savetoreg",
             kFamily,
             {P{"value name", value}, P{"text", value}},
             "Writes a string value into HKCU\\Software\\<window caption> (the key must exist).",
             [&state](Call& call) { saveToCaptionKey(call, state); }});
  table.add({"vantorel.loadfromreg",
             kFamily,
             {P{"value name", value}, P{"result", name}},
             "Reads a string value from HKCU\\Software\\<window caption>.",
             [&state](Call& call) { loadFromCaptionKey(call, state); }});
}


// Built once as a function-local static. The factory copies the WindowTitle reader into the state
// when the context has one.
const Family& registryFamily() {
  static const Family family = makeFamily<RegistryState>(
      "registry",
      [](FamilyContext& ctx) {
        auto state = std::make_unique<RegistryState>();
        if (const WindowTitle* title = ctx.find<WindowTitle>()) state->caption = title->read;
        return state;
      },
      addRegistryCommands);
  return family;
}

}  // namespace vantorel
