// vantorel-play --snapshot on a scene of every kind of drawing, compared
// with the picture kept next to this test.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "player/render/tag_writer.h"
#include "swfasm/assembler.h"

namespace vantorel::player::render {
namespace {

using test::tagLine;
using test::TagWriter;

// Every drawing feature at once: a ring with a filled hole, a radial
// gradient fading out, a thick round-capped curved line, a masked sprite
// with a colour transform, glyph text.
std::string sceneSource() {
  std::string s = "size 160 130\nbackground #e0e0e0\n";
  TagWriter ring;
  // Character 1: two solid fills and 4-bit style indices; the outer 80-pixel square fills with
  // style 1, and the inner square at (400, 400) has style 1 outside and style 2 inside, so the
  // hole is filled with the second colour.
  ring.u16(1).rect(0, 1600, 0, 1600);
  ring.u8(2).u8(0x00).rgba(0xcc2200ff).u8(0x00).rgba(0x22aa44ff).u8(0).ub(4, 4).ub(4, 4);
  ring.change(0, 0, 0, 1).square(1600).change(400, 400, 1, 2).square(800).endShape();
  s += tagLine(32, ring);

  TagWriter radial;
  radial.u16(2).rect(0, 800, 0, 800);
  // One radial gradient fill whose 32768-unit square is scaled to 800 twips and centred at (400,
  // 400); its two stops run from opaque red to fully clear red.
  radial.u8(1).u8(0x12).matrix(800.0 / 32768, 800.0 / 32768, 400, 400);
  radial.ub(0, 2).ub(0, 2).ub(2, 4).u8(0).rgba(0xff0000ff).u8(255).rgba(0xff000000);
  radial.u8(0).ub(4, 4).ub(4, 4).change(0, 0, 0, 1).square(800).endShape();
  s += tagLine(32, radial);

  TagWriter line;
  // DefineShape4 (code 83) needs both shape and edge bounds, then a flags byte; there are no fills
  // and one 160-twip (8-pixel) line style.
  line.u16(3).rect(-100, 1000, -100, 1000).rect(0, 900, 0, 900).u8(0);
  line.u8(0).u8(1).u16(160);
  line.ub(0, 2).ub(0, 2).ub(0, 1).ub(0, 1).ub(0, 1).ub(0, 1).ub(0, 5).ub(0, 1).ub(0, 2);
  line.rgba(0x2040c0ff);
  line.ub(4, 4).ub(4, 4).change(0, 0, 0, 0, 1).line(400, 0).curve(400, 0, 0, 800).endShape();
  s += tagLine(83, line);

  TagWriter glyph;
  glyph.ub(4, 4).ub(0, 4).change(0, -1024, 0, 1).line(1024, 0).line(-512, 1024).line(-512, -1024);
  glyph.endShape();
  TagWriter font;
  // DefineFont2 with one glyph: with 16-bit offsets, the glyph starts 4 bytes in and the code
  // table after it, which maps the glyph to 'A'.
  font.u16(4).u8(0).u8(0).u8(1).u8('T').u16(1).u16(4).u16(uint16_t(4 + glyph.data().size()));
  font.bytes(glyph.data()).u8('A');
  s += tagLine(48, font);
  TagWriter text;
  text.u16(5).rect(0, 2000, 0, 400).matrix(1, 1, 0, 0).u8(8).u8(16);
  // The record sets font 4, black, y 300, height 300, and three glyphs, each glyph 0 advancing 400
  // twips.
  text.u8(0x8f).u16(4).rgb(0x000000).u16(0).u16(300).u16(300).u8(3);
  for (int i = 0; i < 3; ++i) text.ub(0, 8).sb(400, 16);
  text.align().u8(0);
  s += tagLine(11, text);

  s += "rect 6 60 30 #ffcc00\nrect 7 30 30 #000000\n";
  // Sprite 8: a yellow bar masked by a square, tinted by the placement.
  TagWriter mask;
  // Clip depth 2 makes character 7, moved 15 pixels right, mask the bar placed at depth 2.
  mask.u8(0x46).u16(1).u16(7).matrix(1, 1, 300, 0).u16(2);
  s += "sprite 8\n" + tagLine(26, mask) + "place 6 2\nend\n";

  s += "place 1 1 at 5 5\nplace 2 2 at 100 5\nplace 3 3 at 100 60\nplace 5 4 at 5 120\n";
  TagWriter tinted;
  tinted.u8(0x0e).u16(5).u16(8).matrix(1, 1, 1800, 1800);
  // Colour transform with multiply and add terms in 10 bits: red and green at 128/256 (half), blue
  // and alpha unchanged, and 120 added to blue.
  tinted.ub(1, 1).ub(1, 1).ub(10, 4).sb(128, 10).sb(128, 10).sb(256, 10).sb(256, 10);
  tinted.sb(0, 10).sb(0, 10).sb(120, 10).sb(0, 10).align();
  s += tagLine(26, tinted);
  return s;
}

// Exit status of the player, or -1 if it did not exit normally; its output is discarded.
int run(const std::string& args) {
  std::string cmd = std::string(std::getenv("VANTOREL_BUILD_DIR")) + "/vantorel-play " + args +
                    " >/dev/null 2>&1";
  int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test runs from sharing a directory.
    dir = std::filesystem::temp_directory_path() /
          ("vantorel-render-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(Snapshot, SceneMatchesTheExpectedPicture) {
  auto movie = swfasm::assemble(sceneSource());
  std::ofstream(dir / "scene.swf", std::ios::binary)
      .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  auto png = dir / "scene.png";
  ASSERT_EQ(run((dir / "scene.swf").string() + " --frames 1 --snapshot " + png.string()), 0);
  QImage got(QString::fromStdString(png.string()));
  ASSERT_FALSE(got.isNull());
  EXPECT_EQ(got.size(), QSize(160, 130));

  std::string expectedPath =
      std::string(std::getenv("VANTOREL_SOURCE_DIR")) + "/tests/player/render/expected/scene.png";
  // With VANTOREL_UPDATE_EXPECTED set, this run's picture replaces the expected one before it is
  // loaded, so the comparison then matches itself.
  if (std::getenv("VANTOREL_UPDATE_EXPECTED")) got.save(QString::fromStdString(expectedPath));
  QImage want(QString::fromStdString(expectedPath));
  ASSERT_FALSE(want.isNull()) << expectedPath;
  ASSERT_EQ(want.size(), got.size());
  // Antialiasing may differ a little between Qt builds: a few edge pixels
  // may be off, no area may.
  int off = 0;
  for (int y = 0; y < got.height(); ++y) {
    for (int x = 0; x < got.width(); ++x) {
      QRgb a = got.pixel(x, y), b = want.pixel(x, y);
      int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                        std::abs(qBlue(a) - qBlue(b))});
      if (d > 40) ++off;
    }
  }
  // For 160×130 this allows 104 pixels with any channel more than 40 apart.
  EXPECT_LE(off, got.width() * got.height() / 200) << "pixels differing";
}

TEST_F(Snapshot, UnwritablePictureFailsAndLeavesNothing) {
  auto movie = swfasm::assemble("size 20 20\nrect 1 10 10 #ff0000\nplace 1 1\n");
  std::ofstream(dir / "m.swf", std::ios::binary)
      .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  // The directory "missing" is never created, so writing fails.
  auto target = dir / "missing" / "out.png";
  EXPECT_EQ(run((dir / "m.swf").string() + " --frames 1 --snapshot " + target.string()), 1);
  EXPECT_FALSE(std::filesystem::exists(target));
  // --snapshot without a path must exit with 2.
  EXPECT_EQ(run((dir / "m.swf").string() + " --snapshot"), 2);
}

}  // namespace
}  // namespace vantorel::player::render
