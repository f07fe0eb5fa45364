#include "platform/registry/registry_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <set>
#include <string>

namespace vantorel {
namespace {

class RegistryStoreTest : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  std::string path() const { return dir_.path().toStdString() + "/sub/registry.sqlite"; }
};

TEST_F(RegistryStoreTest, KeysCompareWithoutCaseAndKeepTheirCase) {
  RegistryStore store(path());
  const RegistryKey made = store.createKey(RegistryRoot::CurrentUser, "\\Software\\Maker\\App");
  // One leading "\" is ignored; names match whatever their case.
  const auto found = store.openKey(RegistryRoot::CurrentUser, "SOFTWARE\\maker\\aPP");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, made.id);
  EXPECT_EQ(store.createKey(RegistryRoot::CurrentUser, "software\\MAKER").id,
            store.openKey(RegistryRoot::CurrentUser, "Software\\Maker")->id);
  EXPECT_EQ(store.subkeyNames(*store.openKey(RegistryRoot::CurrentUser, "software")),
            std::vector<std::string>{"Maker"});
  // Roots are separate trees.
  EXPECT_FALSE(store.keyExists(RegistryRoot::LocalMachine, "Software"));
  EXPECT_TRUE(store.keyExists(RegistryRoot::LocalMachine, ""));
}

TEST_F(RegistryStoreTest, ValuesOfEveryTypeAndTheDefaultValue) {
  RegistryStore store(path());
  const RegistryKey key = store.createKey(RegistryRoot::LocalMachine, "A\\B");
  ASSERT_TRUE(store.setValue(key, "", RegistryValue::string("default")));
  ASSERT_TRUE(
      store.setValue(key, "Path", RegistryValue::string("%HOME%/x", RegistryType::ExpandString)));
  ASSERT_TRUE(store.setValue(key, "Count", RegistryValue::dword(0xFFFFFFF9u)));
  ASSERT_TRUE(store.setValue(key, "Blob", RegistryValue::binary(std::string("a\0b", 3))));
  ASSERT_TRUE(store.setValue(key, "count", RegistryValue::dword(7)));  // same value, other case

  EXPECT_EQ(store.value(key, "")->text(), "default");
  EXPECT_EQ(store.value(key, "PATH")->type, RegistryType::ExpandString);
  EXPECT_EQ(store.value(key, "path")->text(), "%HOME%/x");
  EXPECT_EQ(store.value(key, "Count")->number(), 7u);
  EXPECT_EQ(store.value(key, "blob")->data, std::string("a\0b", 3));
  EXPECT_FALSE(store.value(key, "missing"));
  // Creation order, first spelling kept.
  EXPECT_EQ(store.valueNames(key), (std::vector<std::string>{"", "Path", "Count", "Blob"}));
  EXPECT_TRUE(store.deleteValue(key, "BLOB"));
  EXPECT_FALSE(store.deleteValue(key, "Blob"));
}

TEST_F(RegistryStoreTest, StringsAreCutAtTheFirstNull) {
  RegistryValue v = RegistryValue::string(std::string("ab\0cd", 5));
  EXPECT_EQ(v.text(), "ab");
  EXPECT_FALSE(RegistryValue::string("12").number());  // not 4 bytes
}

TEST_F(RegistryStoreTest, DeletedKeyTakesItsSubtreeAndStaleHandlesFail) {
  RegistryStore store(path());
  const RegistryKey deep = store.createKey(RegistryRoot::Users, "X\\Y\\Z");
  store.setValue(deep, "v", RegistryValue::dword(1));
  EXPECT_EQ(store.subkeyCount(*store.openKey(RegistryRoot::Users, "X")), 1);
  EXPECT_TRUE(store.deleteKey(RegistryRoot::Users, "x"));
  EXPECT_FALSE(store.keyExists(RegistryRoot::Users, "X\\Y"));
  EXPECT_FALSE(store.setValue(deep, "v", RegistryValue::dword(2)));
  EXPECT_FALSE(store.value(deep, "v"));
  EXPECT_FALSE(store.deleteKey(RegistryRoot::Users, ""));  // roots stay
}

TEST_F(RegistryStoreTest, ReopenedStoreHoldsWhatWasWritten) {
  {
    RegistryStore store(path());
    store.setValue(store.createKey(RegistryRoot::ClassesRoot, ".swf"), "",
                   RegistryValue::string("movie"));
  }
  RegistryStore again(path());
  EXPECT_EQ(again.value(*again.openKey(RegistryRoot::ClassesRoot, ".SWF"), "")->text(), "movie");
}

TEST_F(RegistryStoreTest, UnusableFileGivesAClearError) {
  const std::string file = dir_.path().toStdString() + "/not-a-db";
  FILE* f = fopen(file.c_str(), "w");
  fputs("this is not a database, just text that is long enough to be read as a header", f);
  fclose(f);
  try {
    RegistryStore store(file);
    FAIL() << "opened a file that is no database";
  } catch (const RegistryError& e) {
    EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
  }
}

TEST(RegistryStorePath, EnvironmentChoosesTheFile) {
  setenv("VANTOREL_REGISTRY", "/tmp/x/named.sqlite", 1);
  EXPECT_EQ(RegistryStore::defaultPath(), "/tmp/x/named.sqlite");
  unsetenv("VANTOREL_REGISTRY");
  setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(RegistryStore::defaultPath(), "/tmp/cfg/vantorel/registry.sqlite");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(RegistryStore::defaultPath(), "/home/someone/.config/vantorel/registry.sqlite");
}

// Writes value "v<i>" = i for i = first.., telling the pipe after each write
// returned. Runs in a forked child.
[[noreturn]] void writeLoop(const std::string& path, int first, int count, int reportFd) {
  try {
    RegistryStore store(path);
    const RegistryKey key = store.createKey(RegistryRoot::CurrentUser, "Crash\\Test");
    for (int i = first; i < first + count; ++i) {
      if (!store.setValue(key, "v" + std::to_string(i), RegistryValue::dword(i))) _exit(3);
      if (reportFd >= 0 && write(reportFd, &i, sizeof i) != sizeof i) _exit(4);
    }
  } catch (...) {
    _exit(2);
  }
  _exit(0);
}

TEST_F(RegistryStoreTest, WriteThatReturnedSurvivesSigkill) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    writeLoop(path(), 0, 1000000, fds[1]);
  }
  close(fds[1]);
  std::vector<int> reported;
  int i = 0;
  while (reported.size() < 150 && read(fds[0], &i, sizeof i) == sizeof i) reported.push_back(i);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed: " << status;
  // Reports already in the pipe were written before the kill.
  while (read(fds[0], &i, sizeof i) == sizeof i) reported.push_back(i);
  close(fds[0]);
  ASSERT_GE(reported.size(), 150u);

  RegistryStore store(path());
  const auto key = store.openKey(RegistryRoot::CurrentUser, "crash\\test");
  ASSERT_TRUE(key);
  for (int n : reported) {
    const auto v = store.value(*key, "v" + std::to_string(n));
    ASSERT_TRUE(v) << "write " << n << " was reported done but is gone";
    EXPECT_EQ(v->number(), static_cast<uint32_t>(n));
  }
  // The store is still usable after the crash.
  EXPECT_TRUE(store.setValue(*key, "after", RegistryValue::dword(1)));
}

TEST_F(RegistryStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kEach = 300;
  { RegistryStore first(path()); }  // the file exists already, as with a running host
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) writeLoop(path(), c * kEach, kEach, -1);
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer failed: " << status;
  }
  RegistryStore store(path());
  const auto key = store.openKey(RegistryRoot::CurrentUser, "Crash\\Test");
  ASSERT_TRUE(key);
  const auto names = store.valueNames(*key);
  EXPECT_EQ(names.size(), 2u * kEach);
  std::set<std::string> unique(names.begin(), names.end());
  for (int i = 0; i < 2 * kEach; ++i) EXPECT_TRUE(unique.count("v" + std::to_string(i))) << i;
  // Both created the same key path: one key, not two.
  EXPECT_EQ(store.subkeyCount(*store.openKey(RegistryRoot::CurrentUser, "Crash")), 1);
}

}  // namespace
}  // namespace vantorel
