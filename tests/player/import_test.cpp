// Movies that borrow characters from another movie (ImportAssets): the
// lending movie is read from the importing movie's folder, and its sprites
// play with their own scripts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "player/engine.h"
#include "swfasm/assembler.h"

namespace vantorel::player {
namespace {

// A tag body in the assembler's hex: text ends with a zero byte, numbers
// are 16-bit little-endian.
std::string hexText(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out + "00";
}
std::string hex16(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02x%02x", v & 0xff, (v >> 8) & 0xff);
  return buf;
}

class Imports : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("vantorel-imports-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "lib");
    // The lender: sprite 5, exported as "greeter", says where it runs.
    write("lib/lender.swf", R"(
      version 6
      frame
      sprite 5
        frame
        doaction
          push "greeting from ", "this"
          getVariable
          targetPath
          add2
          trace
        end
      end
      tag 56 )" + hex16(1) + hex16(5) +
                                hexText("greeter") + "\n");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  void write(const std::string& name, const std::string& source) {
    auto bytes = swfasm::assemble(source);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  // An importer taking `name` from `url` as character 1, placed as "g".
  std::string importer(int version, int tagCode, const std::string& url, const std::string& name) {
    std::string body =
        hexText(url) + (tagCode == 71 ? "0100" : "") + hex16(1) + hex16(1) + hexText(name);
    return "version " + std::to_string(version) + "\nframe\ntag " + std::to_string(tagCode) + " " +
           body + "\nplace 1 1 \"g\"\ndoaction\npush \"placed \", \"g\"\ngetVariable\n" +
           "typeof\nadd2\ntrace\nend\nframe\n";
  }

  std::string play(const std::string& importerSource, std::string* log = nullptr) {
    write("main.swf", importerSource);
    Engine e;
    std::string out;
    e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
    if (log) e.setLogHandler([&](const std::string& m) { *log += m + "\n"; });
    e.loadFile((dir / "main.swf").string());
    e.advanceFrame();
    e.advanceFrame();
    return out;
  }

  std::filesystem::path dir;
};

TEST_F(Imports, ABorrowedSpritePlaysItsOwnScript) {
  struct Case {
    int version;
    int tag;
  } cases[] = {{6, 57}, {8, 71}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(play(importer(c.version, c.tag, "lib/lender.swf", "greeter")),
              "greeting from _level0.g\nplaced movieclip\n");
  }
}

TEST_F(Imports, TheImportNameIsALinkageName) {
  // An importer attaches what it borrowed by the name it borrowed it by.
  EXPECT_EQ(play("version 6\nframe\ntag 57 " + hexText("lib/lender.swf") + hex16(1) + hex16(7) +
                 hexText("greeter") + R"(
    doaction
      push 1, "g", "greeter", 3, "_root"
      getVariable
      push "attachMovie"
      callMethod
      typeof
      trace
    end
    frame
  )"),
            "movieclip\ngreeting from _level0.g\n");
}

TEST_F(Imports, WhatCannotBeBorrowedStaysUndefined) {
  // A name the lender does not export, a file that is not there, a file
  // that is no movie, and the first form of the tag in a SWF 8 movie.
  std::ofstream(dir / "lib" / "broken.swf") << "FWS not a movie";
  std::string log;
  EXPECT_EQ(play(importer(6, 57, "lib/lender.swf", "nobody")), "placed undefined\n");
  EXPECT_EQ(play(importer(6, 57, "lib/missing.swf", "greeter"), &log), "placed undefined\n");
  EXPECT_NE(log.find("missing.swf"), std::string::npos);
  EXPECT_EQ(play(importer(6, 57, "lib/broken.swf", "greeter")), "placed undefined\n");
  EXPECT_EQ(play(importer(8, 57, "lib/lender.swf", "greeter")), "placed undefined\n");
}

}  // namespace
}  // namespace vantorel::player
