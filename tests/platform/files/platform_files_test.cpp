// The Linux file services on their own: masks, CD drive discovery and
// doors, shell folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>

#include "platform/files/cd_drives.h"
#include "platform/files/path_match.h"
#include "platform/files/shell_folders.h"

namespace vantorel::files {
namespace {

TEST(PathMatch, WindowsMasks) {
  struct Case {
    const char* name;
    const char* mask;
    bool matches;
  } cases[] = {
      {"a.txt", "*.txt", true},
      {"A.TXT", "*.txt", true},
      {"a.txt.bak", "*.txt", false},
      {"noext", "*.*", true},
      {"noext", "*", true},
      {"a.txt", "?.txt", true},
      {"ab.txt", "?.txt", false},
      {"é.txt", "?.txt", true},
      {"É.txt", "é.txt", false},
      {"abc", "a*c", true},
      {"ac", "a*c", true},
      {"abcd", "a*c", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaab", "a*a*a*a*a*a*a*a*c", false},  // no blow-up
      {"x", "", false},
      {"report2024.doc", "*20??.*", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matchesMask(c.name, c.mask), c.matches) << c.name << " " << c.mask;
}

TEST(PathMatch, SplitsAtTheLastSeparator) {
  EXPECT_EQ(splitLastPart("a/b/*.txt"), (std::pair<std::string, std::string>{"a/b/", "*.txt"}));
  EXPECT_EQ(splitLastPart("x"), (std::pair<std::string, std::string>{"", "x"}));
  EXPECT_EQ(splitLastPart("/x/"), (std::pair<std::string, std::string>{"/x/", ""}));
}

class LinuxCdDrives : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    root = dir.path().toStdString();
    mkdir((root + "/dev").c_str(), 0777);
    for (const char* name : {"sr10", "sr2", "sr0", "sda", "srx", "sr"})
      std::ofstream(root + "/dev/" + name) << "";
  }
  QTemporaryDir dir;
  std::string root;
};

TEST_F(LinuxCdDrives, DrivesInNumberOrderWithTheirMountPoints) {
  std::ofstream(root + "/mounts") << root + "/dev/sda / ext4 rw 0 0\n"
                                  << root + "/dev/sr2 /media/My\\040Disc iso9660 ro 0 0\n"
                                  << "garbage\n";
  LinuxCdDriveService service(root + "/dev", root + "/mounts");
  const auto drives = service.drives();
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0].device, root + "/dev/sr0");
  EXPECT_EQ(drives[1].device, root + "/dev/sr2");
  EXPECT_EQ(drives[1].mountPoint, "/media/My Disc");
  EXPECT_EQ(drives[2].device, root + "/dev/sr10");
  EXPECT_EQ(drives[2].mountPoint, "");
  EXPECT_EQ(selectDrive(drives, "F")->device, root + "/dev/sr10");
  EXPECT_EQ(selectDrive(drives, "/media/My Disc/")->device, root + "/dev/sr2");
  EXPECT_FALSE(selectDrive(drives, "G").has_value());
  EXPECT_FALSE(selectDrive({}, "").has_value());
}

TEST_F(LinuxCdDrives, DoorFailuresNameTheDeviceAndReason) {
  LinuxCdDriveService service(root + "/dev", root + "/none");
  const auto drives = service.drives();
  ASSERT_FALSE(drives.empty());
  // A plain file answers no CD ioctl; a missing device cannot be opened.
  for (const OpticalDrive& drive : {drives[0], OpticalDrive{root + "/dev/sr99", ""}}) {
    try {
      service.setDoor(drive, true);
      ADD_FAILURE() << "no error for " << drive.device;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(drive.device), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(LinuxCdDriveService(root + "/missing", root + "/none").drives().empty());
}

TEST(ShellFolders, EveryFolderFromXdgVariables) {
  QTemporaryDir dir;
  const std::string root = dir.path().toStdString();
  const char* names[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  std::string saved[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    saved[i] = v ? v : "";
  }
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/conf").c_str(), 1);
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  mkdir((root + "/conf").c_str(), 0777);
  std::ofstream(root + "/conf/user-dirs.dirs")
      << "XDG_DOCUMENTS_DIR=\"/srv/docs\"\nXDG_DESKTOP_DIR=\"$HOME/\"\n";
  const std::string data = root + "/home/.local/share";
  struct Case {
    ShellFolder folder;
    std::string path;
  } cases[] = {
      {ShellFolder::Desktop, root + "/home/"},  // a desktop set to the home folder itself
      {ShellFolder::Personal, "/srv/docs/"},
      {ShellFolder::Favorites, data + "/vantorel/Favorites/"},
      {ShellFolder::Startup, root + "/conf/autostart/"},
      {ShellFolder::Recent, data + "/vantorel/Recent/"},
      {ShellFolder::Fonts, data + "/fonts/"},
      {ShellFolder::History, data + "/vantorel/History/"},
      {ShellFolder::Programs, data + "/applications/"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellFolderPath(c.folder), c.path);
  for (int i = 0; i < 3; ++i) {
    if (had[i])
      setenv(names[i], saved[i].c_str(), 1);
    else
      unsetenv(names[i]);
  }
}

}  // namespace
}  // namespace vantorel::files
