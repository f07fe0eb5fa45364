// vantorel-pack as authors run it: packing a real executable, re-packing,
// and refusing bad input without leaving anything behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/resources/resource_archive.h"
#include "swfasm/assembler.h"

namespace fs = std::filesystem;
using namespace vantorel::resources;

namespace {

// Reads the whole file in binary mode so that CR LF and NUL bytes come back unchanged.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Pack : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, which is why it is given the string's writable buffer.
    std::string tmpl = (fs::temp_directory_path() / "vtr-pack-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    // /bin/true is the runtime: a real executable that exits with 0, so the tests can check that a
    // packed copy still runs.
    fs::copy_file("/bin/true", dir_ / "runtime");
    const auto movie = vantorel::swfasm::assemble("frame\ndoaction\n  push 'hi'\n  trace\nend\n");
    movie_ = std::string(movie.begin(), movie.end());
    settings_ = "BT2\r\nPack test\r\n\r\nFLA\r\n";
    write("movie.swf", movie_);
    write("settings.ini", settings_);
    // The explicit length is needed because the literal starts with a NUL byte and would otherwise
    // give an empty string.
    write("extra.dat", std::string("\0\1\2", 3));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& data) {
    std::ofstream(dir_ / name, std::ios::binary) << data;
    return (dir_ / name).string();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  struct Result {
    int exitCode;
    std::string out;
    std::string err;
  };
  // The shell runs in dir_, so relative arguments resolve there. args is not quoted, so the shell
  // splits it at spaces; that is why one case quotes 'bad name=extra.dat' itself. Both logs are
  // removed after reading so that files() never lists them. A run ended by a signal gives an exit
  // code of -1.
  Result pack(const std::string& args, const std::string& program = VANTOREL_PACK_PATH) {
    const std::string command = "cd '" + dir_.string() + "' && '" + program + "' " + args + " >'" +
                                path("stdout.log") + "' 2>'" + path("stderr.log") + "'";
    const int status = std::system(command.c_str());
    Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(path("stdout.log")),
             readAll(path("stderr.log"))};
    fs::remove(path("stdout.log"));
    fs::remove(path("stderr.log"));
    return r;
  }
  // Lists only the top level of dir_; the tests compare these names to prove that a run added
  // nothing but its output.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  fs::path dir_;
  std::string movie_;
  std::string settings_;
};

TEST_F(Pack, PackedExecutableCarriesTheResourcesAndStillRuns) {
  write("about.txt", "About this movie");
  Result r = pack(
      "--movie movie.swf --settings settings.ini --resource Extra.dat=extra.dat "
      "--about-txt about.txt --runtime runtime -o app");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");

  ResourceArchive a = ResourceArchive::fromFile(path("app"));
  // The archive starts right after the unchanged runtime bytes, so the program part is exactly as
  // long as the runtime.
  EXPECT_EQ(a.executableSize(), fs::file_size(path("runtime")));
  EXPECT_EQ(a.require(kRcData, kFlashRes), movie_);
  EXPECT_EQ(a.require(kRcData, kIniRes), settings_);  // byte for byte, CR LF kept
  // The resource was given as Extra.dat, and lookup ignores case. --list still shows the spelling
  // that was given.
  EXPECT_EQ(a.require(kRcData, "EXTRA.DAT"), std::string("\0\1\2", 3));
  EXPECT_EQ(a.require(kRcData, kAboutTxt), "About this movie");
  // Four entries: the movie, the settings, Extra.dat and the about text.
  EXPECT_EQ(a.entries().size(), 4u);
  // The program part is the runtime unchanged, and it still runs.
  EXPECT_EQ(readAll(path("app")).substr(0, fs::file_size(path("runtime"))),
            readAll(path("runtime")));
  EXPECT_NE(fs::status(path("app")).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(std::system(("'" + path("app") + "'").c_str()), 0);

  Result list = pack("--list app");
  EXPECT_EQ(list.exitCode, 0);
  // ABOUT_TXT 16 is the length of "About this movie".
  EXPECT_EQ(list.out, "RT_RCDATA FLASHRES " + std::to_string(movie_.size()) +
                          "\nRT_RCDATA INIRES " + std::to_string(settings_.size()) +
                          "\nRT_RCDATA Extra.dat 3\nRT_RCDATA ABOUT_TXT 16\n"
                          "Allowed families: all\nListens on: every interface\n");
  EXPECT_NE(pack("--list runtime").exitCode, 0);  // carries nothing

  // Nothing but the output was added to the folder.
  EXPECT_EQ(files(), (std::set<std::string>{"about.txt", "app", "extra.dat", "movie.swf", "runtime",
                                            "settings.ini"}));
}

TEST_F(Pack, RepackingReplacesTheOldResources) {
  ASSERT_EQ(pack("--movie movie.swf --settings settings.ini --resource OLD=extra.dat "
                 "--runtime runtime -o first")
                .exitCode,
            0);
  write("settings2.ini", "BT6\r\n");
  // A compressed movie is accepted too.
  const auto cws = vantorel::swfasm::assemble("compress on\nframe\n");
  write("movie2.swf", std::string(cws.begin(), cws.end()));
  // Packing over the runtime's own path is fine: it is read before writing.
  fs::copy_file(path("first"), path("again"));
  Result r = pack("--movie=movie2.swf --settings=settings2.ini --runtime again -o again");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ResourceArchive a = ResourceArchive::fromFile(path("again"));
  // The copy of "first" already carried an archive. The program part is still the size of the bare
  // runtime, so the old archive was cut off rather than kept inside the new program part.
  EXPECT_EQ(a.executableSize(), fs::file_size(path("runtime")));
  EXPECT_EQ(a.entries().size(), 2u);
  EXPECT_EQ(a.find(kRcData, "OLD"), std::nullopt);
  EXPECT_EQ(a.require(kRcData, kIniRes), "BT6\r\n");
  EXPECT_EQ(a.require(kRcData, kFlashRes), std::string(cws.begin(), cws.end()));
  EXPECT_EQ(std::system(("'" + path("again") + "'").c_str()), 0);
}

// A PNG header naming a 16 x 16 picture, and an ICO file holding it.
std::string pngHeader() {
  // The explicit length of 29 keeps the embedded NUL bytes. The four 0x55 bytes bring the result
  // to 33 bytes.
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 29) +
         std::string(4, '\x55');
}
// Builds two fixed header parts, then declaredSize and 22 as four little-endian bytes each, then
// the picture. For the valid icon declaredSize is 33, so the whole file is 22 + 33 = 55 bytes.
std::string icoHolding(const std::string& picture, uint32_t declaredSize) {
  std::string ico("\0\0\1\0\1\0", 6);
  ico += std::string("\x10\x10\0\0\1\0\x20\0", 8);
  for (uint32_t v : {declaredSize, 22u})
    for (int i = 0; i < 4; ++i) ico.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return ico + picture;
}

TEST_F(Pack, IconIsStoredAsTheApplicationIcon) {
  const std::string png = pngHeader();
  const std::string ico = icoHolding(png, static_cast<uint32_t>(png.size()));
  write("icon.png", png);
  write("icon.ico", ico);
  // Either form is stored byte for byte under the group-icon type, so --list reports MAINICON with
  // 33 bytes for the PNG and 55 for the ICO.
  for (const auto& [file, data] : {std::pair{"icon.png", png}, std::pair{"icon.ico", ico}}) {
    Result r = pack(std::string("--movie movie.swf --settings settings.ini --icon ") + file +
                    " --runtime runtime -o app");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ResourceArchive a = ResourceArchive::fromFile(path("app"));
    EXPECT_EQ(a.require(kGroupIcon, kMainIcon), data) << file;
    // Not among the data the movie can extract.
    EXPECT_EQ(a.find(kRcData, kMainIcon), std::nullopt);
    EXPECT_NE(pack("--list app").out.find("RT_GROUP_ICON MAINICON " + std::to_string(data.size())),
              std::string::npos);
  }
  // Packed again without one, the program has none of its own.
  ASSERT_EQ(pack("--movie movie.swf --settings settings.ini --runtime app -o app").exitCode, 0);
  EXPECT_EQ(ResourceArchive::fromFile(path("app")).find(kGroupIcon, kMainIcon), std::nullopt);
}

TEST_F(Pack, DefaultRuntimeIsTheOneNextToThePacker) {
  fs::create_directory(dir_ / "bin");
  // The packer copied into bin/ looks for its default runtime next to itself. The first run fails
  // because bin/vantorel is not there yet, and the message names that absolute path.
  fs::copy_file(VANTOREL_PACK_PATH, dir_ / "bin" / "vantorel-pack");
  Result missing =
      pack("--movie movie.swf --settings settings.ini -o app", path("bin/vantorel-pack"));
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_NE(missing.err.find("cannot read runtime " + path("bin/vantorel")), std::string::npos)
      << missing.err;
  fs::copy_file("/bin/true", dir_ / "bin" / "vantorel");
  Result r = pack("--movie movie.swf --settings settings.ini -o app", path("bin/vantorel-pack"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ResourceArchive::fromFile(path("app")).require(kRcData, kFlashRes), movie_);
}

TEST_F(Pack, BadInputIsRefusedAndLeavesNothingBehind) {
  std::string truncated = movie_;
  // Dropping the last two bytes leaves a movie shorter than its data, which must be reported as
  // truncated.
  truncated.resize(truncated.size() - 2);
  write("truncated.swf", truncated);
  write("garbage.swf", std::string("CWS\x06\x40\0\0\0not zlib at all", 23));
  write("tiny.swf", "FWS\x06");
  write("notelf", "#!/bin/sh\nexit 0\n");
  // Appends the trailer magic followed by 24 bytes of 0x7f. These fill the version, checksum,
  // offset and size fields that a real trailer carries after the magic, so the fields hold values
  // that do not fit the file.
  std::string damagedRuntime =
      readAll("/bin/true") + std::string("VTRPACK\x1A", 8) + std::string(24, '\x7f');
  write("damaged-runtime", damagedRuntime);
  write("cut.png", pngHeader().substr(0, 20));
  write("flat.png", pngHeader().replace(16, 4, std::string(4, '\0')));
  // Declares a picture of 100 bytes, but only the 33 bytes of pngHeader follow.
  write("cut.ico", icoHolding(pngHeader(), 100));
  write("cursor.cur", std::string("\0\0\2\0\1\0", 6));
  // The keep file inside must survive the refused attempt to write the output over this folder;
  // this is checked after the loop.
  fs::create_directory(dir_ / "out-is-a-folder");
  write("out-is-a-folder/keep", "x");

  const std::string base = "--settings settings.ini --runtime runtime ";
  struct Case {
    std::string args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {base + "--movie nosuch.swf -o app", "cannot read movie nosuch.swf: No such file"},
      {base + "--movie settings.ini -o app", "not a SWF movie: settings.ini (no FWS or CWS"},
      {base + "--movie tiny.swf -o app", "not a SWF movie: tiny.swf"},
      {base + "--movie truncated.swf -o app", "not a SWF movie: truncated.swf (truncated"},
      {base + "--movie garbage.swf -o app", "compressed data is damaged"},
      {"--movie movie.swf --settings nosuch.ini --runtime runtime -o app",
       "cannot read settings record nosuch.ini"},
      {base + "--movie movie.swf --resource X=nosuch -o app", "cannot read resource X nosuch"},
      {base + "--movie movie.swf --resource 'bad name=extra.dat' -o app", "bad resource name"},
      {base + "--movie movie.swf --resource FLASHRES=extra.dat -o app", "FLASHRES given twice"},
      {base + "--movie movie.swf --resource noequals -o app", "--resource needs NAME=FILE"},
      {base + "--movie movie.swf --icon nosuch.png -o app", "cannot read icon nosuch.png"},
      {base + "--movie movie.swf --icon settings.ini -o app",
       "not a PNG or ICO icon: settings.ini"},
      {base + "--movie movie.swf --icon cut.png -o app", "not a PNG or ICO icon: cut.png"},
      {base + "--movie movie.swf --icon flat.png -o app", "a picture of no size"},
      {base + "--movie movie.swf --icon cut.ico -o app", "picture 1 lies outside the file"},
      {base + "--movie movie.swf --icon cursor.cur -o app", "not a PNG or ICO icon: cursor.cur"},
      {"--movie movie.swf --settings settings.ini --runtime notelf -o app",
       "is not an executable program"},
      {"--movie movie.swf --settings settings.ini --runtime damaged-runtime -o app",
       "runtime carries a damaged archive"},
      {"--movie movie.swf --settings settings.ini --runtime nosuch -o app",
       "cannot read runtime nosuch"},
      {base + "--movie movie.swf -o nosuchfolder/app", "cannot write nosuchfolder/app"},
      {base + "--movie movie.swf -o out-is-a-folder", "cannot write out-is-a-folder"},
      {base + "--movie movie.swf", "-o OUTPUT is required"},
      {base + "-o app", "--movie is required"},
      {base + "--movie movie.swf --frobnicate -o app", "unknown argument --frobnicate"},
  };
  // Taken after every fixture file has been written, so any file that a refused run leaves behind,
  // whether partial output or anything else, shows up as a difference.
  const std::set<std::string> before = files();
  for (const Case& c : cases) {
    Result r = pack(c.args);
    EXPECT_NE(r.exitCode, 0) << c.args;
    // rfind with position 0 matches only at the start, so this checks that the error begins with
    // the program name.
    EXPECT_EQ(r.err.rfind("vantorel-pack: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    // Exactly one newline: each refusal is a single line on stderr.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(files(), before) << c.args;
  }
  EXPECT_EQ(readAll(path("out-is-a-folder/keep")), "x");
}

TEST_F(Pack, HelpDescribesTheOptions) {
  // Help is not an error: it exits with 0, and the options are listed on stdout.
  Result r = pack("--help");
  EXPECT_EQ(r.exitCode, 0);
  for (const char* option : {"--movie", "--settings", "--resource NAME=FILE", "--about-bmp",
                             "--about-txt", "--about-swf", "--icon FILE", "--runtime", "--list"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
