// CD drives, resource extraction and shortcuts.
#include <sys/stat.h>

#include <QBuffer>
#include <QImage>

#include "command_fixture.h"
#include "commands/system/files/file_commands.h"
#include "platform/desktop/app_icon.h"
#include "platform/files/cd_drives.h"

namespace vantorel::testing {
namespace {

// Records door moves instead of moving trays.
class RecordingCdDrives : public files::CdDriveService {
 public:
  // Drives the fake reports on each drives() call; each entry is a device and a mount point, and
  // tests edit it between commands to change what the commands see.
  std::vector<files::OpticalDrive> list;
  // Each setDoor call appends "open " or "close " followed by the device, so a test compares the
  // exact sequence of tray moves.
  std::vector<std::string> moves;
  std::vector<files::OpticalDrive> drives() override { return list; }
  void setDoor(const files::OpticalDrive& drive, bool open) override {
    moves.push_back((open ? "open " : "close ") + drive.device);
  }
};

class DesktopTest : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    // The raw pointer is taken before ownership moves into state.cdDrives, so tests can still
    // reach the recorder; it lives as long as the fixture's state does.
    auto recorder = std::make_unique<RecordingCdDrives>();
    drives = recorder.get();
    state.cdDrives = std::move(recorder);
    // Four RT_RCDATA resources and one of another type, so tests can tell a name found under the
    // wrong type from a missing one.
    resources::ArchiveWriter writer;
    writer.add("RT_RCDATA", "FLASHRES", "movie bytes");
    writer.add("RT_RCDATA", "INIRES", "settings");
    writer.add("RT_RCDATA", "OCXRES", "control");
    // The length is given explicitly because the data starts with a NUL; the 8 bytes also end in
    // 0xff, which checks that extraction copies binary data byte for byte.
    writer.add("RT_RCDATA", "EXTRA", std::string("\0binary\xff", 8));
    writer.add("OTHERTYPE", "ELSEWHERE", "x");
    // The archive is read from bytes that carry other content before the written block, so the
    // reader must find the block after leading bytes.
    state.resources = std::make_shared<const resources::ResourceArchive>(
        resources::ResourceArchive::fromBytes("executable" + writer.build(10)));
    // Commands are registered last, once the drive service and the resources are in state.
    addFileCommands(table, state);
  }
  FilesState state;
  RecordingCdDrives* drives = nullptr;
};

// No drives gives an empty result. With drives, the first one is named by its device while it is
// unmounted, even though the second is mounted, and by its mount point plus a trailing slash once
// it is mounted.
TEST_F(DesktopTest, CdDriveNamesTheFirstDrive) {
  run("vantorel.getcddrive", "r");
  EXPECT_EQ(var("r"), "");
  drives->list = {{"/dev/sr0", ""}, {"/dev/sr1", "/media/disc"}};
  run("vantorel.getcddrive", "r");
  EXPECT_EQ(var("r"), "/dev/sr0");
  drives->list[0].mountPoint = "/media/cdrom";
  run("vantorel.getcddrive", "r");
  EXPECT_EQ(var("r"), "/media/cdrom/");
}

// A drive name picks a drive by letter (D is the first, E the second), by mount point or by
// device, and an empty name means the first drive.
TEST_F(DesktopTest, TrayCommandsChooseTheDrive) {
  drives->list = {{"/dev/sr0", ""}, {"/dev/sr1", "/media/disc"}};
  struct Case {
    std::string driveName, command, move;
  } cases[] = {
      {"", "vantorel.opencdtray", "open /dev/sr0"},
      {"d", "vantorel.opencdtray", "open /dev/sr0"},
      {"E:\\", "vantorel.closecdtray", "close /dev/sr1"},
      {"Every", "vantorel.opencdtray", "open /dev/sr1"},  // first character only
      {"/media/disc/", "vantorel.opencdtray", "open /dev/sr1"},
      {"/dev/sr0", "vantorel.closecdtray", "close /dev/sr0"},
  };
  for (const auto& c : cases) {
    drives->moves.clear();
    var("d") = c.driveName;
    run(c.command, "d");
    // Each command must make exactly one move, on the chosen drive.
    EXPECT_EQ(drives->moves, std::vector<std::string>{c.move}) << c.driveName;
  }
  drives->moves.clear();
  // F would name a third drive that is not listed, C falls before the first drive letter, and
  // /dev/sr7 is not listed; each must be an error.
  for (const char* driveName : {"F", "C", "/dev/sr7"}) {
    var("d") = driveName;
    EXPECT_NE(errorOf("vantorel.opencdtray", "d"), "") << driveName;
  }
  // A failed lookup must not move any tray.
  EXPECT_TRUE(drives->moves.empty());
}

// extract writes into tmp/ under the given name, and extract_abs writes to the full path given
// with binary bytes intact; INIRES and OCXRES are not written by extract or extract_appdir.
TEST_F(DesktopTest, ExtractWritesResourcesButNotTheProtectedOnes) {
  var("res") = "FLASHRES";
  var("f") = "movie.swf";
  run("vantorel.extract", "res,f");
  EXPECT_EQ(readFile("tmp/movie.swf"), "movie bytes");
  var("res") = "EXTRA";
  var("f") = path("out/extra.bin");
  makeDir("out");
  run("vantorel.extract_abs", "res,f");
  EXPECT_EQ(readFile("out/extra.bin"), std::string("\0binary\xff", 8));
  for (const char* name : {"INIRES", "OCXRES"}) {
    var("res") = name;
    // The resource name doubles as the file name, so a written file would show up under tmp/ or
    // cwd/ with that name.
    var("f") = name;
    run("vantorel.extract", "res,f");
    run("vantorel.extract_appdir", "res,f");
    EXPECT_FALSE(exists(std::string("tmp/") + name));
    EXPECT_FALSE(exists(std::string("cwd/") + name));
  }
}

// extract_appdir writes into cwd/ and leaves the copy in tmp/ alone; it finds the resource without
// regard to case, so flashres matches FLASHRES.
TEST_F(DesktopTest, ExtractToCurrentFolderReplacesOnlyThatFile) {
  writeFile("cwd/movie.swf", "old movie");
  writeFile("tmp/movie.swf", "temporary copy");
  var("res") = "flashres";
  var("f") = "movie.swf";
  run("vantorel.extract_appdir", "res,f");
  EXPECT_EQ(readFile("cwd/movie.swf"), "movie bytes");
  EXPECT_EQ(readFile("tmp/movie.swf"), "temporary copy");
  // A missing resource (or one of another type) is an error, and the file
  // already there is kept.
  for (const char* name : {"MISSING", "ELSEWHERE"}) {
    var("res") = name;
    EXPECT_EQ(errorOf("vantorel.extract_appdir", "res,f"),
              std::string("Resource ") + name + " not found");
    EXPECT_EQ(readFile("cwd/movie.swf"), "movie bytes");
  }
  var("res") = "FLASHRES";
  // A target folder that does not exist makes extract_abs fail, and the error names the full path.
  var("f") = path("nofolder/x.swf");
  EXPECT_EQ(errorOf("vantorel.extract_abs", "res,f"),
            "Cannot create file " + path("nofolder/x.swf"));
}

// The requested name has its extension, matched without case, replaced by .desktop. A work folder
// written with backslashes becomes a slash path, and an executable target gives an Application
// entry with its Exec path in quotes.
TEST_F(DesktopTest, ShortcutIsADesktopLauncher) {
  writeFile("app", "#!/bin/sh\n");
  chmod(path("app").c_str(), 0755);
  makeDir("My Docs");
  var("target") = path("app");
  var("work") = root + "\\My Docs";
  var("desc") = "Runs 100% of the app";
  var("icon") = path("app.png");
  var("index") = "2";
  var("lnk") = path("Desktop Shortcut.LNK");
  run("vantorel.makeshortcut", "target,work,desc,icon,index,lnk");
  // No file is made under the .LNK name itself.
  EXPECT_FALSE(exists("Desktop Shortcut.LNK"));
  EXPECT_EQ(readFile("Desktop Shortcut.desktop"),
            "[Desktop Entry]\nType=Application\nName=Desktop Shortcut\n"
            "Comment=Runs 100% of the app\nExec=\"" +
                path("app") + "\"\nPath=" + path("My Docs") + "\nIcon=" + path("app.png") +
                "\nX-Vantorel-IconIndex=2\n");
  struct stat st {};
  stat(path("Desktop Shortcut.desktop").c_str(), &st);
  // The launcher must be executable by its owner.
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);

  // A document becomes a link; quotes, "$" and "%" in a program path are escaped.
  var("target") = path("My Docs/notes 1.txt");
  // A target that is not an executable file gives a Link entry, and its file URL encodes each
  // space as %20.
  var("lnk") = path("doc.lnk");
  run("vantorel.makeshortcut", "target,work,desc,icon,index,lnk");
  EXPECT_NE(readFile("doc.desktop").find("Type=Link\n"), std::string::npos);
  EXPECT_NE(readFile("doc.desktop").find("URL=file://" + path("My%20Docs/notes%201.txt")),
            std::string::npos);
  writeFile("odd$%\"name", "#!/bin/sh\n");
  chmod(path("odd$%\"name").c_str(), 0755);
  var("target") = path("odd$%\"name");
  var("lnk") = path("odd.desktop");
  run("vantorel.makeshortcut", "target,work,desc,icon,index,lnk");
  // In the file text, "$" and the double quote each get two backslashes before them and "%" is
  // doubled, so odd$%"name is written as odd\\$%%\\"name inside the quotes.
  EXPECT_NE(readFile("odd.desktop").find("Exec=\"" + root + "/odd\\\\$%%\\\\\"name\"\n"),
            std::string::npos)
      << readFile("odd.desktop");
}

TEST_F(DesktopTest, ShortcutsToPackedProgramsShowTheirIcon) {
  // XDG_DATA_HOME points into the test root, which is where the written icons must land.
  saveEnv("XDG_DATA_HOME");
  setenv("XDG_DATA_HOME", path("data").c_str(), 1);
  // Two packed programs, one with an icon of its author's, and a script.
  auto packed = [&](const std::string& name, const std::string* icon) {
    // Writes an executable file whose appended archive holds a FLASHRES resource and, when an icon
    // is given, a MAINICON group icon.
    resources::ArchiveWriter writer;
    writer.add("RT_RCDATA", "FLASHRES", "movie");
    if (icon) writer.add("RT_GROUP_ICON", "MAINICON", *icon);
    writeFile(name, "ELF stand-in" + writer.build(12));
    chmod(path(name).c_str(), 0755);
  };
  // A 32x32 solid red PNG, encoded in memory, serves as the branded program's icon so the written
  // file can be compared pixel by pixel.
  QImage red(32, 32, QImage::Format_ARGB32);
  red.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(red.save(&buffer, "PNG"));
  const std::string authors(png.constData(), png.size());
  packed("plain", nullptr);
  packed("branded", &authors);
  writeFile("script", "#!/bin/sh\n");
  chmod(path("script").c_str(), 0755);
  // Returns the text after "\nIcon=" up to the next newline, or empty text when there is no Icon
  // line; 6 is the length of "\nIcon=".
  auto iconOf = [&](const std::string& launcher) {
    const std::string text = readFile(launcher);
    const size_t at = text.find("\nIcon=");
    return at == std::string::npos ? std::string()
                                   : text.substr(at + 6, text.find('\n', at + 1) - at - 6);
  };
  var("work") = "";
  var("desc") = "";
  var("icon") = "";
  var("index") = "0";
  // A packed program without an icon of its own shows the application's 256-pixel icon, the
  // branded one shows its own red image, and a plain script gets no Icon line.
  struct Case {
    const char* target;
    QImage shown;  // null: no icon named
  } cases[] = {{"plain", platform::vantorelIcon(256)}, {"branded", red}, {"script", QImage()}};
  for (const Case& c : cases) {
    var("target") = path(c.target);
    var("lnk") = path(std::string(c.target) + ".lnk");
    run("vantorel.makeshortcut", "target,work,desc,icon,index,lnk");
    const std::string icon = iconOf(std::string(c.target) + ".desktop");
    if (c.shown.isNull()) {
      EXPECT_EQ(icon, "") << c.target;
      continue;
    }
    // rfind with position 0 is a prefix test, so the icon must be written under
    // data/vantorel/icons with the vantorel- prefix.
    EXPECT_EQ(icon.rfind(path("data/vantorel/icons/vantorel-"), 0), 0u) << icon;
    QImage written(QString::fromStdString(icon));
    // Both images are converted to ARGB32 first, so only their pixels are compared and not their
    // storage formats.
    EXPECT_EQ(written.convertToFormat(QImage::Format_ARGB32),
              c.shown.convertToFormat(QImage::Format_ARGB32))
        << c.target;
  }
  // An icon the movie names is kept.
  var("target") = path("plain");
  // An icon named in the command wins over the packed program's own icon.
  var("icon") = path("mine.png");
  var("lnk") = path("mine.desktop");
  run("vantorel.makeshortcut", "target,work,desc,icon,index,lnk");
  EXPECT_EQ(iconOf("mine.desktop"), path("mine.png"));
}

}  // namespace
}  // namespace vantorel::testing
