// The resource archive: round trip, lookup rules, and damaged archives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/resources/resource_archive.h"

namespace fs = std::filesystem;
using namespace vantorel::resources;

namespace {

// The literal is split because "\x7fELF" would read E and F as further hex digits of the escape.
// The 104 bytes form the program part that every hand-made file puts before its archive.
const std::string kProgram = std::string(
                                 "\x7f"
                                 "ELF") +
                             std::string(100, 'p');

// Appends width bytes, lowest first: put(out, 0x0102, 2) appends 02 01.
void put(std::string& out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A 16-byte header (2-byte type length, 2-byte name length, four zero bytes, 8-byte data length)
// followed by the type, the name and the data. For example, entry("RT_RCDATA", "F", "x") is 16 + 9
// + 1 + 1 = 27 bytes.
std::string entry(const std::string& type, const std::string& name, const std::string& data) {
  std::string e;
  put(e, type.size(), 2);
  put(e, name.size(), 2);
  put(e, 0, 4);
  put(e, data.size(), 8);
  return e + type + name + data;
}

// An 8-byte magic and a 4-byte entry count, then the entries as given: a 12-byte header.
std::string body(uint32_t count, const std::string& entries,
                 const std::string& magic = "VTRRES01") {
  std::string b = magic;
  put(b, count, 4);
  return b + entries;
}

// A whole file laid out by hand, so the tests pin the documented format
// rather than whatever the writer happens to do.
std::string file(const std::string& archive, uint64_t offsetDelta = 0, uint64_t sizeOverride = 0,
                 uint32_t version = 1, std::optional<uint32_t> crc = std::nullopt) {
  // The trailer after the archive is 32 bytes: the 8-byte magic, version, checksum, the archive's
  // start offset and its size. offsetDelta moves the recorded start. A sizeOverride of 0 means the
  // real size, so 0 itself cannot be forced.
  std::string f = kProgram + archive + std::string("VTRPACK\x1A", 8);
  put(f, version, 4);
  put(f, crc.value_or(crc32(archive)), 4);
  put(f, kProgram.size() + offsetDelta, 8);
  put(f, sizeOverride ? sizeOverride : archive.size(), 8);
  return f;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vtr-res-XXXXXX").string();
    // Each TempDir gets its own directory, which is removed with everything in it when the TempDir
    // is destroyed.
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
  std::string write(const std::string& name, const std::string& data) const {
    std::ofstream(path / name, std::ios::binary) << data;
    return (path / name).string();
  }
};

TEST(ResourceArchive, RoundTripAndLookup) {
  ArchiveWriter writer;
  const std::string movie("FWS\x06\0\0\0\0binary\0data", 19);
  writer.add("RT_RCDATA", "FLASHRES", movie);
  writer.add("RT_RCDATA", "INIRES", "BT2\r\nVantorel sample\r\n");
  writer.add("RT_RCDATA", "Empty", "");
  writer.add("OTHER", "FLASHRES", "other type");
  // build is told where the archive will start, which is the length of the program part before it.
  const std::string packed = kProgram + writer.build(kProgram.size());

  // The writer produces exactly the documented layout.
  EXPECT_EQ(packed, file(body(4, entry("RT_RCDATA", "FLASHRES", movie) +
                                     entry("RT_RCDATA", "INIRES", "BT2\r\nVantorel sample\r\n") +
                                     entry("RT_RCDATA", "Empty", "") +
                                     entry("OTHER", "FLASHRES", "other type"))));

  TempDir dir;
  for (const ResourceArchive& a :
       {ResourceArchive::fromBytes(packed), ResourceArchive::fromFile(dir.write("app", packed))}) {
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a.entries().size(), 4u);
    EXPECT_EQ(a.executableSize(), kProgram.size());
    EXPECT_EQ(a.find(kRcData, kFlashRes), movie);
    EXPECT_EQ(a.find("rt_rcdata", "flashres"), movie);  // case does not matter
    EXPECT_EQ(a.find("RT_RCDATA", "empty"), "");
    EXPECT_EQ(a.find("OTHER", "FlashRes"), "other type");
    EXPECT_EQ(a.find("RT_RCDATA", "ABOUT_BMP"), std::nullopt);
    // Names must match whole: a prefix is not found.
    EXPECT_EQ(a.find("RT_RCDATA", "FLASHRE"), std::nullopt);
    EXPECT_EQ(a.require(kRcData, "INIRES"), "BT2\r\nVantorel sample\r\n");
    try {
      a.require(kRcData, "ABOUT_SWF");
      ADD_FAILURE() << "no error for a missing resource";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Resource ABOUT_SWF not found");
    }
  }
}

TEST(ResourceArchive, WriterRefusesWhatItCouldNotReadBack) {
  ArchiveWriter writer;
  writer.add("RT_RCDATA", "FLASHRES", "x");
  EXPECT_THROW(writer.add("rt_rcdata", "flashres", "y"), std::invalid_argument);
  EXPECT_THROW(writer.add("RT_RCDATA", "", "y"), std::invalid_argument);
  EXPECT_THROW(writer.add("", "NAME", "y"), std::invalid_argument);
  // A 256-character name is refused even though its length fits the two-byte field.
  EXPECT_THROW(writer.add("RT_RCDATA", std::string(256, 'N'), "y"), std::invalid_argument);
}

TEST(ResourceArchive, NoArchiveIsEmptyNotAnError) {
  TempDir dir;
  // An empty file, 5 bytes (shorter than a trailer), the program alone, and the program followed
  // by 64 zero bytes (long enough for a trailer but without its magic). All of them read as having
  // no archive, with the whole file counted as program.
  for (const std::string& content :
       {std::string(), std::string("short"), kProgram, kProgram + std::string(64, '\0')}) {
    ResourceArchive a = ResourceArchive::fromFile(dir.write("plain", content));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.executableSize(), content.size());
    try {
      a.require(kRcData, kFlashRes);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Resource FLASHRES not found");
    }
  }
  // A file that cannot be read at all is an error, unlike a file that simply carries no archive.
  EXPECT_THROW(ResourceArchive::fromFile((dir.path / "missing").string()), ArchiveError);
}

TEST(ResourceArchive, DamagedArchivesGiveClearErrors) {
  const std::string good = body(1, entry("RT_RCDATA", "FLASHRES", "movie"));
  const std::string goodFile = file(good);
  std::string cutInside = goodFile;
  // good is 50 bytes (12 + 16 + 9 + 8 + 5). Taking 3 bytes out of its middle leaves the trailer's
  // offset and size pointing past the shortened file.
  cutInside.erase(kProgram.size() + 20, 3);
  std::string flipped = goodFile;
  // Byte 30 of the archive lies in the first entry's type text, which starts at 12 + 16 = 28, so
  // only the checksum can catch the change.
  flipped[kProgram.size() + 30] ^= 0x01;

  struct Case {
    const char* what;
    std::string file;
    const char* message;
  };
  // The two entry-count cases differ only in how many bytes follow the first entry. With 16 'z'
  // bytes, the second header reads lengths of 0x7a7a and runs past the end. With 10 bytes, no full
  // 16-byte header fits, so the entry is cut short.
  const Case cases[] = {
      {"bytes cut out of the middle", cutInside, "do not match a file of"},
      {"data byte changed", flipped, "checksum mismatch"},
      {"checksum field wrong", file(good, 0, 0, 1, crc32(good) ^ 1), "checksum mismatch"},
      {"offset one too far", file(good, 1), "do not match a file of"},
      {"huge size", file(good, 0, UINT64_MAX), "do not match a file of"},
      {"size past the start of the file", file(good, 0, good.size() + kProgram.size() + 1),
       "do not match a file of"},
      {"unknown version", file(good, 0, 0, 7), "unsupported format version 7"},
      {"wrong archive magic", file(body(1, entry("RT_RCDATA", "F", "x"), "VTRRES99")),
       "bad archive magic"},
      {"archive shorter than its header", file("VTRRES0"), "archive is too short"},
      {"huge entry count", file(body(0xFFFFFFFF, entry("RT_RCDATA", "F", "x"))),
       "entry count 4294967295 is larger than the archive"},
      {"entry count one too many",
       file(body(2, entry("RT_RCDATA", "F", "x") + std::string(16, 'z'))),
       "entry 2 runs past the end"},
      {"entry header cut short", file(body(2, entry("RT_RCDATA", "F", "x") + std::string(10, 'z'))),
       "entry 2 is cut short"},
      {"data length past the end",
       file(body(1, entry("RT_RCDATA", "F", "x").substr(0, 8) +
                        std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8) + "RT_RCDATAFx")),
       "entry 1 runs past the end"},
      {"empty name", file(body(1, entry("RT_RCDATA", "", "x"))), "entry 1 has no type or name"},
      {"bytes after the last entry", file(body(1, entry("RT_RCDATA", "F", "x") + "junk")),
       "unexpected bytes after the last entry"},
      {"same resource twice",
       file(body(2, entry("RT_RCDATA", "FLASHRES", "a") + entry("rt_rcdata", "flashres", "b"))),
       "resource flashres appears twice"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.write("damaged", c.file);
    for (int fromDisk = 0; fromDisk < 2; ++fromDisk) {
      try {
        if (fromDisk) {
          ResourceArchive::fromFile(path);
        } else {
          // The path is passed only as a label, so the message from bytes in memory names the same
          // file as the message from disk.
          ResourceArchive::fromBytes(c.file, path);
        }
        ADD_FAILURE() << "no error for: " << c.what;
      } catch (const ArchiveError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("Damaged resource archive in " + path + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
      }
    }
  }
}

// Every single-byte change and every cut of a packed file either reads back
// or gives an ArchiveError: never another exception, never a crash.
TEST(ResourceArchive, EveryFlipAndCutIsHandled) {
  ArchiveWriter writer;
  writer.add("RT_RCDATA", "FLASHRES", "movie");
  writer.add("RT_RCDATA", "INIRES", "BT2\r\n");
  const std::string packed = kProgram + writer.build(kProgram.size());
  // Only ArchiveError is caught, so any other exception reaches EXPECT_NO_THROW and fails the
  // check.
  auto readOrDamaged = [](const std::string& f) {
    try {
      ResourceArchive::fromBytes(f);
    } catch (const ArchiveError&) {
    }
  };
  for (size_t i = kProgram.size(); i < packed.size(); ++i) {
    // The lowest bit, the highest bit and all bits of each byte.
    for (unsigned char mask : {0x01, 0x80, 0xFF}) {
      std::string f = packed;
      f[i] = static_cast<char>(f[i] ^ mask);
      EXPECT_NO_THROW(readOrDamaged(f)) << "byte " << i;
    }
  }
  // The same with the checksum made to match, so the entry table itself is read.
  const std::string archive =
      body(2, entry("RT_RCDATA", "FLASHRES", "movie") + entry("RT_RCDATA", "INIRES", "BT2\r\n"));
  // Most flips above are stopped by the checksum. Wrapping each changed archive with file()
  // recomputes the checksum, so the parser itself meets every changed count, length and name byte.
  for (size_t i = 0; i < archive.size(); ++i) {
    for (unsigned char mask : {0x01, 0x80, 0xFF}) {
      std::string b = archive;
      b[i] = static_cast<char>(b[i] ^ mask);
      EXPECT_NO_THROW(readOrDamaged(file(b))) << "archive byte " << i;
    }
  }
  // Every prefix and every suffix of the packed file, the empty string included.
  for (size_t n = 0; n < packed.size(); ++n) {
    EXPECT_NO_THROW(readOrDamaged(packed.substr(0, n))) << "cut at " << n;
    EXPECT_NO_THROW(readOrDamaged(packed.substr(n))) << "cut before " << n;
  }
}

// The runtime reads its own executable; check that with a copy of this test
// program that carries an archive and runs the check below.
TEST(ResourceArchive, FoundInOwnExecutable) {
  // In the child run the variable is set, and this branch checks the archive appended to the copy.
  // The lookup in lower case still finds FLASHRES.
  if (const char* expected = std::getenv("VTR_EXPECT_OWN_RESOURCE")) {
    ResourceArchive own = ResourceArchive::fromOwnExecutable();
    EXPECT_EQ(own.require(kRcData, "flashres"), expected);
    return;
  }
  // The test program as built carries no archive.
  EXPECT_TRUE(ResourceArchive::fromOwnExecutable().empty());

  std::ifstream self("/proc/self/exe", std::ios::binary);
  std::stringstream program;
  program << self.rdbuf();
  ArchiveWriter writer;
  writer.add("RT_RCDATA", "FLASHRES", "movie bytes");
  TempDir dir;
  const std::string copy =
      dir.write("packed-test", program.str() + writer.build(program.str().size()));
  fs::permissions(copy, fs::perms::owner_all);
  const std::string command = "VTR_EXPECT_OWN_RESOURCE='movie bytes' '" + copy +
                              "' --gtest_filter=ResourceArchive.FoundInOwnExecutable >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
