#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "runtime/movie_file.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("vantorel-movie-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string folder() const { return path.string() + "/"; }
};

void writeBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A frame rectangle with 16-bit fields: 0, xMax, 0, yMax (twips).
std::string rect16(uint32_t xMax, uint32_t yMax) {
  // 5 bits N=16, then four 16-bit fields: 69 bits -> 9 bytes.
  uint64_t bits[] = {16, 0, xMax, 0, yMax};
  unsigned widths[] = {5, 16, 16, 16, 16};
  std::string out;
  uint32_t acc = 0;
  int count = 0;
  for (int i = 0; i < 5; ++i)
    for (int b = static_cast<int>(widths[i]) - 1; b >= 0; --b) {
      acc = (acc << 1) | ((bits[i] >> b) & 1);
      if (++count == 8) {
        out.push_back(static_cast<char>(acc));
        acc = 0;
        count = 0;
      }
    }
  if (count) out.push_back(static_cast<char>(acc << (8 - count)));
  return out;
}

std::string movie(const std::string& rect, bool compressed) {
  std::string body = rect + std::string("\x00\x18\x01\x00", 4) + std::string(2, '\0');
  std::string header = std::string(compressed ? "CWS" : "FWS") + "\x06";
  const uint32_t length = static_cast<uint32_t>(8 + body.size());
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  if (!compressed) return header + body;
  uLongf size = compressBound(body.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(body.data()), body.size());
  packed.resize(size);
  return header + packed;
}

TEST(MovieFile, NameSkipsFilesThatExist) {
  TempDir dir;
  EXPECT_EQ(chooseMovieFileName(dir.folder()), "rf.swf");
  writeBytes(dir.path / "rf.swf", "x");
  EXPECT_EQ(chooseMovieFileName(dir.folder()), "rf1.swf");
  writeBytes(dir.path / "rf1.swf", "x");
  EXPECT_EQ(chooseMovieFileName(dir.folder()), "rf2.swf");
}

TEST(MovieFile, FrameSizeInPixelsTruncated) {
  TempDir dir;
  const struct {
    uint32_t x, y;
    int w, h;
    bool compressed;
  } cases[] = {{7680, 5760, 384, 288, false}, {7699, 5760, 384, 288, false},
               {11000, 8000, 550, 400, true}, {0, 0, 0, 0, false}};
  for (const auto& c : cases) {
    writeBytes(dir.path / "m.swf", movie(rect16(c.x, c.y), c.compressed));
    const FrameSize size = readFrameSize((dir.path / "m.swf").string());
    EXPECT_EQ(size.width, c.w) << c.x;
    EXPECT_EQ(size.height, c.h) << c.y;
  }
}

TEST(MovieFile, NotAMovieOrCutShortIsAClearError) {
  TempDir dir;
  const std::string damaged[] = {"", "FWS", "GIF89a....", std::string("FWS\x06\x10\x00\x00\x00\x80", 9),
                                 std::string("CWS\x06\x10\x00\x00\x00garbage", 15)};
  for (const auto& bytes : damaged) {
    writeBytes(dir.path / "bad.swf", bytes);
    EXPECT_THROW(readFrameSize((dir.path / "bad.swf").string()), std::runtime_error) << bytes.size();
  }
  EXPECT_THROW(readFrameSize((dir.path / "absent.swf").string()), std::runtime_error);
}

}  // namespace
}  // namespace vantorel
