// The SWF writer: the picture movie checked byte for byte against the file
// format's layout (built here with a bit writer of the test's own), the
// movie our engine then plays, and the command's names and failures.

#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bridge/bridge_state.h"
#include "commands/imaging/swfwriter/swfwriter_commands.h"
#include "commands/system/files/command_fixture.h"
#include "imaging/file_names.h"
#include "imaging/swf/movie_builder.h"
#include "imaging/swf/swf_stream.h"
#include "player/engine.h"
#include "player/render/renderer.h"
#include "support/command_runner.h"
#include "support/fake_player.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The test's own bit writer: most significant bit first, fields masked to
// their width, integers little-endian.
struct BitWriter {
  Bytes out;
  int used = 0;  // bits used in the last byte
  void bits(int64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 0) out.push_back(0);
      if ((uint64_t(value) >> i) & 1) out.back() |= uint8_t(0x80 >> used);
      used = (used + 1) % 8;
    }
  }
  void align() { used = 0; }
  void u8(uint32_t v) { bits(v & 0xff, 8); }
  void u16(uint32_t v) { u8(v), u8(v >> 8); }
  void u32(uint32_t v) { u16(v & 0xffff), u16(v >> 16); }
  void raw(const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
};

int signedWidth(std::vector<int64_t> values) {
  int64_t largest = 0;
  for (int64_t v : values) largest = std::max(largest, v < 0 ? -v : v);
  int digits = 0;
  while (largest >> digits) ++digits;
  return digits + 1;
}

void tag(BitWriter& w, int code, const Bytes& body, bool forceLong = false) {
  if (body.size() <= 62 && !forceLong) {
    w.u16(uint32_t(code) << 6 | uint32_t(body.size()));
  } else {
    w.u16(uint32_t(code) << 6 | 63);
    w.u32(uint32_t(body.size()));
  }
  w.raw(body);
}

// The movie for a W x H picture, field by field as the format lays it out.
Bytes expectedMovie(int width, int height, const Bytes& jpeg) {
  const int64_t w = width * 20, h = height * 20;
  BitWriter tags;
  tag(tags, 9, {0xff, 0xff, 0xff});
  Bytes bits = {0x01, 0x00, 0xff, 0xd9, 0xff, 0xd8};
  bits.insert(bits.end(), jpeg.begin(), jpeg.end());
  bits.push_back(0xff), bits.push_back(0xd9);
  tag(tags, 21, bits);

  BitWriter shape;
  shape.u16(2);
  const int rectBits = signedWidth({w, h});
  shape.bits(rectBits, 5);
  for (int64_t v : {int64_t(0), w, int64_t(0), h}) shape.bits(v, rectBits);
  shape.align();
  shape.u8(2);  // fill styles
  for (uint32_t bitmap : {0xffffu, 1u}) {
    shape.u8(0x41);
    shape.u16(bitmap);
    shape.bits(1, 1);  // scale 20.0 in 16.16 both ways: 22 bits
    shape.bits(22, 5);
    shape.bits(20 << 16, 22);
    shape.bits(20 << 16, 22);
    shape.bits(0, 1);  // no rotation
    shape.bits(1, 5);  // translation 0, 0
    shape.bits(0, 1);
    shape.bits(0, 1);
    shape.align();
  }
  shape.u8(0);  // line styles
  shape.bits(2, 4);
  shape.bits(0, 4);
  shape.bits(0b001101, 6);  // style change: line style, fill style 1, move
  const int moveBits = signedWidth({w, h});
  shape.bits(moveBits, 5);
  shape.bits(w, moveBits);
  shape.bits(h, moveBits);
  shape.bits(2, 2);  // fill style 1 = the picture
  auto edge = [&](int64_t dx, int64_t dy) {
    // Straight edges hold at most 17-bit deltas: longer ones go in equal parts.
    const int64_t longest = std::max(std::abs(dx), std::abs(dy));
    const int64_t parts = std::max<int64_t>(1, (longest + 65534) / 65535);
    int64_t doneX = 0, doneY = 0;
    for (int64_t i = 1; i <= parts; ++i) {
      const int64_t x = dx * i / parts - doneX, y = dy * i / parts - doneY;
      doneX += x, doneY += y;
      const int n = std::max(2, signedWidth({x, y}));
      shape.bits(0b11, 2);
      shape.bits(n - 2, 4);
      shape.bits(0, 1);       // not a general line
      shape.bits(x == 0, 1);  // vertical
      shape.bits(x == 0 ? y : x, n);
    }
  };
  edge(-w, 0), edge(0, -h), edge(w, 0), edge(0, h);
  shape.bits(0, 6);
  shape.align();
  tag(tags, 2, shape.out);
  tag(tags, 26, {0x02, 0x01, 0x00, 0x02, 0x00});
  tag(tags, 1, {});
  tag(tags, 0, {});

  BitWriter head;
  const int frameBits = std::max(16, signedWidth({w, h}));
  head.bits(frameBits, 5);
  for (int64_t v : {int64_t(0), w, int64_t(0), h}) head.bits(v, frameBits);
  head.align();
  head.u16(10 << 8);  // 10 frames a second, 8.8
  head.u16(1);

  BitWriter file;
  file.raw({'F', 'W', 'S', 4});
  file.u32(uint32_t(8 + head.out.size() + tags.out.size()));
  file.raw(head.out);
  file.raw(tags.out);
  return file.out;
}

Bytes fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Four coloured quarters, so that a drawn movie shows where each lands.
const QRgb kQuarters[4] = {0xffff0000, 0xff00c000, 0xff0000ff, 0xffffff00};

void writeJpeg(const fs::path& path, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter p(&image);
  const int hw = std::max(1, width / 2), hh = std::max(1, height / 2);
  p.fillRect(0, 0, hw, hh, QColor::fromRgb(kQuarters[0]));
  p.fillRect(hw, 0, width - hw, hh, QColor::fromRgb(kQuarters[1]));
  p.fillRect(0, hh, hw, height - hh, QColor::fromRgb(kQuarters[2]));
  p.fillRect(hw, hh, width - hw, height - hh, QColor::fromRgb(kQuarters[3]));
  p.end();
  ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "JPEG", 95));
}

std::string hex(const Bytes& b, size_t from, size_t count) {
  std::string s;
  char buf[4];
  for (size_t i = from; i < from + count && i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02X ", b[i]);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

class SwfWriterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "swf_writer_test";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
  }
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    root = dir_.path().toStdString();
    addSwfWriterCommands(table, state);
  }
  // "vantorel.jpgtoswf" on the path; the error text, "" on success.
  std::string jpgToSwf(const fs::path& picture) {
    player.variables["p"] = picture.string();
    return testing::runCommand(table, player, bridge, "vantorel.jpgtoswf", "p");
  }
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
      names.push_back(fs::relative(e.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  QTemporaryDir dir_;
  fs::path root;
  CommandTable table;
  SwfWriterState state;
  testing::FakePlayer player;
  BridgeState bridge;
};

TEST(SwfBits, CountsAndRanges) {
  using imaging::swf::signedBits;
  using imaging::swf::unsignedBits;
  EXPECT_EQ(unsignedBits(0), 0);
  EXPECT_EQ(unsignedBits(2), 2);
  EXPECT_EQ(unsignedBits(255), 8);
  EXPECT_EQ(signedBits({0, 0}), 1);
  EXPECT_EQ(signedBits({2000, 1000}), 12);
  EXPECT_EQ(signedBits({-2000, 0}), 12);
  EXPECT_EQ(signedBits({20 << 16}), 22);
  EXPECT_THROW(signedBits({int64_t(1) << 40}), imaging::swf::SwfError);

  imaging::swf::FSWFStream s;
  EXPECT_THROW(s.WriteBits(16, 4), imaging::swf::SwfError);
  EXPECT_THROW(s.WriteBits(-16, 4), imaging::swf::SwfError);
  s.WriteBits(-15, 5);  // 10001
  s.WriteBits(1, 1);
  s.FlushBits();
  s.FlushBits();  // nothing pending: no byte
  EXPECT_EQ(s.Contents(), (Bytes{0x8c}));
}

// The builder from a file: a missing file adds nothing and answers 0; an
// existing one is the same movie as from its bytes.
TEST_F(SwfWriterTest, BuilderReadsTheFileItself) {
  imaging::swf::MovieBuilder builder;
  builder.CreateMovie();
  EXPECT_EQ(builder.AddJpegShape((root / "none.jpg").string(), 0, 0, 4, 4), 0);
  EXPECT_EQ(builder.MovieBytes(4, 4, 10).size(), 21u + 2u);  // header and End only
  writeJpeg(root / "b.jpg", 20, 10);
  builder.CreateMovie();
  builder.SetBackground(0xffffff);
  const uint16_t id = builder.AddJpegShape((root / "b.jpg").string(), 0, 0, 20, 10);
  EXPECT_EQ(id, 2);
  builder.PlaceCharacter(id, std::nullopt, 1);
  builder.AddFrames(1);
  EXPECT_EQ(builder.MovieBytes(20, 10, 10), expectedMovie(20, 10, fileBytes(root / "b.jpg")));
  builder.ReleaseMovie();
}

// The movie of a 100 x 50 picture, every byte of it known: movies written
// for pictures of this size never change.
TEST_F(SwfWriterTest, WorkedExampleBytes) {
  const fs::path jpeg = root / "photo.jpg";
  writeJpeg(jpeg, 100, 50);
  ASSERT_EQ(jpgToSwf(jpeg), "");
  const Bytes picture = fileBytes(jpeg);
  const Bytes movie = fileBytes(root / "photo.swf");
  ASSERT_EQ(movie.size(), 103 + picture.size());
  EXPECT_EQ(hex(movie, 0, 4), "46 57 53 04");
  EXPECT_EQ(movie[4] | movie[5] << 8 | movie[6] << 16 | size_t(movie[7]) << 24, movie.size());
  EXPECT_EQ(hex(movie, 8, 13), "80 00 00 3E 80 00 00 1F 40 00 0A 01 00");
  EXPECT_EQ(hex(movie, 21, 5), "43 02 FF FF FF");
  const uint32_t jpegLength = uint32_t(picture.size() + 8);
  EXPECT_EQ(hex(movie, 26, 2), "7F 05");
  EXPECT_EQ(movie[28] | movie[29] << 8 | movie[30] << 16 | uint32_t(movie[31]) << 24, jpegLength);
  EXPECT_EQ(hex(movie, 32, 6), "01 00 FF D9 FF D8");
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), movie.begin() + 38));
  const size_t after = 38 + picture.size();
  EXPECT_EQ(hex(movie, after, 2), "FF D9");
  EXPECT_EQ(hex(movie, after + 2, 52),
            "B2 00 02 00 60 00 3E 80 00 1F 40 02 41 FF FF D9 40 00 05 00 00 01 00 41 01 00 D9 40 "
            "00 05 00 00 01 00 00 20 35 8F A0 7D 17 44 18 72 C1 8E 87 D0 E5 7D 00 00");
  EXPECT_EQ(hex(movie, after + 54, 11), "85 06 02 01 00 02 00 40 00 00 00");
  EXPECT_EQ(movie, expectedMovie(100, 50, picture));
}

// Sizes round the limits of the format's fields: the smallest picture, a
// frame past 16 signed bits, and edges longer than 17 bits hold. Each movie
// numbers its characters from 1, one after another.
TEST_F(SwfWriterTest, MoviesOfEverySizeFollowTheLayout) {
  const struct {
    int width, height;
  } sizes[] = {{1, 1}, {100, 50}, {1700, 8}, {3300, 20}, {8, 7000}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const fs::path jpeg = root / "p.jpeg";
    writeJpeg(jpeg, size.width, size.height);
    ASSERT_EQ(jpgToSwf(jpeg), "");
    EXPECT_EQ(fileBytes(root / "p.swf"), expectedMovie(size.width, size.height, fileBytes(jpeg)));
  }
}

// Our engine plays the movie: its frame is the picture's size and shows
// the picture's quarters where they belong, on white.
TEST_F(SwfWriterTest, EnginePlaysTheMovieAtThePictureSize) {
  const fs::path jpeg = root / "shown.jpg";
  writeJpeg(jpeg, 64, 40);
  ASSERT_EQ(jpgToSwf(jpeg), "");
  player::Engine engine;
  engine.loadFile((root / "shown.swf").string());
  engine.advanceFrame();
  ASSERT_EQ(engine.frameWidth(), 64);
  ASSERT_EQ(engine.frameHeight(), 40);
  EXPECT_EQ(engine.backgroundColour(), 0xffffffu);
  EXPECT_EQ(engine.totalFrames(), 1);
  QImage image(64, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  QPainter painter(&image);
  player::render::Renderer renderer;
  renderer.render(painter, engine.stage(), image.rect(), {});
  painter.end();
  const struct {
    int x, y;
    QRgb colour;
  } spots[] = {{16, 10, kQuarters[0]}, {48, 10, kQuarters[1]}, {16, 30, kQuarters[2]},
               {48, 30, kQuarters[3]}, {1, 1, kQuarters[0]},   {62, 38, kQuarters[3]}};
  for (const auto& spot : spots) {
    const QColor got = image.pixelColor(spot.x, spot.y), want = QColor::fromRgb(spot.colour);
    EXPECT_NEAR(got.red(), want.red(), 24) << spot.x << "," << spot.y;
    EXPECT_NEAR(got.green(), want.green(), 24) << spot.x << "," << spot.y;
    EXPECT_NEAR(got.blue(), want.blue(), 24) << spot.x << "," << spot.y;
  }
}

TEST(MovieNames, OnlyTheExtensionChanges) {
  const struct {
    const char* picture;
    const char* movie;
  } cases[] = {
      {"/pics/Photo.JPG", "/pics/Photo.swf"},
      {"/pics/photo.jpeg", "/pics/photo.swf"},
      {"/a.jpg/b.jpg", "/a.jpg/b.swf"},
      {"/a.jpg/b", "/a.jpg/b.swf"},
      {"/pics/photo", "/pics/photo.swf"},
      {"/pics/photo.png", "/pics/photo.swf"},
      {"/pics/movie.swf", "/pics/movie.swf.swf"},
      {"/pics/.jpg", "/pics/.jpg.swf"},
      {"photo.JpEg", "photo.swf"},
  };
  for (const auto& c : cases) EXPECT_EQ(imaging::movieNameFor(c.picture), c.movie) << c.picture;
}

// A failure is an error and leaves nothing: no movie, no temporary file.
TEST_F(SwfWriterTest, FailuresLeaveNoFile) {
  {  // missing
    EXPECT_EQ(jpgToSwf(root / "missing.jpg"),
              "Cannot open file " + (root / "missing.jpg").string());
  }
  {  // not a JPEG picture
    QImage png(4, 4, QImage::Format_RGB32);
    png.fill(Qt::red);
    ASSERT_TRUE(png.save(QString::fromStdString((root / "fake.jpg").string()), "PNG"));
    EXPECT_NE(jpgToSwf(root / "fake.jpg").find("is not a valid JPEG picture"), std::string::npos);
  }
  {  // the movie's name is taken by a folder
    writeJpeg(root / "taken.jpg", 8, 8);
    fs::create_directory(root / "taken.swf");
    EXPECT_EQ(jpgToSwf(root / "taken.jpg"), "Cannot write file " + (root / "taken.swf").string());
  }
  {  // the disk fills up while the movie is written
    writeJpeg(root / "full.jpg", 300, 300);
    testing::FileSizeLimit limit(fs::file_size(root / "full.jpg") / 2);
    EXPECT_EQ(jpgToSwf(root / "full.jpg"), "Cannot write file " + (root / "full.swf").string());
  }
  EXPECT_EQ(folder(), (std::vector<std::string>{"fake.jpg", "full.jpg", "taken.jpg", "taken.swf"}));
}

}  // namespace
}  // namespace vantorel
