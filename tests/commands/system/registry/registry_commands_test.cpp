/*
 * Tests for the registry commands, run against a store file in a fresh temporary directory with a
 * fake player whose variables carry both the arguments and the results. SetUp points the state at
 * that file and at a caption read from `caption_`, then registers the commands. `run` and
 * `runWith` return the error text, and `result` reads the variable "out". Some tests seed or
 * inspect the store directly through `state_.open()` and then check what the commands report.
 * Covered: key creation before writing, value-type checks on reads, 32-bit integer parsing,
 * unknown root codes, listings, lookups relative to the caption key, and the store path taken from
 * the environment.
 */
#include "commands/system/registry/registry_commands.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "bridge/bridge_state.h"
#include "bridge/call.h"
#include "support/command_runner.h"
#include "support/fake_player.h"

namespace vantorel {
namespace {

class RegistryCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    state_.storePath = dir_.path().toStdString() + "/registry.sqlite";
    // The lambda reads `caption_` on every call, so assigning `caption_` later in a test changes
    // the caption that the following commands see.
    state_.caption = [this] { return caption_; };
    addRegistryCommands(table_, state_);
  }

  // Runs one command through the parameter grammar; answers the error text
  // ("" when it succeeded).
  std::string run(const std::string& command, const std::string& args) {
    return testing::runCommand(table_, player_, bridge_, command, args);
  }
  // Sets movie variables v1, v2, ... and runs the command on them by value.
  std::string runWith(const std::string& command, const std::vector<std::string>& values,
                      const std::string& resultName = "") {
    // Values are passed by variable name, so the grammar reads them from the player. For example,
    // {"2","K","x"} with "out" builds "v1,v2,v3,out", and "out" is the variable the command writes
    // its result to.
    std::string args;
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string var = "v" + std::to_string(i + 1);
      player_.variables[var] = values[i];
      args += (i ? "," : "") + var;
    }
    if (!resultName.empty()) args += "," + resultName;
    return run(command, args);
  }
  std::string result() {
    auto it = player_.variables.find("out");
    // "<unset>" tells a variable that was never written apart from one written with an empty
    // result.
    return it == player_.variables.end() ? "<unset>" : it->second;
  }

  QTemporaryDir dir_;
  RegistryState state_;
  CommandTable table_;
  testing::FakePlayer player_;
  BridgeState bridge_;
  std::string caption_ = "My Movie";
};

TEST_F(RegistryCommandsTest, WritersNeedAnExistingKeyThatCreateKeyMakes) {
  // Both writers fail while the key is absent; they do not create it.
  EXPECT_EQ(runWith("vantorel.savetoreg_str", {"2", "Software\\Maker\\App", "Name", "x"}),
            "Unable to open key \"Software\\Maker\\App\" for write");
  EXPECT_EQ(runWith("vantorel.savetoreg_int", {"2", "Software\\Maker\\App", "N", "1"}),
            "Unable to open key \"Software\\Maker\\App\" for write");
  // Parameter 3 is taken by name: the field's own text is the default value.
  EXPECT_EQ(run("vantorel.regcreatekey", "v1,v2,hello"), "");
  // A leading backslash and a different letter case still reach the key created above, and the
  // value name is matched the same way on the next read.
  EXPECT_EQ(runWith("vantorel.savetoreg_str", {"2", "\\software\\MAKER\\app", "Name", "x y"}), "");
  EXPECT_EQ(runWith("vantorel.loadfromreg_str", {"2", "Software\\Maker\\App", "name"}, "out"), "");
  EXPECT_EQ(result(), "x y");
  // An empty value name reads the key's default value.
  EXPECT_EQ(runWith("vantorel.loadfromreg_str", {"2", "Software\\Maker\\App", ""}, "out"), "");
  EXPECT_EQ(result(), "hello");
  // Creating an existing key again replaces only its default value.
  EXPECT_EQ(run("vantorel.regcreatekey", "v1,v2,\"again\""), "");
  // The listing leaves out the default value, and the existing "Name" survives the second create.
  EXPECT_EQ(runWith("vantorel.reggetvaluenames", {"2", "Software\\Maker\\App"}, "out"), "");
  EXPECT_EQ(result(), "Name");
  EXPECT_EQ(runWith("vantorel.loadfromreg_str", {"2", "Software\\Maker\\App", ""}, "out"), "");
  EXPECT_EQ(result(), "again");
}

TEST_F(RegistryCommandsTest, ReadersCheckTheValueType) {
  // Values are seeded straight into the store, so the commands only have to read them.
  RegistryStore& store = state_.open();
  const RegistryKey key = store.createKey(RegistryRoot::LocalMachine, "K");
  store.setValue(key, "text5", RegistryValue::string("5"));
  store.setValue(key, "expand", RegistryValue::string("%HOME%", RegistryType::ExpandString));
  store.setValue(key, "two", RegistryValue::dword(2));
  store.setValue(key, "zero", RegistryValue::dword(0));
  store.setValue(key, "bin", RegistryValue::binary("\1\0\0\0"));
  // The string holds an embedded NUL, and the string reader stops there, which gives "ab".
  store.setValue(key, "cut", RegistryValue::string(std::string("ab\0cd", 5)));

  struct Case {
    const char* command;
    const char* value;
    const char* expected;  // the result, or the error text
    bool error;
  };
  const Case cases[] = {
      {"vantorel.loadfromreg_str", "text5", "5", false},
      {"vantorel.loadfromreg_str", "expand", "%HOME%", false},  // not expanded
      {"vantorel.loadfromreg_str", "cut", "ab", false},
      {"vantorel.loadfromreg_int", "two", "2", false},
      {"vantorel.loadfromreg_bool", "two", "True", false},
      {"vantorel.loadfromreg_bool", "zero", "False", false},
      {"vantorel.loadfromreg_int", "text5", "Unable to open key \"K\" and access value \"text5\"",
       true},
      {"vantorel.loadfromreg_str", "two", "Unable to open key \"K\" and access value \"two\"",
       true},
      {"vantorel.loadfromreg_bool", "bin", "Unable to open key \"K\" and access value \"bin\"",
       true},
      {"vantorel.loadfromreg_str", "none", "Unable to open key \"K\" and access value \"none\"",
       true},
  };
  for (const Case& c : cases) {
    // Clearing "out" before each case lets a failed read be detected as "<unset>".
    player_.variables.erase("out");
    // Code 3 reaches the LocalMachine root, where "K" was created.
    const std::string error = runWith(c.command, {"3", "K", c.value}, "out");
    if (c.error) {
      EXPECT_EQ(error, c.expected) << c.command << " " << c.value;
      EXPECT_EQ(result(), "<unset>") << "a failed read wrote its result";
    } else {
      EXPECT_EQ(error, "") << c.command << " " << c.value;
      EXPECT_EQ(result(), c.expected) << c.command << " " << c.value;
    }
  }
  // A missing key reports "for read", unlike a missing value in an existing key.
  EXPECT_EQ(runWith("vantorel.loadfromreg_str", {"3", "\\Missing\\Key", "x"}, "out"),
            "Unable to open key \"\\Missing\\Key\" for read");
}

TEST_F(RegistryCommandsTest, IntegersAreLenientAndStoredAsDwords) {
  // Code 2 is the CurrentUser root for the commands below.
  state_.open().createKey(RegistryRoot::CurrentUser, "N");
  struct Case {
    const char* text;
    const char* asInt;
    const char* asBool;
  };
  // Parsing takes the leading integer, so "12abc" gives 12 and "3.9" gives 3; text with no digits
  // gives 0. The bool reader answers "True" for any nonzero value.
  const Case cases[] = {{"12abc", "12", "True"},
                        {"-7", "-7", "True"},
                        {"abc", "0", "False"},
                        {"2147483647", "2147483647", "True"},
                        {"-2147483648", "-2147483648", "True"},
                        {"3.9", "3", "True"}};
  for (const Case& c : cases) {
    EXPECT_EQ(runWith("vantorel.savetoreg_int", {"2", "N", "n", c.text}), "") << c.text;
    EXPECT_EQ(runWith("vantorel.loadfromreg_int", {"2", "N", "n"}, "out"), "");
    EXPECT_EQ(result(), c.asInt) << c.text;
    EXPECT_EQ(runWith("vantorel.loadfromreg_bool", {"2", "N", "n"}, "out"), "");
    EXPECT_EQ(result(), c.asBool) << c.text;
  }
  // The value written by the integer writer is stored with the DWord type.
  EXPECT_EQ(state_.open().value(*state_.open().openKey(RegistryRoot::CurrentUser, "N"), "n")->type,
            RegistryType::DWord);
  // Outside the 32-bit range: a conversion error, and the value stays.
  for (const char* text : {"4294967295", "2147483648", "-2147483649", "99999999999999999999"}) {
    EXPECT_EQ(runWith("vantorel.savetoreg_int", {"2", "N", "n", text}),
              "'" + std::string(text) + "' is not a valid integer value");
    EXPECT_EQ(runWith("vantorel.loadfromreg_int", {"2", "N", "n"}, "out"), "");
    EXPECT_EQ(result(), "3") << text;
  }
}

TEST_F(RegistryCommandsTest, UnknownRootCodesSelectNothing) {
  state_.open().createKey(RegistryRoot::CurrentUser, "K");
  // Only exact codes select a root: "02" and " 2" are refused, unlike the lenient integer parsing.
  for (const char* code : {"0", "6", "02", " 2", "HKCU", ""}) {
    player_.variables["out"] = "before";
    // With no root selected, the read succeeds and writes an empty result over "before"; the write
    // and the create also report no error.
    EXPECT_EQ(runWith("vantorel.loadfromreg_str", {code, "Missing", "x"}, "out"), "") << code;
    EXPECT_EQ(result(), "") << code;
    EXPECT_EQ(runWith("vantorel.savetoreg_str", {code, "Missing", "x", "y"}), "") << code;
    EXPECT_EQ(runWith("vantorel.regcreatekey", {code, "Made", "d"}), "") << code;
  }
  // None of the five roots received "Made", so the silent create really did nothing.
  for (int root = 1; root <= 5; ++root)
    EXPECT_FALSE(state_.open().keyExists(static_cast<RegistryRoot>(root), "Made"));
}

TEST_F(RegistryCommandsTest, ListingsAndSubkeyTest) {
  RegistryStore& store = state_.open();
  // Code 4 reaches the Users root.
  const RegistryKey app = store.createKey(RegistryRoot::Users, "App");
  store.createKey(RegistryRoot::Users, "App\\beta");
  store.createKey(RegistryRoot::Users, "App\\Alpha");
  store.setValue(app, "", RegistryValue::string("default only"));
  const RegistryKey leaf = store.createKey(RegistryRoot::Users, "Leaf");
  store.setValue(leaf, "", RegistryValue::string("d"));

  EXPECT_EQ(runWith("vantorel.reggetkeynames", {"4", "App"}, "out"), "");
  // Subkeys come back separated by ";", in name order rather than creation order, since "beta" was
  // created first.
  EXPECT_EQ(result(), "Alpha;beta");
  EXPECT_EQ(runWith("vantorel.reggetvaluenames", {"4", "App"}, "out"), "");
  EXPECT_EQ(result(), "");  // only the default value
  store.setValue(app, "Second", RegistryValue::dword(1));
  store.setValue(app, "First", RegistryValue::dword(1));
  EXPECT_EQ(runWith("vantorel.reggetvaluenames", {"4", "app"}, "out"), "");
  // Value names keep the order in which they were set; the key name "app" matches regardless of
  // case.
  EXPECT_EQ(result(), "Second;First");
  EXPECT_EQ(runWith("vantorel.reghassubkeys", {"4", "App"}, "out"), "");
  // This listing answers lowercase "true"/"false", unlike the "True"/"False" of the bool reader.
  EXPECT_EQ(result(), "true");
  EXPECT_EQ(runWith("vantorel.reghassubkeys", {"4", "Leaf"}, "out"), "");
  EXPECT_EQ(result(), "false");
  for (const char* command :
       {"vantorel.reggetkeynames", "vantorel.reggetvaluenames", "vantorel.reghassubkeys"})
    EXPECT_EQ(runWith(command, {"4", "Nope"}, "out"), "Unable to open key \"Nope\" for read");
}

TEST_F(RegistryCommandsTest, KeyTestsGoThroughTheCaptionKey) {
  RegistryStore& store = state_.open();
  store.createKey(RegistryRoot::CurrentUser, "Software\\X");
  store.createKey(RegistryRoot::LocalMachine, "Software\\X");
  store.createKey(RegistryRoot::CurrentUser, "My Movie\\Software\\Y");

  struct Case {
    const char* code;
    const char* key;
    const char* expected;
  };
  // Code 2 resolves a path below the caption key, "My Movie" under CurrentUser, unless the path
  // starts with "\".
  const Case cases[] = {
      {"2", "Software\\X", "false"},   // below the caption key, which has no such key
      {"2", "Software\\Y", "true"},    // ... and it has this one
      {"2", "\\Software\\X", "true"},  // a leading "\" starts at the root
      {"9", "Software\\Y", "true"},    // unknown codes keep the caption key open
      {"3", "Software\\X", "true"},    // other roots: both forms from the root
      {"3", "\\Software\\X", "true"}, {"3", "Software\\Y", "false"}, {"1", "Software\\X", "false"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runWith("vantorel.regkeyexists", {c.code, c.key}, "out"), "") << c.code << c.key;
    EXPECT_EQ(result(), c.expected) << c.code << " " << c.key;
  }
  // Asking leaves a key named like the caption under HKEY_CURRENT_USER.
  caption_ = "Other Caption";
  // Asking with code 3 still creates the caption key under CurrentUser as a side effect.
  EXPECT_EQ(runWith("vantorel.regkeyexists", {"3", "Software"}, "out"), "");
  EXPECT_TRUE(store.keyExists(RegistryRoot::CurrentUser, "Other Caption"));
  EXPECT_FALSE(store.keyExists(RegistryRoot::LocalMachine, "Other Caption"));
}

TEST_F(RegistryCommandsTest, CaptionKeyFollowsTheCaption) {
  // `savetoreg` takes only a value name and value, and writes into "\Software\<caption>" under
  // CurrentUser. It fails until that key exists.
  EXPECT_EQ(runWith("vantorel.savetoreg", {"score", "10"}),
            "Unable to open key \"\\Software\\My Movie\" for write");
  state_.open().createKey(RegistryRoot::CurrentUser, "Software\\My Movie");
  state_.open().createKey(RegistryRoot::CurrentUser, "Software\\Renamed");
  EXPECT_EQ(runWith("vantorel.savetoreg", {"score", "10"}), "");
  caption_ = "Renamed";
  // After the caption changes, the lookup goes to the other key, which has no "score" yet.
  EXPECT_EQ(runWith("vantorel.loadfromreg", {"score"}, "out"),
            "Unable to open key \"\\Software\\Renamed\" and access value \"score\"");
  EXPECT_EQ(runWith("vantorel.savetoreg", {"score", "20"}), "");
  // Value names are matched regardless of case.
  EXPECT_EQ(runWith("vantorel.loadfromreg", {"SCORE"}, "out"), "");
  EXPECT_EQ(result(), "20");
  caption_ = "My Movie";
  // Returning to the old caption finds its own value, untouched by the write under the other
  // caption.
  EXPECT_EQ(runWith("vantorel.loadfromreg", {"score"}, "out"), "");
  EXPECT_EQ(result(), "10");
}

TEST_F(RegistryCommandsTest, StoreFollowsTheEnvironmentWhenNoPathIsGiven) {
  const std::string named = dir_.path().toStdString() + "/from-env.sqlite";
  // A default-constructed state has no store path, so `open` takes it from VANTOREL_REGISTRY. The
  // variable is removed afterwards, and a failing EXPECT does not skip that removal.
  setenv("VANTOREL_REGISTRY", named.c_str(), 1);
  RegistryState fresh;
  EXPECT_EQ(fresh.open().path(), named);
  unsetenv("VANTOREL_REGISTRY");
}

}  // namespace
}  // namespace vantorel
