#pragma once
// Runs file and text commands against a fake movie inside a fresh temporary
// folder, which is also the process's temporary and current folder while
// the test runs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bridge/bridge_state.h"
#include "bridge/call.h"
#include "bridge/command_table.h"
#include "support/fake_player.h"

namespace vantorel::testing {

// While alive, no file of this process may grow beyond `bytes`: a write
// past it fails (EFBIG) as on a full disk, without a signal.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

class CommandFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    root = dir_.path().toStdString();
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    savedCwd_ = cwd;
    saveEnv("TMPDIR");
    saveEnv("VANTOREL_UNATTENDED");
    saveEnv("VANTOREL_ANSWER");
    mkdir((root + "/tmp").c_str(), 0777);
    mkdir((root + "/cwd").c_str(), 0777);
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    setenv("VANTOREL_UNATTENDED", "1", 1);
    ASSERT_EQ(chdir((root + "/cwd").c_str()), 0);
  }

  void TearDown() override {
    ASSERT_EQ(chdir(savedCwd_.c_str()), 0);
    for (const auto& [name, value] : savedEnv_) {
      if (value.first)
        setenv(name.c_str(), value.second.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    // Read-only folders left by a test must not stop the clean-up.
    std::system(("chmod -R u+rwx '" + root + "' 2>/dev/null").c_str());
  }

  void saveEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    savedEnv_[name] = {value != nullptr, value ? value : ""};
  }

  // Runs one command as the bridge would; failures throw to the test.
  void run(const std::string& command, const std::string& arguments) {
    const CommandRow* row = table.find(command);
    if (!row) throw std::logic_error("no command " + command);
    Call call(player, bridge, command, arguments);
    row->handler(call);
  }
  // The message of the error a command raises ("" when it raises none).
  std::string errorOf(const std::string& command, const std::string& arguments) {
    try {
      run(command, arguments);
    } catch (const std::exception& e) {
      return e.what();
    }
    return std::string();
  }

  std::string& var(const std::string& name) { return player.variables[name]; }
  bool has(const std::string& name) const { return player.variables.count(name) != 0; }

  std::string path(const std::string& relative) const { return root + "/" + relative; }
  void writeFile(const std::string& relative, const std::string& bytes) {
    std::ofstream(path(relative), std::ios::binary) << bytes;
  }
  std::string readFile(const std::string& relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(const std::string& relative) const {
    struct stat st {};
    return lstat(path(relative).c_str(), &st) == 0;
  }
  void makeDir(const std::string& relative) { ASSERT_EQ(mkdir(path(relative).c_str(), 0777), 0); }

  std::string root;
  FakePlayer player;
  BridgeState bridge;
  CommandTable table;

 private:
  QTemporaryDir dir_;
  std::string savedCwd_;
  std::map<std::string, std::pair<bool, std::string>> savedEnv_;
};

}  // namespace vantorel::testing
