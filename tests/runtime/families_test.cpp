// The families as the runtime lists them, and the row check: every row's
// declared parameters are what its handler reads, in order and mode.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "bridge/bridge_state.h"
#include "bridge/call.h"
#include "bridge/dispatcher.h"
#include "bridge/log.h"
#include "commands/window/window_host.h"
#include "runtime/families.h"
#include "support/fake_player.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// Every variable exists and reads "0", which every conversion accepts.
class ProbePlayer : public testing::FakePlayer {
 public:
  std::string getVariable(const std::string&) override { return "0"; }
};

struct ProbeStop {
  int k;
};

class RowCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Whatever a handler might touch before its parameters are read stays
    // in a folder of the test's own.
    sandbox = fs::temp_directory_path() / ("vantorel-rows-" + std::to_string(::getpid()));
    fs::create_directories(sandbox);
    setenv("HOME", sandbox.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (sandbox / "config").c_str(), 1);
    setenv("VANTOREL_REGISTRY", (sandbox / "registry.db").c_str(), 1);
    setenv("VANTOREL_UNATTENDED", "1", 1);
    fs::current_path(sandbox);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(sandbox, ec);
  }
  static fs::path sandbox;
};
fs::path RowCheck::sandbox;

std::string probeArguments(size_t n) {
  std::string args;
  for (size_t k = 1; k <= n; ++k) args += (k > 1 ? ",p" : "p") + std::to_string(k);
  return args;
}

// For each declared parameter i the handler runs until its i-th read, which
// must be parameter i in the declared mode; the probe stops it there, so no
// handler ever acts.
TEST_F(RowCheck, EveryHandlerReadsItsDeclaredParametersInOrder) {
  // A real (hidden) window behind the window commands: some act on it
  // between their reads, as their commands define.
  QWidget window;
  DetachedWindowHost host(&window);
  FamilyContext context;
  context.provide<WindowHost>(host);
  FamilySet families(allFamilies(), context);
  CommandTable table;
  families.addRows(table);
  ASSERT_EQ(table.size(), referenceTable().size());
  ProbePlayer player;
  BridgeState state;
  for (const CommandRow* row : table.rows()) {
    const std::string args = probeArguments(row->params.size());
    for (int i = 1; i <= int(row->params.size()); ++i) {
      Call call(player, state, row->name, args, row);
      int reads = 0;
      call.setReadObserver([&](int k, ParamMode) {
        if (++reads == i) throw ProbeStop{k};
      });
      try {
        row->handler(call);
        ADD_FAILURE() << row->name << " (" << row->source << ") declares parameter " << i
                      << " but finished without reading it";
      } catch (const ProbeStop& stop) {
        EXPECT_EQ(stop.k, i) << row->name << ": read " << i << " is parameter " << stop.k;
      } catch (const RowMismatchError& e) {
        ADD_FAILURE() << e.what() << " (" << row->source << ")";
      } catch (const std::exception& e) {
        ADD_FAILURE() << row->name << " failed before reading parameter " << i << ": " << e.what();
      }
    }
  }
}

// The runtime check itself: a read the row does not declare, or in another
// mode, fails the command through the trap with a message naming it.
TEST(RowMismatch, UndeclaredReadsFailTheCommand) {
  struct Case {
    const char* what;
    std::vector<ParamSpec> params;
    std::function<void(Call&)> handler;
    const char* message;
  } cases[] = {
      {"beyond the row",
       {{"a"}},
       [](Call& c) { c.value(1), c.value(2); },
       "vantorel.t reads parameter 2, which its row does not declare"},
      {"by name, declared by value",
       {{"a"}},
       [](Call& c) { c.name(1); },
       "vantorel.t reads parameter 1 by name, but its row declares it by value"},
      {"the whole list, declared by value",
       {{"a"}},
       [](Call& c) { c.list(); },
       "vantorel.t reads parameter 1 as the whole list, but its row declares it by value"},
  };
  for (const Case& c : cases) {
    CommandTable table;
    table.add({"vantorel.t", "test", c.params, "", c.handler});
    testing::FakePlayer player;
    player.variables = {{"x", "1"}, {"y", "2"}};
    BridgeState state;
    Call call(player, state, "vantorel.t", "x,y", table.find("vantorel.t"));
    try {
      c.handler(call);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const RowMismatchError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
  }
}

TEST(Families, NamesAreTheirFoldersAndEveryRowHasItsFamily) {
  const fs::path src = fs::path(std::getenv("VANTOREL_SOURCE_DIR")) / "src";
  std::set<std::string> folders;
  for (const auto& entry : fs::recursive_directory_iterator(src / "commands"))
    if (entry.is_directory()) folders.insert(entry.path().filename().string());
  std::set<std::string> names;
  for (const Family* f : allFamilies()) {
    EXPECT_TRUE(names.insert(f->name).second) << "family listed twice: " << f->name;
    EXPECT_TRUE(folders.count(f->name)) << f->name << " has no folder of its name";
  }
  const CommandTable table = referenceTable();
  for (const CommandRow* row : table.rows()) {
    EXPECT_TRUE(names.count(row->family)) << row->name << " is in family " << row->family;
    EXPECT_TRUE(fs::exists(src / row->source)) << row->name << " names " << row->source;
  }
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
