// Conversions between BMP, JPEG and PNG files, their names, the resize with
// its three filters, and the JPEG size, on pictures the tests make.

#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bridge/bridge_state.h"
#include "commands/imaging/capture/capture_commands.h"
#include "imaging/file_names.h"
#include "imaging/picture_files.h"
#include "imaging/resample.h"
#include "support/command_runner.h"
#include "support/fake_player.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using imaging::Pixels;
using imaging::ResampleMode;

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The reader is given the format outright rather than guessing it from the extension, so the
// uppercase "pic.BMP" still loads. A failed read gives a null QImage, whose size then fails the
// size checks.
QImage loadAs(const fs::path& path, const char* format) {
  QImageReader reader(QString::fromStdString(path.string()), format);
  return reader.read();
}

// A player that keeps the order of the variables written.
class RecordingPlayer : public testing::FakePlayer {
 public:
  // Holds one "path=value" entry per call, in call order, so a test can check the order in which a
  // command writes its outputs.
  std::vector<std::string> written;
  // Records the entry and then delegates, so the base player's variables still end up holding the
  // value.
  void setVariable(const std::string& path, const std::string& value) override {
    written.push_back(path + "=" + value);
    FakePlayer::setVariable(path, value);
  }
};

class PictureCommandsTest : public ::testing::Test {
 protected:
  // The JPEG and PNG codecs and QPainter need a GUI application object. argc and argv are static
  // because Qt keeps references to them after construction. The application object is made once
  // per process and lives until the process exits.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "picture_commands_test";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
  }
  // Each test gets a fresh temporary folder, so a check that the folder holds no stray output sees
  // only that test's files. The capture commands are then registered into the table, sharing one
  // capture state.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    root = dir_.path().toStdString();
    addCaptureCommands(table, state);
  }
  // Runs the command with each argument in a variable of its own.
  std::string run(const std::string& command, const std::vector<std::string>& values) {
    std::string args;
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string name = "v" + std::to_string(i + 1);
      player.variables[name] = values[i];
      args += (i ? "," : "") + name;
    }
    return testing::runCommand(table, player, bridge, command, args);
  }
  // Quarters of four colours.
  QImage quarters(int width, int height) {
    // The right and bottom quarters span width - width/2 and height - height/2, so odd sizes are
    // still fully covered. For example, a width of 37 splits into 18 and 19 columns. The quarters
    // are red top left, blue top right, black bottom left and white bottom right.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, width / 2, height / 2, QColor(255, 0, 0));
    p.fillRect(width / 2, 0, width - width / 2, height / 2, QColor(0, 0, 255));
    p.fillRect(0, height / 2, width / 2, height - height / 2, QColor(0, 0, 0));
    p.fillRect(width / 2, height / 2, width - width / 2, height - height / 2,
               QColor(255, 255, 255));
    return image;
  }
  // EXPECT is used rather than ASSERT because gtest's ASSERT macros cannot appear in a function
  // that returns a value. A quality of -1 leaves the choice to Qt.
  fs::path write(const QImage& image, const std::string& name, const char* format,
                 int quality = -1) {
    const fs::path path = root / name;
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), format, quality));
    return path;
  }

  QTemporaryDir dir_;
  fs::path root;
  CommandTable table;
  CaptureState state;
  RecordingPlayer player;
  BridgeState bridge;
};

// The cases cover these rules. The extension is replaced whatever its case. A dot inside a folder
// name is not an extension. Only the last extension goes. A name starting with a dot counts wholly
// as extension, so ".hidden" becomes ".jpg". A trailing dot is replaced. A name already ending in
// ".jpg" is unchanged.
TEST(PictureNames, TheExtensionIsReplacedOrAdded) {
  const struct {
    const char* path;
    const char* jpg;
  } cases[] = {
      {"/p/pic.BMP", "/p/pic.jpg"},     {"/p/pic", "/p/pic.jpg"},  {"/p.d/pic", "/p.d/pic.jpg"},
      {"/p/a.tar.bmp", "/p/a.tar.jpg"}, {"/p/.hidden", "/p/.jpg"}, {"pic.", "pic.jpg"},
      {"/p/pic.jpg", "/p/pic.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(imaging::changeFileExt(c.path, ".jpg"), c.jpg) << c.path;
}

// The source uses an uppercase extension, while both outputs use lowercase ones. The colour checks
// allow 8 levels of JPEG loss.
TEST_F(PictureCommandsTest, BmpAndJpegConvertEachWay) {
  const fs::path bmp = write(quarters(32, 16), "pic.BMP", "BMP");
  ASSERT_EQ(run("vantorel.bmptojpg", {bmp.string()}), "");
  const QImage jpeg = loadAs(root / "pic.jpg", "jpeg");
  ASSERT_EQ(jpeg.size(), QSize(32, 16));
  EXPECT_NEAR(QColor(jpeg.pixel(4, 4)).red(), 255, 8);
  EXPECT_NEAR(QColor(jpeg.pixel(28, 4)).blue(), 255, 8);
  // The default quality is 90.
  EXPECT_EQ(fileText(root / "pic.jpg"),
            imaging::pictures::encode(loadAs(bmp, "bmp"), imaging::pictures::Kind::Jpeg, 90)
                .toStdString());

  // The reverse conversion writes "pic.bmp". Its first two bytes must be the BMP signature "BM",
  // and pixel (28, 12), in the bottom-right quarter, must come back near white.
  ASSERT_EQ(run("vantorel.jpgtobmp", {(root / "pic.jpg").string()}), "");
  EXPECT_EQ(fileText(root / "pic.bmp").substr(0, 2), "BM");
  const QImage back = loadAs(root / "pic.bmp", "bmp");
  ASSERT_EQ(back.size(), QSize(32, 16));
  EXPECT_NEAR(QColor(back.pixel(28, 12)).lightness(), 255, 8);

  // A name without an extension gets one.
  const fs::path bare = write(quarters(8, 8), "bare", "BMP");
  ASSERT_EQ(run("vantorel.bmptojpg", {bare.string()}), "");
  EXPECT_TRUE(fs::exists(root / "bare.jpg"));
}

// Qualities beyond 1..100 take the nearest end rather than wrapping.
TEST_F(PictureCommandsTest, JpegQualityIsClamped) {
  // Every case writes the same "q.jpg", and the output is compared byte for byte with a direct
  // encode at the expected quality. For example, 257 must not wrap to 1.
  const fs::path bmp = write(quarters(24, 24), "q.bmp", "BMP");
  const QImage source = loadAs(bmp, "bmp");
  const struct {
    const char* quality;
    int used;
  } cases[] = {{"0", 1}, {"-5", 1}, {"1", 1}, {"57", 57}, {"100", 100}, {"257", 100}, {"356", 100}};
  for (const auto& c : cases) {
    ASSERT_EQ(run("vantorel.bmptojpg_adv", {bmp.string(), c.quality}), "") << c.quality;
    EXPECT_EQ(
        fileText(root / "q.jpg"),
        imaging::pictures::encode(source, imaging::pictures::Kind::Jpeg, c.used).toStdString())
        << c.quality;
  }
  // The old output is removed first, so the check that follows proves the failing call wrote
  // nothing.
  fs::remove(root / "q.jpg");
  EXPECT_EQ(run("vantorel.bmptojpg_adv", {bmp.string(), "high"}),
            "'high' is not a valid integer value");
  EXPECT_FALSE(fs::exists(root / "q.jpg"));
}

// Errors are matched by substring because they include the path. The setjpgsize case passes the
// folder itself as its source. Afterwards only the planted text file may remain, so no failing
// command leaves partial output.
TEST_F(PictureCommandsTest, BadSourcesAreErrorsAndWriteNothing) {
  const fs::path notBmp = root / "text.bmp";
  std::ofstream(notBmp) << "not a picture";
  const struct {
    const char* command;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"vantorel.bmptojpg", {(root / "none.bmp").string()}, "Cannot open file "},
      {"vantorel.bmptojpg", {notBmp.string()}, " is not a valid BMP picture"},
      {"vantorel.jpgtobmp", {notBmp.string()}, " is not a valid JPEG picture"},
      {"vantorel.bmptopng",
       {notBmp.string(), (root / "o.png").string(), "true", ""},
       " is not a valid BMP picture"},
      {"vantorel.getjpgsize", {notBmp.string(), "w", "h"}, " is not a valid JPEG picture"},
      {"vantorel.setjpgsize",
       {root.string(), "4", "4", (root / "o.bmp").string(), "1"},
       "Cannot open file "},
  };
  for (const auto& c : cases)
    EXPECT_NE(run(c.command, c.args).find(c.error), std::string::npos) << c.command;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"text.bmp"});
}

TEST_F(PictureCommandsTest, BmpToPngPaletteAndTransparency) {
  // Red at the bottom left, black and white elsewhere.
  QImage source(4, 4, QImage::Format_RGB32);
  source.fill(Qt::white);
  source.setPixel(0, 0, 0xff000000);
  source.setPixel(0, 3, 0xffff0000);
  const fs::path bmp24 = write(source, "s24.bmp", "BMP");
  // The same picture is also saved as an indexed 8-bit BMP, so the palette option can be tested
  // against a source that is already indexed.
  const fs::path bmp8 = write(source.convertToFormat(QImage::Format_Indexed8), "s8.bmp", "BMP");
  const struct {
    fs::path source;
    const char* palette;
    const char* colour;
    bool indexed;
    QRgb clear;  // the colour whose pixels are clear, 0 for none
  } cases[] = {
      {bmp24, "true", "", true, 0},
      {bmp8, "false", "", false, 0},
      {bmp8, "TRUE", "", true, 0},  // not "true": as loaded
      {bmp24, "x", "", false, 0},
      {bmp24, "false", "black", false, 0xff000000},
      {bmp24, "true", "white", true, 0xffffffff},
      {bmp24, "false", "Black", false, 0xffff0000},  // not "black": the bottom-left pixel's
      {bmp8, "", "fuchsia", true, 0},                // no fuchsia pixel: nothing clear
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.filename().string() + " " + c.palette + " " + c.colour);
    const fs::path png = root / "out.png";
    ASSERT_EQ(run("vantorel.bmptopng", {c.source.string(), png.string(), c.palette, c.colour}), "");
    const QImage out = loadAs(png, "png");
    ASSERT_EQ(out.size(), QSize(4, 4));
    EXPECT_EQ(out.format() == QImage::Format_Indexed8, c.indexed) << out.format();
    // Each colour is checked at a pixel known to hold it: black at (0,0), red at (0,3) and white
    // at (2,2). Alpha must be 0 only for the case's clear colour, and the RGB must survive even
    // when the pixel is made clear.
    for (QRgb colour : {0xff000000u, 0xffffffffu, 0xffff0000u}) {
      const QPoint at = colour == 0xff000000u   ? QPoint(0, 0)
                        : colour == 0xffff0000u ? QPoint(0, 3)
                                                : QPoint(2, 2);
      const QRgb got = out.pixel(at);
      EXPECT_EQ(qAlpha(got), colour == c.clear ? 0 : 255) << std::hex << colour;
      EXPECT_EQ(got & 0xffffff, colour & 0xffffff);
    }
  }
}

// The target is named "small.jpg", yet each output must start with "BM". The width cases expect
// these results: "640px" gives 640, "1,024" gives 1, and "1,024,000" gives 1024. Mode 7 still
// yields the asked size, but with nothing drawn. "abc" and "-4" yield an empty bitmap.
TEST_F(PictureCommandsTest, SetJpgSizeWritesBmpWhateverTheName) {
  const fs::path jpeg = write(quarters(16, 16), "big.jpg", "JPEG", 100);
  const struct {
    const char* width;
    const char* height;
    const char* mode;
    QSize size;
  } cases[] = {
      {"8", "4", "1", {8, 4}},     {"640px", "2", "2", {640, 2}},
      {"1,024", "3", "3", {1, 3}}, {"1,024,000", "1", "1", {1024, 1}},
      {"12", "6", "7", {12, 6}},   {"abc", "5", "1", {0, 0}},
      {"-4", "5", "1", {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.width) + " x " + c.height + " mode " + c.mode);
    const fs::path target = root / "small.jpg";
    ASSERT_EQ(
        run("vantorel.setjpgsize", {jpeg.string(), c.width, c.height, target.string(), c.mode}),
        "");
    const std::string bytes = fileText(target);
    ASSERT_EQ(bytes.substr(0, 2), "BM");
    if (c.size.isEmpty()) {
      // 54 bytes are exactly the 14-byte BMP file header plus the 40-byte info header, with no
      // pixels.
      EXPECT_EQ(bytes.size(), 54u);  // an empty bitmap
      continue;
    }
    const QImage out = loadAs(target, "bmp");
    ASSERT_EQ(out.size(), c.size);
    if (std::string(c.mode) == "7") {
      EXPECT_EQ(out.pixel(3, 3), 0xff000000);  // nothing drawn
    }
  }
  // Nearest neighbour keeps the quarters' colours (within JPEG's error).
  ASSERT_EQ(run("vantorel.setjpgsize", {jpeg.string(), "2", "2", (root / "q.bmp").string(), "1"}),
            "");
  const QImage q = loadAs(root / "q.bmp", "bmp");
  EXPECT_NEAR(QColor(q.pixel(0, 0)).red(), 255, 6);
  EXPECT_NEAR(QColor(q.pixel(1, 0)).blue(), 255, 6);
  EXPECT_NEAR(QColor(q.pixel(0, 1)).lightness(), 0, 6);
  EXPECT_NEAR(QColor(q.pixel(1, 1)).lightness(), 255, 6);
  // An over-large size must be refused with this message rather than attempting a picture of 10^10
  // pixels.
  EXPECT_EQ(run("vantorel.setjpgsize", {jpeg.string(), "100000", "100000", "x.bmp", "1"}),
            "A picture of 100000 x 100000 pixels is too large");
}

TEST_F(PictureCommandsTest, GetJpgSizeWritesWidthThenHeight) {
  // Odd sizes (37 by 21) make a width and height swap visible. The recording player checks that w
  // is written before h.
  const fs::path jpeg = write(quarters(37, 21), "size.jpeg", "JPEG");
  player.variables["p"] = jpeg.string();
  ASSERT_EQ(testing::runCommand(table, player, bridge, "vantorel.getjpgsize", "p,w,h"), "");
  EXPECT_EQ(player.written, (std::vector<std::string>{"w=37", "h=21"}));
}

// The filters on pictures small enough to reckon by hand; channels are
// blue in the low byte.
TEST(Resample, ThreeModes) {
  // A grey level g is copied into all three channels under opaque alpha. For example, 10 becomes
  // 0xff0a0a0a.
  const auto row = [](std::vector<uint32_t> grey) {
    Pixels p;
    p.width = int(grey.size());
    p.height = 1;
    for (uint32_t g : grey) p.argb.push_back(0xff000000u | g << 16 | g << 8 | g);
    return p;
  };
  const auto greys = [](const Pixels& p) {
    std::vector<uint32_t> out;
    for (uint32_t v : p.argb) out.push_back(v & 0xff);
    return out;
  };
  const struct {
    const char* what;
    Pixels source;
    int width;
    ResampleMode mode;
    std::vector<uint32_t> want;
  } cases[] = {
      {"nearest, growing", row({10, 200}), 4, ResampleMode::Nearest, {10, 10, 200, 200}},
      {"nearest, shrinking", row({10, 20, 30, 40}), 2, ResampleMode::Nearest, {20, 40}},
      {"draft, shrinking averages", row({0, 100, 200, 40}), 2, ResampleMode::Draft, {50, 120}},
      {"draft, growing is linear", row({0, 200}), 4, ResampleMode::Draft, {0, 50, 150, 200}},
      {"spline keeps a flat row",
       row({90, 90, 90}),
       7,
       ResampleMode::Spline,
       {90, 90, 90, 90, 90, 90, 90}},
      // B-spline weights at ±0.75, ±1.25, ±1.75 of a 2-wide kernel over the
      // step: (0.3151 + 0.0703 + 0.0026) / 2 of 255.
      {"spline blurs a step evenly", row({0, 0, 255, 255}), 2, ResampleMode::Spline, {49, 206}},
  };
  for (const auto& c : cases) {
    const Pixels out = imaging::resample(c.source, c.width, 1, c.mode);
    EXPECT_EQ(greys(out), c.want) << c.what;
  }
  // Both directions at once, and the empty target.
  Pixels square = row({0, 255});
  square.height = 2;
  square.argb = {0xff000000, 0xffffffff, 0xffffffff, 0xff000000};
  // At four times the area, each source pixel becomes a 2 by 2 block, so the checks at (1,1),
  // (2,1) and (1,3) each land inside a different block.
  const Pixels grown = imaging::resample(square, 4, 4, ResampleMode::Nearest);
  EXPECT_EQ(grown.at(1, 1), 0xff000000u);
  EXPECT_EQ(grown.at(2, 1), 0xffffffffu);
  EXPECT_EQ(grown.at(1, 3), 0xffffffffu);
  // A target width of 0 must give no pixels at all, even with the spline filter.
  EXPECT_TRUE(imaging::resample(square, 0, 4, ResampleMode::Spline).argb.empty());
}

}  // namespace
}  // namespace vantorel
