#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <cstring>
#include <string>

#include "player/display/display_object.h"
#include "player/engine.h"
#include "player/render/library.h"
#include "player/render/picture_checks.h"
#include "player/render/renderer.h"
#include "player/render/tag_writer.h"
#include "player/render/text_layout.h"
#include "player/script_text.h"
#include "swfasm/assembler.h"

namespace vantorel::player::render {
namespace {

class RenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "player_render_test";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
  }

  // Plays the movie for `frames` frames and draws it at its own size.
  QImage draw(const std::string& source, int frames = 1, RenderOptions options = {}) {
    engine_ = std::make_unique<Engine>();
    engine_->loadBytes(swfasm::assemble(source));
    for (int i = 0; i < frames; ++i) engine_->advanceFrame();
    return redraw(options);
  }

  // Draws the current stage again.
  QImage redraw(RenderOptions options = {}) {
    return test::drawStage(*engine_, renderer_, options);
  }

  std::unique_ptr<Engine> engine_;
  Renderer renderer_;
};

using test::near;
using test::tagLine;
using test::TagWriter;

// Exact colour at a point, as 0xRRGGBB (alpha dropped on opaque images).
uint32_t at(const QImage& img, int x, int y) {
  return img.pixel(x, y) & 0xffffff;
}

// DefineShape3 header: id, bounds, then the caller's styles and records.
TagWriter shape3(int id, int w, int h) {
  TagWriter t;
  t.u16(id).rect(0, w, 0, h);
  return t;
}

// PlaceObject2 of `id` at `depth`, at (x, y) twips, with optional colour
// transform (mult then add, 8.8 and 0..255) and clip depth.
std::string place2(int id, int depth, int x, int y, const int* mult = nullptr,
                   const int* add = nullptr, int clipDepth = 0) {
  TagWriter t;
  bool cx = mult || add;
  t.u8(0x02 | 0x04 | (cx ? 0x08 : 0) | (clipDepth ? 0x40 : 0)).u16(depth).u16(id);
  t.matrix(1, 1, x, y);
  if (cx) {
    t.ub(add ? 1 : 0, 1).ub(mult ? 1 : 0, 1).ub(12, 4);
    if (mult)
      for (int i = 0; i < 4; ++i) t.sb(mult[i], 12);
    if (add)
      for (int i = 0; i < 4; ++i) t.sb(add[i], 12);
    t.align();
  }
  if (clipDepth) t.u16(clipDepth);
  return tagLine(26, t);
}

// A square shape with a square hole; the hole is filled with fill 2 when
// `fillHole`, else left empty. Fills: 1 red, 2 green.
std::string ringShape(int id, bool fillHole) {
  TagWriter t = shape3(id, 2000, 2000);
  t.u8(2).u8(0x00).rgba(0xff0000ff).u8(0x00).rgba(0x00ff00ff);
  t.u8(0);
  t.ub(4, 4).ub(4, 4);
  t.change(0, 0, 0, 1).square(2000);
  // The inner edges have the ring on one side and the hole on the other.
  t.change(500, 500, 1, fillHole ? 2 : 0).square(1000);
  t.endShape();
  return tagLine(32, t);
}

TEST_F(RenderTest, SolidRectanglesInSpritesAtTheirPlaces) {
  QImage img = draw(R"(
size 100 80
background #336699
rect 1 40 20 #ff0000
sprite 2
  place 1 1 at 5 5
end
place 1 1 at 10 10
place 2 2 at 50 40
)");
  EXPECT_EQ(at(img, 2, 2), 0x336699u);
  EXPECT_EQ(at(img, 20, 20), 0xff0000u);
  EXPECT_EQ(at(img, 60, 50), 0xff0000u);
  EXPECT_EQ(at(img, 54, 44), 0x336699u);
}

TEST_F(RenderTest, EdgesWithTwoFillsMakeHolesAndInnerFills) {
  for (bool fillHole : {false, true}) {
    SCOPED_TRACE(fillHole ? "hole filled" : "hole empty");
    QImage img = draw("size 120 120\nbackground #000000\n" + ringShape(5, fillHole) +
                      "place 5 1 at 10 10\n");
    EXPECT_TRUE(near(img, 5, 5, 0x000000));
    EXPECT_TRUE(near(img, 20, 20, 0xff0000));
    EXPECT_TRUE(near(img, 105, 60, 0xff0000));
    EXPECT_TRUE(near(img, 60, 60, fillHole ? 0x00ff00 : 0x000000));
  }
}

TEST_F(RenderTest, LinearGradientRunsAcrossItsSquare) {
  TagWriter t;
  t.u16(6).rect(0, 2000, 0, 1000);
  t.u8(1).u8(0x10).matrix(2000.0 / 32768, 1, 1000, 0);
  t.ub(0, 2).ub(0, 2).ub(2, 4).u8(0).rgb(0xff0000).u8(255).rgb(0x0000ff);
  t.u8(0)
      .ub(4, 4)
      .ub(4, 4)
      .change(0, 0, 0, 1)
      .line(2000, 0)
      .line(0, 1000)
      .line(-2000, 0)
      .line(0, -1000)
      .endShape();
  QImage img = draw("size 100 50\n" + tagLine(22, t) + "place 6 1\n");
  EXPECT_TRUE(near(img, 0, 25, 0xff0000, 8));
  EXPECT_TRUE(near(img, 99, 25, 0x0000ff, 8));
  EXPECT_TRUE(near(img, 50, 25, 0x7f007f, 8));
}

TEST_F(RenderTest, LosslessBitmapsFillShapes) {
  // 2x2 ARGB, premultiplied: red, green, blue, half-covered white.
  TagWriter argb;
  argb.u8(255).rgb(0xff0000).u8(255).rgb(0x00ff00).u8(255).rgb(0x0000ff).u8(128).rgb(0x808080);
  TagWriter bits32;
  bits32.u16(7).u8(5).u16(2).u16(2).bytes(test::deflate(argb.data()));
  // 2x1 colour-mapped: a two-entry table, rows padded to four bytes.
  TagWriter mapped;
  mapped.rgb(0xffff00).rgb(0x00ffff).u8(1).u8(0).u8(0).u8(0);
  TagWriter bits8;
  bits8.u16(8).u8(3).u16(2).u16(1).u8(1).bytes(test::deflate(mapped.data()));
  auto fillShape = [](int id, int bitmap, int fillType, double scale) {
    TagWriter t = shape3(id, 800, 800);
    t.u8(1).u8(fillType).u16(bitmap).matrix(scale, scale, 0, 0);
    t.u8(0).ub(4, 4).ub(4, 4).change(0, 0, 0, 1).square(800).endShape();
    return tagLine(32, t);
  };
  QImage img = draw("size 100 50\nbackground #000000\n" + tagLine(36, bits32) + tagLine(20, bits8) +
                    fillShape(9, 7, 0x43, 400) + fillShape(10, 8, 0x42, 200) +
                    "place 9 1\nplace 10 2 at 50 0\n");
  EXPECT_TRUE(near(img, 10, 10, 0xff0000));
  EXPECT_TRUE(near(img, 30, 10, 0x00ff00));
  EXPECT_TRUE(near(img, 10, 30, 0x0000ff));
  EXPECT_TRUE(near(img, 30, 30, 0x808080, 4));
  // Repeating: the 2x1 bitmap at 10 pixels a pixel tiles the 40-pixel square.
  EXPECT_TRUE(near(img, 55, 5, 0x00ffff));
  EXPECT_TRUE(near(img, 65, 5, 0xffff00));
  EXPECT_TRUE(near(img, 75, 35, 0x00ffff));
  EXPECT_TRUE(near(img, 85, 35, 0xffff00));
}

// Color objects colour the clip they name, by reference or by path, and
// read back what they set; the timeline's transform gives way to theirs.
TEST_F(RenderTest, ColorObjectsTintTheirClip) {
  std::string trace;
  const std::string movie = R"(size 40 20
background #000000
rect 1 10 10 #ffffff
sprite 2
  place 1 1
end
place 2 1 "a" at 0 0
place 2 2 "b" at 20 0
doaction
  push "ca", "a"
  getVariable
  push 1, "Color"
  newObject
  setVariable
  push 0xff8000, 1, "ca"
  getVariable
  push "setRGB"
  callMethod
  pop
  push "cb", "b", 1, "Color"
  newObject
  setVariable
  push "ab", 128, "bb", 255, "ba", 50, "ra", 0, "ga", 0, 5
  initObject
  push 1, "cb"
  getVariable
  push "setTransform"
  callMethod
  pop
  push 0, "ca"
  getVariable
  push "getRGB"
  callMethod
  trace
  push 0, "cb"
  getVariable
  push "getTransform"
  callMethod
  push "ba"
  getMember
  trace
end
)";
  engine_ = std::make_unique<Engine>();
  engine_->setTraceHandler([&](const std::string& t) { trace += t + "\n"; });
  engine_->loadBytes(swfasm::assemble(movie));
  engine_->advanceFrame();
  QImage img = redraw();
  EXPECT_EQ(at(img, 5, 5), 0xff8000u);
  // Red and green multiplied away, blue at half plus 255, alpha unchanged.
  EXPECT_EQ(at(img, 25, 5), 0x0000ffu);
  EXPECT_EQ(trace, "16744448\n50\n");
}

TEST_F(RenderTest, ColourTransformsReachBitmapFills) {
  TagWriter pixel;
  pixel.u8(255).rgb(0xff0000);
  TagWriter bits;
  bits.u16(7).u8(5).u16(1).u16(1).bytes(test::deflate(pixel.data()));
  TagWriter fill = shape3(9, 400, 400);
  fill.u8(1).u8(0x41).u16(7).matrix(400, 400, 0, 0);
  fill.u8(0).ub(4, 4).ub(4, 4).change(0, 0, 0, 1).square(400).endShape();
  const int noRed[] = {0, 256, 256, 256}, addBlue[] = {0, 0, 255, 0};
  std::string movie =
      "size 20 20\n" + tagLine(36, bits) + tagLine(32, fill) + place2(9, 1, 0, 0, noRed, addBlue);
  EXPECT_TRUE(near(draw(movie), 10, 10, 0x0000ff));
  // Again from the renderer's tinted copy.
  EXPECT_TRUE(near(redraw(), 10, 10, 0x0000ff));
}

TEST_F(RenderTest, JpegBitmapsWithStrayMarkersAndAlphaPlane) {
  QImage src(8, 8, QImage::Format_RGB32);
  src.fill(QColor(0, 0, 255));
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(src.save(&buffer, "JPG", 100));
  std::vector<uint8_t> bytes(jpeg.begin(), jpeg.end());
  TagWriter j2;
  j2.u16(11).u8(0xff).u8(0xd9).u8(0xff).u8(0xd8).bytes(bytes);
  // JPEG3: the same picture, its top half transparent.
  std::vector<uint8_t> alpha(64, 255);
  std::fill(alpha.begin(), alpha.begin() + 32, 0);
  TagWriter j3;
  j3.u16(12).u32(uint32_t(bytes.size())).bytes(bytes).bytes(test::deflate(alpha));
  auto fillShape = [](int id, int bitmap) {
    TagWriter t = shape3(id, 800, 800);
    t.u8(1).u8(0x43).u16(bitmap).matrix(100, 100, 0, 0);
    t.u8(0).ub(4, 4).ub(4, 4).change(0, 0, 0, 1).square(800).endShape();
    return tagLine(32, t);
  };
  QImage img = draw("size 100 50\nbackground #ffffff\n" + tagLine(21, j2) + tagLine(35, j3) +
                    fillShape(13, 11) + fillShape(14, 12) + "place 13 1\nplace 14 2 at 50 0\n");
  EXPECT_TRUE(near(img, 20, 20, 0x0000ff, 12));
  EXPECT_TRUE(near(img, 70, 10, 0xffffff, 12));
  EXPECT_TRUE(near(img, 70, 30, 0x0000ff, 12));
}

TEST_F(RenderTest, ClipLayerMasksTheDepthsItCovers) {
  QImage img = draw(R"(size 100 80
background #000000
rect 1 50 80 #ffffff
rect 2 100 80 #ff0000
rect 3 10 10 #0000ff
)" + place2(1, 1, 0, 0, nullptr, nullptr, 2) +
                    "place 2 2\nplace 3 3 at 80 60\n");
  EXPECT_TRUE(near(img, 25, 40, 0xff0000));
  EXPECT_TRUE(near(img, 75, 40, 0x000000));  // masked away, and the mask is not drawn
  EXPECT_TRUE(near(img, 85, 65, 0x0000ff));  // above the clip depth
}

TEST_F(RenderTest, ColourTransformsMultiplyAddAndNest) {
  const int swapToGreen[] = {0, 256, 256, 256}, addGreen[] = {0, 255, 0, 0};
  const int halfAlpha[] = {256, 256, 256, 128};
  QImage img = draw("size 100 40\nbackground #ffffff\nrect 1 20 20 #ff0000\n" +
                    place2(1, 1, 0, 0, swapToGreen, addGreen) + place2(1, 2, 600, 0, halfAlpha) +
                    "sprite 2\n" + place2(1, 1, 0, 0, halfAlpha) + "end\n" +
                    place2(2, 3, 1200, 0, halfAlpha));
  EXPECT_TRUE(near(img, 10, 10, 0x00ff00));
  EXPECT_TRUE(near(img, 40, 10, 0xff7f7f, 3));
  // Half of half: a quarter of the red over white.
  EXPECT_TRUE(near(img, 70, 10, 0xffbfbf, 3));
}

// DefineFont2 id 20: one glyph, a 1024-unit square standing on the baseline,
// for the character 'A'.
std::string squareFont() {
  TagWriter glyph;
  glyph.ub(4, 4).ub(0, 4).change(0, -1024, 0, 1).square(1024).endShape();
  TagWriter t;
  t.u16(20).u8(0).u8(0).u8(4).u8('T').u8('e').u8('s').u8('t').u16(1);
  t.u16(4).u16(uint16_t(4 + glyph.data().size())).bytes(glyph.data()).u8('A');
  return tagLine(48, t);
}

TEST_F(RenderTest, StaticTextDrawsGlyphsAtTheirAdvances) {
  TagWriter text;
  text.u16(21).rect(0, 2000, 0, 1000).matrix(1, 1, 0, 0).u8(8).u8(16);
  text.u8(0x8f).u16(20).rgb(0x0000ff).u16(0).u16(400).u16(400).u8(2);
  text.ub(0, 8).sb(600, 16).ub(0, 8).sb(600, 16).align().u8(0);
  QImage img = draw("size 100 50\nbackground #ffffff\n" + squareFont() + tagLine(11, text) +
                    "place 21 1 at 10 10\n");
  EXPECT_TRUE(near(img, 20, 20, 0x0000ff));
  EXPECT_TRUE(near(img, 35, 20, 0xffffff));
  EXPECT_TRUE(near(img, 50, 20, 0x0000ff));
  EXPECT_TRUE(near(img, 65, 20, 0xffffff));
}

int countNear(const QImage& img, const QRect& area, uint32_t colour, int tolerance) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (near(img, x, y, colour, tolerance)) ++n;
  return n;
}

TEST_F(RenderTest, EditTextWithEmbeddedOutlinesAndDeviceFonts) {
  TagWriter outlined;
  outlined.u16(22).rect(0, 2000, 0, 600).u8(0x85).u8(0x01).u16(20).u16(400).rgba(0x0000ffff);
  outlined.str("").str("AA");
  TagWriter device;
  device.u16(23).rect(0, 2000, 0, 600).u8(0x84).u8(0x00).rgba(0xff0000ff).str("").str("Hello");
  QImage img = draw("size 100 80\nbackground #ffffff\n" + squareFont() + tagLine(37, outlined) +
                    tagLine(37, device) + "place 22 1\nplace 23 2 at 0 40\n");
  // Two 20-pixel squares after the 2-pixel gutter, then nothing.
  EXPECT_TRUE(near(img, 12, 12, 0x0000ff));
  EXPECT_TRUE(near(img, 32, 12, 0x0000ff));
  EXPECT_TRUE(near(img, 60, 12, 0xffffff));
  // The device font's letters: some red inside the field, none below it.
  EXPECT_GT(countNear(img, QRect(0, 40, 100, 30), 0xff0000, 60), 10);
  EXPECT_EQ(countNear(img, QRect(0, 71, 100, 9), 0xff0000, 60), 0);
}

TEST_F(RenderTest, FieldTextIsDrawnWhereScriptsMeasureIt) {
  // Each field's characters in their own colours, aligned and scrolled as
  // the paragraph formats and scroll say.
  const char* script = R"(
    var red = new TextFormat(); red.color = 0xff0000; red.size = 20
    var blue = new TextFormat(); blue.color = 0x0000ff
    this.createTextField('r', 1, 0, 0, 200, 30)
    red.align = 'right'
    r.setNewTextFormat(red)
    r.text = 'HHH'
    red.align = 'left'
    this.createTextField('c', 2, 0, 30, 200, 30)
    c.setNewTextFormat(red)
    c.text = 'HHHHHH'
    c.setTextFormat(3, 6, blue)
    this.createTextField('s', 3, 0, 60, 200, 30)
    s.multiline = true
    s.setNewTextFormat(red)
    s.text = 'HHH\nHHH'
    s.setTextFormat(4, 7, blue)
    s.scroll = 2)";
  QImage img = draw("version 8\nsize 200 90\nbackground #ffffff\ndoaction\n" +
                    vantorel::test::ScriptText::compile(script) + "end\n");
  // Right-aligned: all of the ink in the right half.
  EXPECT_EQ(countNear(img, QRect(0, 0, 100, 30), 0xff0000, 80), 0);
  EXPECT_GT(countNear(img, QRect(100, 0, 100, 30), 0xff0000, 80), 20);
  // Red then blue, side by side on one line.
  EXPECT_GT(countNear(img, QRect(0, 30, 60, 30), 0xff0000, 80), 20);
  EXPECT_GT(countNear(img, QRect(0, 30, 200, 30), 0x0000ff, 80), 20);
  EXPECT_LT(countNear(img, QRect(0, 30, 30, 30), 0x0000ff, 80), 3);
  // Scrolled to the second, blue, line: no red shows.
  EXPECT_EQ(countNear(img, QRect(0, 60, 200, 30), 0xff0000, 80), 0);
  EXPECT_GT(countNear(img, QRect(0, 60, 200, 30), 0x0000ff, 80), 20);
}

TEST_F(RenderTest, DeviceTextIsAliasedAtLowQuality) {
  // Low quality draws graphics without antialiasing, device text too: only
  // the text colour and the background, no pixel in between.
  const std::string movie = "version 8\nsize 120 40\nbackground #ffffff\ndoaction\n" +
                            vantorel::test::ScriptText::compile(R"(
        this.createTextField('t', 1, 0, 0, 120, 40)
        var f = new TextFormat('_sans', 24, 0xff0000)
        t.setNewTextFormat(f)
        t.text = 'Rag 8?')") +
                            "end\n";
  for (bool antialias : {false, true}) {
    RenderOptions options;
    options.antialias = antialias;
    QImage img = draw(movie, 1, options);
    int ink = 0, between = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        uint32_t c = at(img, x, y);
        ink += c == 0xff0000;
        between += c != 0xff0000 && c != 0xffffff;
      }
    EXPECT_GT(ink, 50) << antialias;
    if (antialias)
      EXPECT_GT(between, 10);
    else
      EXPECT_EQ(between, 0);
  }
}

TEST_F(RenderTest, MorphShapeFollowsThePlacementRatio) {
  // A 20-pixel square moving 80 pixels right while turning from red to blue.
  TagWriter styles;
  styles.u8(1).u8(0x00).rgba(0xff0000ff).rgba(0x0000ffff).u8(0);
  styles.ub(4, 4).ub(4, 4).change(0, 0, 0, 1).square(400).endShape();
  TagWriter morph;
  morph.u16(30).rect(0, 400, 0, 400).rect(1600, 2000, 0, 400);
  morph.u32(uint32_t(styles.data().size())).bytes(styles.data());
  morph.ub(0, 4).ub(0, 4).ub(0, 1).ub(1, 5).ub(17, 5).sb(1600, 17).sb(0, 17).square(400).endShape();
  std::string movie = "size 100 90\nbackground #ffffff\n" + tagLine(46, morph);
  int row = 0;
  for (int ratio : {0, 32768, 65535}) {
    TagWriter place;
    place.u8(0x16).u16(row + 1).u16(30).matrix(1, 1, 0, row * 600).u16(ratio);
    movie += tagLine(26, place);
    ++row;
  }
  QImage img = draw(movie);
  EXPECT_TRUE(near(img, 10, 10, 0xff0000));
  EXPECT_TRUE(near(img, 50, 10, 0xffffff));
  EXPECT_TRUE(near(img, 50, 40, 0x800080, 2));
  EXPECT_TRUE(near(img, 10, 40, 0xffffff));
  EXPECT_TRUE(near(img, 90, 70, 0x0000ff));
  EXPECT_TRUE(near(img, 10, 70, 0xffffff));
}

TEST_F(RenderTest, ButtonsShowTheirUpState) {
  TagWriter button;
  button.u16(40).u8(0).u16(0);
  button.u8(0x01).u16(1).u16(1).matrix(1, 1, 200, 0).u8(0);  // up: red, 10 px right
  button.u8(0x02).u16(2).u16(2).matrix(1, 1, 0, 0).u8(0);    // over only: blue
  button.u8(0);
  QImage img = draw("size 40 20\nbackground #ffffff\nrect 1 10 10 #ff0000\nrect 2 10 10 #0000ff\n" +
                    tagLine(34, button) + "place 40 1\n");
  EXPECT_TRUE(near(img, 15, 5, 0xff0000));
  EXPECT_TRUE(near(img, 5, 5, 0xffffff));
}

TEST_F(RenderTest, CachedFrameRedrawsOnlyWhenTheStageChanged) {
  QImage first = draw("size 40 20\nbackground #ffffff\nrect 1 10 10 #ff0000\nplace 1 1\n");
  auto cached = [&] {
    QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    renderer_.renderCached(painter, engine_->stage(), image.rect(), {});
    return image;
  };
  EXPECT_EQ(cached(), first);
  EXPECT_EQ(cached(), first);
  DisplayObject* rect = engine_->stage().levels[0]->childAtDepth(1);
  ASSERT_NE(rect, nullptr);
  rect->matrix.tx = 400;
  QImage moved = cached();
  EXPECT_TRUE(near(moved, 5, 5, 0xffffff));
  EXPECT_TRUE(near(moved, 25, 5, 0xff0000));
  rect->alpha = 0;
  EXPECT_TRUE(near(cached(), 25, 5, 0xffffff));
}

TEST(TextLayout, WrapsAtSpacesAndBreaksLongWords) {
  auto oneEach = [](const std::u16string& s) { return double(s.size()); };
  struct Case {
    std::u16string text;
    bool wrap;
    std::vector<std::u16string> lines;
  } cases[] = {
      {u"one two three", true, {u"one two", u"three"}},
      {u"one two three", false, {u"one two three"}},
      {u"a\rb\r\nc\nd", false, {u"a", u"b", u"c", u"d"}},
      {u"abcdefghijk", true, {u"abcdefg", u"hijk"}},
      {u"", true, {u""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrapLines(c.text, c.wrap, 7, oneEach), c.lines)
        << QString::fromStdU16String(c.text).toStdString();
  }
}

TEST(TextLayout, HtmlAndPasswordTextAsShown) {
  FieldLook look;
  look.html = true;
  look.text = "<p>a &amp; b</p><p>c<br>d &lt;e&gt;</p>";
  EXPECT_EQ(visibleText(look), u"a & b\nc\nd <e>");
  look.html = false;
  look.password = true;
  look.text = "pa\xc3\xa9";
  EXPECT_EQ(visibleText(look), u"***");
}

TEST(StageTransform, ScaleModesFitTheFrame) {
  Rect frame{0, 2000, 0, 1000};  // 100 x 50 pixels
  QRect target(0, 0, 200, 200);
  struct Case {
    ScaleMode mode;
    QPointF topLeft, bottomRight;
  } cases[] = {
      {ScaleMode::ShowAll, {0, 50}, {200, 150}},
      {ScaleMode::ExactFit, {0, 0}, {200, 200}},
      {ScaleMode::NoBorder, {-100, 0}, {300, 200}},
      {ScaleMode::NoScale, {50, 75}, {150, 125}},
  };
  for (const auto& c : cases) {
    QTransform t = stageTransform(frame, target, c.mode);
    EXPECT_EQ(t.map(QPointF(0, 0)), c.topLeft) << int(c.mode);
    EXPECT_EQ(t.map(QPointF(2000, 1000)), c.bottomRight) << int(c.mode);
  }
  EXPECT_EQ(scaleModeFromName("noScale"), ScaleMode::NoScale);
  EXPECT_EQ(scaleModeFromName("EXACTFIT"), ScaleMode::ExactFit);
  EXPECT_EQ(scaleModeFromName("bogus"), ScaleMode::ShowAll);
}

TEST(ScaleSetting, TheLastChangedFaceCounts) {
  ScaleSetting setting;
  EXPECT_EQ(setting.update("ShowAll", 0), ScaleMode::ShowAll);
  EXPECT_EQ(setting.update("ShowAll", 2), ScaleMode::ExactFit);
  EXPECT_EQ(setting.update("NoScale", 2), ScaleMode::NoScale);
  EXPECT_EQ(setting.update("NoScale", 2), ScaleMode::NoScale);
  EXPECT_EQ(setting.update("NoScale", 0), ScaleMode::ShowAll);
  ScaleSetting fresh;
  EXPECT_EQ(fresh.update("noborder", 2), ScaleMode::NoBorder);
}

TEST_F(RenderTest, LowQualityDrawsWithoutAntialiasing) {
  // A rectangle starting half-way into pixel 10.
  std::string movie =
      "size 40 20\nbackground #000000\nrect 1 10 10 #ffffff\n" + place2(1, 1, 210, 100);
  QImage smooth = draw(movie);
  RenderOptions low;
  low.antialias = false;
  QImage hard = draw(movie, 1, low);
  int edge = qRed(smooth.pixel(10, 10));
  EXPECT_GT(edge, 40);
  EXPECT_LT(edge, 215);
  int hardEdge = qRed(hard.pixel(10, 10));
  EXPECT_TRUE(hardEdge == 0 || hardEdge == 255) << hardEdge;
}

// PlaceObject3 of `id` at `depth` and (x, y) pixels with a blend mode
// (0 for none) and a filter list already written (empty for none).
std::string place3(int id, int depth, int x, int y, int blendMode, const TagWriter* filters) {
  TagWriter t;
  t.u8(0x02 | 0x04).u8((blendMode ? 0x02 : 0) | (filters ? 0x01 : 0)).u16(depth).u16(id);
  t.matrix(1, 1, x * 20, y * 20);
  if (filters) t.bytes(filters->data());
  if (blendMode) t.u8(blendMode);
  return tagLine(70, t);
}

uint32_t floatBits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, sizeof v);
  return v;
}

TEST_F(RenderTest, BlendModesMixWithWhatIsBelow) {
  // #ff8000 over a mid grey #808080, each mode by its SWF number.
  struct Case {
    int mode;
    uint32_t want;
  } cases[] = {
      {1, 0xff8000},  {2, 0xff8000},  {3, 0x804000},  {4, 0xffc080},  {5, 0xff8080},
      {6, 0x808000},  {7, 0x7f0080},  {8, 0xffff80},  {9, 0x000080},  {10, 0x7f7f7f},
      {11, 0x808080}, {12, 0x808080}, {13, 0xff8001}, {14, 0xff8000},
  };
  for (const Case& c : cases) {
    QImage img = draw("size 40 40\nbackground #808080\nrect 1 20 20 #ff8000\n" +
                      place3(1, 1, 10, 10, c.mode, nullptr));
    EXPECT_TRUE(near(img, 20, 20, c.want)) << "mode " << c.mode;
    // Outside the object the stage is untouched, even for alpha and erase.
    EXPECT_TRUE(near(img, 5, 5, 0x808080)) << "mode " << c.mode;
  }
}

TEST_F(RenderTest, EraseAndAlphaCutIntoTheirParentsLayer) {
  // A layered sprite holding a white square and, over its top left
  // quarter, a half-transparent red square that erases (12) or keeps by
  // its alpha (11).
  TagWriter half = shape3(2, 200, 200);
  half.u8(1).u8(0x00).rgba(0xff000080).u8(0).ub(4, 4).ub(4, 4);
  half.change(0, 0, 0, 1).square(200).endShape();
  for (int mode : {11, 12}) {
    QImage img = draw("size 40 40\nbackground #000080\nrect 1 20 20 #ffffff\n" +
                      tagLine(32, half) + "sprite 3\n  place 1 1\n" +
                      place3(2, 2, 0, 0, mode, nullptr) + "end\n" +
                      place3(3, 1, 10, 10, 2, nullptr));
    // Half of the white is left in the quarter either way: half navy shows.
    EXPECT_TRUE(near(img, 14, 14, 0x7f7fbf, 4)) << "mode " << mode;
    // Beyond the quarter erase leaves the white; alpha keeps nothing there
    // inside its own box only, so the rest of the white stays too.
    EXPECT_TRUE(near(img, 25, 25, 0xffffff)) << "mode " << mode;
  }
}

TEST_F(RenderTest, SetMaskShowsAClipThroughAnotherAndHidesTheMask) {
  const std::string movie = R"(size 40 20
background #000000
rect 1 40 20 #ffffff
rect 2 10 20 #ff0000
sprite 3
  place 1 1
end
sprite 4
  place 2 1
end
place 3 1 "a" at 0 0
place 4 2 "m" at 10 0
doaction
  push "m"
  getVariable
  push 1, "a"
  getVariable
  push "setMask"
  callMethod
  pop
end
)";
  QImage img = draw(movie);
  EXPECT_TRUE(near(img, 15, 10, 0xffffff));  // through the mask
  EXPECT_TRUE(near(img, 5, 10, 0x000000));   // outside it
  EXPECT_TRUE(near(img, 30, 10, 0x000000));
  // Lifting the mask shows the whole clip and the mask again.
  QImage lifted = draw(movie + "frame\ndoaction\n  push null, 1, \"a\"\n  getVariable\n  push "
                               "\"setMask\"\n  callMethod\n  pop\nend\n",
                       2);
  EXPECT_TRUE(near(lifted, 5, 10, 0xffffff));
  EXPECT_TRUE(near(lifted, 15, 10, 0xff0000));
}

TEST_F(RenderTest, FiltersFromPlacementsChangeTheDrawing) {
  std::string base = "size 60 60\nbackground #000000\nrect 1 20 20 #ff0000\n";
  // Colour matrix: red goes to blue.
  TagWriter swap;
  swap.u8(1).u8(6);
  const float m[20] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  for (float v : m) swap.u32(floatBits(v));
  QImage img = draw(base + place3(1, 1, 20, 20, 0, &swap));
  EXPECT_TRUE(near(img, 30, 30, 0x0000ff));
  // Glow in green, strength 1, blur 4x4, one pass (a box of 3): a third of
  // green on the pixel just outside the square, none beyond, the square
  // itself unchanged.
  TagWriter glow;
  glow.u8(1).u8(2).rgba(0x00ff00ff).u32(4 << 16).u32(4 << 16).u16(256).u8(0x20 | 1);
  img = draw(base + place3(1, 1, 20, 20, 0, &glow));
  EXPECT_TRUE(near(img, 30, 30, 0xff0000));
  EXPECT_NEAR(qGreen(img.pixel(19, 30)), 85, 2);
  EXPECT_EQ(qGreen(img.pixel(18, 30)), 0);
  EXPECT_TRUE(near(img, 5, 5, 0x000000));
  // The same glow knocked out: the square is gone, the glow stays.
  TagWriter knockout;
  knockout.u8(1).u8(2).rgba(0x00ff00ff).u32(4 << 16).u32(4 << 16).u16(256).u8(0x60 | 1);
  img = draw(base + place3(1, 1, 20, 20, 0, &knockout));
  EXPECT_EQ(qRed(img.pixel(30, 30)), 0);
  EXPECT_NEAR(qGreen(img.pixel(19, 30)), 85, 2);
  // Drop shadow 6 pixels down and right at angle 45 degrees: shadow below
  // right of the square, none above left.
  TagWriter shadow;
  shadow.u8(1).u8(0).rgba(0x0000ffff).u32(0).u32(0);
  shadow.u32(uint32_t(int32_t(0.785398 * 65536))).u32(uint32_t(int32_t(8.485 * 65536)));
  shadow.u16(256).u8(0x20 | 1);
  img = draw(base + place3(1, 1, 20, 20, 0, &shadow));
  EXPECT_TRUE(near(img, 42, 42, 0x0000ff));
  EXPECT_TRUE(near(img, 18, 18, 0x000000));
  // Blur 8x8: the edge softens both ways.
  TagWriter blur;
  blur.u8(1).u8(1).u32(8 << 16).u32(8 << 16).u8(1 << 3);
  img = draw(base + place3(1, 1, 20, 20, 0, &blur));
  int inside = qRed(img.pixel(21, 30)), outside = qRed(img.pixel(18, 30));
  EXPECT_GT(outside, 20);
  EXPECT_LT(inside, 235);
  EXPECT_TRUE(near(img, 30, 30, 0xff0000));
  // A filter list cut short draws the object plainly.
  TagWriter cut;
  cut.u8(1).u8(6).u32(0);
  img = draw(base + place3(1, 1, 20, 20, 0, &cut));
  EXPECT_TRUE(near(img, 30, 30, 0xff0000));
}

TEST(ShapeParsing, DamagedBodiesGiveWhatWasReadAndNoMore) {
  TagWriter t;
  t.u16(5).rect(0, 2000, 0, 2000);
  t.u8(2).u8(0x00).rgba(0xff0000ff).u8(0x10).matrix(1, 1, 0, 0).ub(0, 4).ub(1, 4).u8(0).rgba(0xff);
  t.u8(1).u16(40).rgba(0x000000ff);
  t.ub(4, 4).ub(4, 4).change(0, 0, 0, 1, 1).square(2000).curve(10, 10, 10, 10).endShape();
  const auto& body = t.data();
  Shape whole = parseShape(body.data(), body.size(), 3);
  ASSERT_EQ(whole.parts.size(), 2u);  // the fill, then the line
  EXPECT_FALSE(whole.parts[0].isLine);
  EXPECT_TRUE(whole.parts[1].isLine);
  for (size_t n = 0; n < body.size(); ++n) {
    Shape part = parseShape(body.data(), n, 3);
    EXPECT_LE(part.parts.size(), whole.parts.size());
  }
  // Style and edge counts that point past the end.
  std::vector<uint8_t> junk(64, 0xff);
  for (int version = 1; version <= 4; ++version) parseShape(junk.data(), junk.size(), version);
}

// DefineShape (version 1) has no new style arrays: a style change that
// sets the flag anyway is read on as if it were clear, as the hit test
// reads it.
TEST(ShapeParsing, FirstVersionShapesIgnoreTheNewStylesFlag) {
  TagWriter t;
  t.u16(5).rect(0, 2000, 0, 2000);
  t.u8(1).u8(0x00).u8(0xff).u8(0).u8(0);  // one red fill
  t.u8(0);                                // no line styles
  t.ub(4, 4).ub(0, 4);
  t.ub(0, 1).ub(0x10 | 0x04 | 0x01, 5).ub(17, 5).sb(0, 17).sb(0, 17).ub(1, 4);
  t.square(2000).endShape();
  Shape s = parseShape(t.data().data(), t.data().size(), 1);
  ASSERT_EQ(s.parts.size(), 1u);
  EXPECT_FALSE(s.parts[0].isLine);
  EXPECT_EQ(s.parts[0].path.boundingRect(), QRectF(0, 0, 2000, 2000));
}

TEST(BitmapDecoding, RefusesDamagedAndOversizedBitmaps) {
  TagWriter huge;
  huge.u16(1).u8(5).u16(65535).u16(65535).bytes(test::deflate(std::vector<uint8_t>(16, 0)));
  EXPECT_TRUE(decodeLossless(huge.data().data(), huge.data().size(), true).isNull());
  // Within the pixel limit, but far more than 16 bytes of zlib data can hold.
  TagWriter tooFew;
  tooFew.u16(1).u8(5).u16(4000).u16(4000).bytes(test::deflate(std::vector<uint8_t>(16, 0)));
  EXPECT_TRUE(decodeLossless(tooFew.data().data(), tooFew.data().size(), true).isNull());
  TagWriter badFormat;
  badFormat.u16(1).u8(9).u16(2).u16(2);
  EXPECT_TRUE(decodeLossless(badFormat.data().data(), badFormat.data().size(), false).isNull());
  std::vector<uint8_t> notJpeg = {1, 0, 1, 2, 3, 4, 5};
  EXPECT_TRUE(decodeJpeg(notJpeg.data(), notJpeg.size(), 21, nullptr, 0).isNull());
  // Short pixel data still gives the picture, the missing rest transparent.
  std::vector<uint8_t> onePixel = {255, 255, 0, 0};
  TagWriter shortData;
  shortData.u16(1).u8(5).u16(2).u16(2).bytes(test::deflate(onePixel));
  QImage img = decodeLossless(shortData.data().data(), shortData.data().size(), true);
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.pixel(0, 0), 0xffff0000u);
  EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0);
}

}  // namespace
}  // namespace vantorel::player::render
