// Sizes, dates, attributes, free space, path forms, associations and
// shell folders.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <QDateTime>
#include <QLocale>

#include "bridge/convert.h"
#include "command_fixture.h"
#include "commands/system/files/file_commands.h"
#include "platform/registry/registry_store.h"

namespace vantorel::testing {
namespace {

class FileInfoTest : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    // Every environment variable these tests set or unset is passed to saveEnv first.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS",
                             "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP", "PATH", "VANTOREL_REGISTRY"})
      saveEnv(name);
    addFileCommands(table, state);
  }
  // A sparse file of `size` bytes: large sizes cost no disk.
  void sparse(const std::string& relative, off_t size) {
    // writeFile makes an empty file and truncate extends it to size bytes; a failed truncate fails
    // the test.
    writeFile(relative, "");
    ASSERT_EQ(truncate(path(relative).c_str(), size), 0);
  }
  // The four flags are joined in the order archive, hidden, read-only, system, so
  // "falsetruefalsefalse" means hidden only.
  void attributes(const std::string& p, std::string expected) {
    var("p") = p;
    run("vantorel.getfileattribs", "p,a,h,r,s");
    EXPECT_EQ(var("a") + var("h") + var("r") + var("s"), expected) << p;
  }
  FilesState state;
};

TEST_F(FileInfoTest, FileSizesAreSixtyFourBit) {
  makeDir("d");
  writeFile("d/small.bin", "12345");
  // 5'000'000'000 does not fit in 32 bits, so a narrower size type would report a different
  // number.
  sparse("d/big.bin", 5'000'000'000);
  struct Case {
    std::string path, size;
  } cases[] = {{path("d/small.bin"), "5"}, {path("d/big.bin"), "5000000000"},
               {path("d/small.*"), "5"},   {path("d/none.*"), "0"},
               {path("d"), "0"},           {path("missing"), "0"}};
  // A wildcard takes the size of the file it matches; no match, a folder and a missing path all
  // give 0.
  for (const auto& c : cases) {
    var("p") = c.path;
    run("vantorel.getfilesize", "p,r");
    EXPECT_EQ(var("r"), c.size) << c.path;
  }
}

TEST_F(FileInfoTest, FolderSizeSumsTheWholeTree) {
  makeDir("t");
  makeDir("t/a");
  makeDir("t/a/b");
  writeFile("t/one", "123");
  writeFile("t/a/two", "4567");
  sparse("t/a/b/big", 3'000'000'000);
  sparse("t/a/b/big2", 3'000'000'000);
  // The link points back at t, so following it would count the tree again or never finish.
  ASSERT_EQ(symlink(path("t").c_str(), path("t/a/loop").c_str()), 0);  // neither counted nor walked
  var("p") = path("t");
  run("vantorel.getfoldersize", "p,r");
  // 3 + 4 + 3,000,000,000 + 3,000,000,000 = 6000000007, which also exceeds 32 bits.
  EXPECT_EQ(var("r"), "6000000007");
  makeDir("empty");
  // An empty folder sums to 0, while a missing path or a plain file gives -1.
  for (const auto& [p, expected] : std::vector<std::pair<std::string, std::string>>{
           {path("empty"), "0"}, {path("missing"), "-1"}, {path("t/one"), "-1"}}) {
    var("p") = p;
    run("vantorel.getfoldersize", "p,r");
    EXPECT_EQ(var("r"), expected) << p;
  }
}

TEST_F(FileInfoTest, FileDateInTheShortDateFormat) {
  writeFile("f", "x");
  // Both the access and the modification time are set to noon that day through utimensat.
  const QDateTime when(QDate(2021, 3, 4), QTime(12, 0));
  const struct timespec times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("f").c_str(), times, 0), 0);
  var("p") = path("f");
  run("vantorel.getfiledate", "p,r");
  // The expected text follows the system locale's short date format, so the check holds in any
  // locale.
  EXPECT_EQ(var("r"),
            QLocale::system().toString(QDate(2021, 3, 4), QLocale::ShortFormat).toStdString());
  makeDir("d");
  // A missing path and a folder both give the text "File not found".
  for (const char* p : {"missing", "d"}) {
    var("p") = path(p);
    run("vantorel.getfiledate", "p,r");
    EXPECT_EQ(var("r"), "File not found") << p;
  }
}

TEST_F(FileInfoTest, AttributeChanges) {
  // Each row: a fresh file's starting state, the change, then archive,
  // hidden, read-only, system as the command reports them.
  struct Case {
    // When readOnly is set, the file is made 0444 before the change; stored is the user.DOSATTRIB
    // text written first, and an empty value means no attribute is stored.
    bool readOnly;
    std::string stored, change, expected;
  } cases[] = {
      {false, "", "", "truefalsefalsefalse"},        // new files are archive
      {true, "", "+H", "falsetruefalsefalse"},       // hidden and no longer read-only
      {true, "0x23", "-R", "truetruefalsefalse"},    // stays hidden
      {false, "0x26", "+A", "truefalsefalsefalse"},  // exactly archive
      {false, "", "+R", "falsefalsetruefalse"},     {false, "0x20", "+S", "falsefalsefalsetrue"},
      {false, "0x26", "-S", "truetruefalsefalse"},  {false, "0x22", "-A", "falsetruefalsefalse"},
      {false, "0x22", "+h", "truetruefalsefalse"},  // unknown words change nothing
      {false, "0x22", "H", "truetruefalsefalse"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each row gets its own file (f0, f1, and so on), so no row's attributes carry into the next
    // row.
    const std::string name = "f" + std::to_string(n++);
    writeFile(name, "x");
    // The attribute is stored before chmod, because writing a user extended attribute needs write
    // permission on the file.
    if (!c.stored.empty()) {
      ASSERT_EQ(setxattr(path(name).c_str(), "user.DOSATTRIB", c.stored.data(), c.stored.size(), 0),
                0);
    }
    if (c.readOnly) chmod(path(name).c_str(), 0444);
    var("p") = path(name);
    var("c") = c.change;
    run("vantorel.setfileattribs", "p,c");
    attributes(path(name), c.expected);
    SCOPED_TRACE(c.change);
  }
  // Read-only is the owner's write permission: other tools see it.
  writeFile("ro", "x");
  var("p") = path("ro");
  var("c") = "+R";
  run("vantorel.setfileattribs", "p,c");
  struct stat st {};
  stat(path("ro").c_str(), &st);
  // 0222 covers the write bits of the owner, the group and others, and all of them must be
  // cleared.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  // A read-only folder still takes new files, as on Windows.
  makeDir("folder");
  var("p") = path("folder");
  // +R on a folder is reported as read-only, but the owner's write bit stays set; -R then clears
  // the report again.
  run("vantorel.setfileattribs", "p,c");
  attributes(path("folder"), "falsefalsetruefalse");
  stat(path("folder").c_str(), &st);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  var("c") = "-R";
  run("vantorel.setfileattribs", "p,c");
  attributes(path("folder"), "falsefalsefalsefalse");
  // The stored form is the text Samba and Wine read.
  char stored[16] = {};
  getxattr(path("ro").c_str(), "user.DOSATTRIB", stored, sizeof stored);
  EXPECT_STREQ(stored, "0x1");
}

TEST_F(FileInfoTest, AttributesOfDotFilesSambaBlobsAndMissingPaths) {
  writeFile(".profile", "x");
  // A name starting with a dot reads as hidden as well as archive, with no stored attribute.
  attributes(path(".profile"), "truetruefalsefalse");
  // Samba's binary form starts with the hex text and a null.
  writeFile("samba", "x");
  // sizeof blob - 1 drops the literal's final NUL, so the stored value holds the hex text, a NUL
  // and binary bytes; only the text before the first NUL is read.
  const char blob[] = "0x24\0\x03\x00\x03\x00";
  ASSERT_EQ(setxattr(path("samba").c_str(), "user.DOSATTRIB", blob, sizeof blob - 1, 0), 0);
  attributes(path("samba"), "truefalsefalsetrue");
  // A missing path reads as every bit set.
  attributes(path("missing"), "truetruetruetrue");
}

TEST_F(FileInfoTest, FreeSpaceByDriveNumber) {
  // Available blocks times the fragment size, divided by 1048576 (2^20) bytes per megabyte.
  auto megabytes = [](const char* where) {
    struct statvfs fs {};
    EXPECT_EQ(statvfs(where, &fs), 0);
    return static_cast<double>(fs.f_bavail) * fs.f_frsize / 1048576;
  };
  // Drive 0 is the current folder's file system, 3 (C) the root one; a
  // letter converts to 0; only the low 8 bits count (259 is 3).
  struct Case {
    const char* drive;
    const char* where;
  } cases[] = {{"0", "."}, {"C", "."}, {"3", "/"}, {"259", "/"}};
  // Drive 0 and the letter C read the current folder's file system, while 3 and 259 (259 & 0xFF =
  // 3) read the root's.
  for (const auto& c : cases) {
    var("d") = c.drive;
    run("vantorel.getfreespace", "d,r");
    // Other programs write meanwhile: allow a little drift.
    EXPECT_NEAR(std::stod(var("r")), megabytes(c.where), 512) << c.drive;
  }
  // Drives 1, 2, 4 and 26 and the number -1 all answer "0".
  for (const char* drive : {"1", "2", "4", "26", "-1"}) {
    var("d") = drive;
    run("vantorel.getfreespace", "d,r");
    EXPECT_EQ(var("r"), "0") << drive;
  }
}

TEST_F(FileInfoTest, ShortAndLongPathNames) {
  makeDir("d");
  writeFile("d/f", "x");
  // This backslash path contains a ".." step. shortpathname returns it unchanged, while
  // longpathname converts it and resolves it to what realpath gives.
  var("p") = root + "\\d\\..\\d\\f";
  run("vantorel.shortpathname", "p,r");
  EXPECT_EQ(var("r"), var("p"));
  run("vantorel.longpathname", "p,r");
  char real[PATH_MAX];
  ASSERT_NE(realpath(path("d/f").c_str(), real), nullptr);
  EXPECT_EQ(var("r"), real);
  // A path that does not exist comes back from longpathname unchanged, backslashes and all.
  var("p") = "C:\\nowhere\\x";
  run("vantorel.longpathname", "p,r");
  EXPECT_EQ(var("r"), "C:\\nowhere\\x");
}

TEST_F(FileInfoTest, AssociationFromTheRegistryStore) {
  setenv("VANTOREL_REGISTRY", path("registry.sqlite").c_str(), 1);
  {
    RegistryStore store(path("registry.sqlite"));
    auto setDefault = [&](const std::string& key, const std::string& text) {
      store.setValue(store.createKey(RegistryRoot::ClassesRoot, key), "",
                     RegistryValue::string(text));
    };
    setDefault(".vq", "vqfile");
    // One command has the program quoted, one is unquoted and uses lowercase key names, and one
    // extension has no command key at all.
    setDefault("vqfile\\Shell\\Open\\Command", "\"/opt/Vq Tool/vq.bin\" \"%1\"");
    setDefault(".np", "npfile");
    setDefault("npfile\\shell\\open\\command", "/usr/bin/np.bin %1");
    setDefault(".nocmd", "nocmdfile");
  }
  // A quoted program is answered without its quotes or arguments, and an unquoted command as its
  // whole text. The extension is taken after the last dot and matched without case, and a missing
  // command gives empty text.
  struct Case {
    std::string name, program;
  } cases[] = {
      {".vq", "/opt/Vq Tool/vq.bin"},
      {"C:\\docs\\report.final.VQ", "/opt/Vq Tool/vq.bin"},  // keys compare without case
      {"list.np", "/usr/bin/np.bin %1"},
      {".nocmd", ""},
  };
  for (const auto& c : cases) {
    var("n") = c.name;
    run("vantorel.getassociation", "n,r");
    EXPECT_EQ(var("r"), c.program) << c.name;
  }
}

TEST_F(FileInfoTest, AssociationFallsBackToTheDesktopDefault) {
  // The registry file does not exist, so the answer must come from the desktop's MIME defaults.
  setenv("VANTOREL_REGISTRY", path("no-registry.sqlite").c_str(), 1);
  setenv("XDG_CONFIG_HOME", path("config").c_str(), 1);
  setenv("XDG_DATA_HOME", path("data").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", path("sysconfig").c_str(), 1);
  // The system MIME database stays visible; its applications come after ours.
  setenv("XDG_DATA_DIRS", (path("sysdata") + ":/usr/share").c_str(), 1);
  unsetenv("XDG_CURRENT_DESKTOP");
  // PATH holds only bin, so the bare vqedit in Exec resolves to the test's own script.
  setenv("PATH", path("bin").c_str(), 1);
  for (const char* d :
       {"config", "data", "data/applications", "sysdata", "sysdata/applications", "bin"})
    makeDir(d);
  writeFile("bin/vqedit", "#!/bin/sh\n");
  chmod(path("bin/vqedit").c_str(), 0755);
  writeFile("data/applications/vqedit.desktop",
            "[Desktop Entry]\nType=Application\nName=Editor\nExec=vqedit %U\n");
  writeFile("sysdata/applications/viewer.desktop",
            "[Desktop Entry]\nName=Viewer\nExec=\"/opt/my viewer/view\" %f\n");
  // The first default names a launcher that does not exist, so the lookup must move on to
  // vqedit.desktop.
  writeFile("config/mimeapps.list",
            "[Default Applications]\ntext/plain=missing.desktop;vqedit.desktop\n");
  // image/png has no default entry, only a cache entry in the system applications folder.
  writeFile("sysdata/applications/mimeinfo.cache", "[MIME Cache]\nimage/png=viewer.desktop;\n");
  struct Case {
    std::string name, program;
  } cases[] = {
      {"notes.txt", path("bin/vqedit")},  // default, after a launcher that is gone
      {".c", path("bin/vqedit")},         // C source is a kind of plain text
      {"x.png", "/opt/my viewer/view"},   // from the applications' cache
      {"x.unknownext", ""},
      {"noextension", ""},
  };
  // Field codes such as %U and %f are dropped, and a quoted Exec path is unquoted. Unknown
  // extensions and names without an extension give empty text.
  for (const auto& c : cases) {
    var("n") = c.name;
    run("vantorel.getassociation", "n,r");
    EXPECT_EQ(var("r"), c.program) << c.name;
  }
  EXPECT_FALSE(exists("no-registry.sqlite"));  // asking creates no store
}

TEST_F(FileInfoTest, ShellFoldersFollowXdg) {
  setenv("HOME", path("home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", path("config").c_str(), 1);
  setenv("XDG_DATA_HOME", path("data").c_str(), 1);
  makeDir("config");
  // user-dirs.dirs names the desktop through $HOME, which must be expanded from the HOME variable.
  writeFile("config/user-dirs.dirs",
            "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  // Results are folders with a trailing slash: the desktop comes from user-dirs.dirs, startup sits
  // under XDG_CONFIG_HOME/autostart, and favorites under XDG_DATA_HOME/vantorel/Favorites.
  run("vantorel.getdesktop", "r");
  EXPECT_EQ(var("r"), path("home/Schreibtisch/"));
  run("vantorel.getstartup", "r");
  EXPECT_EQ(var("r"), path("config/autostart/"));
  run("vantorel.getfavorites", "r");
  EXPECT_EQ(var("r"), path("data/vantorel/Favorites/"));
  // Without XDG_CONFIG_HOME the config folder becomes HOME/.config, which holds no user-dirs.dirs,
  // so the desktop falls back to HOME/Desktop.
  unsetenv("XDG_CONFIG_HOME");
  run("vantorel.getdesktop", "r");
  EXPECT_EQ(var("r"), path("home/Desktop/"));
  run("vantorel.getstartup", "r");
  EXPECT_EQ(var("r"), path("home/.config/autostart/"));
}

}  // namespace
}  // namespace vantorel::testing
