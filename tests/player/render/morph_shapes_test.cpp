// Morph shapes drawn at a ratio: their styles are mixed between the start
// and the end, then drawn by the same rules as an ordinary shape's; checked
// pixel by pixel on small made-up movies.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "player/engine.h"
#include "player/render/library.h"
#include "player/render/picture_checks.h"
#include "player/render/renderer.h"
#include "player/render/tag_writer.h"
#include "swfasm/assembler.h"

namespace vantorel::player::render {
namespace {

using test::near;
using test::tagLine;
using test::TagWriter;

class MorphShapesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "player_render_morph_shapes_test";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
  }

  QImage draw(const std::string& source) {
    Engine engine;
    engine.loadBytes(swfasm::assemble(source));
    engine.advanceFrame();
    Renderer renderer;
    return test::drawStage(engine, renderer);
  }
};

// A move-only style change, as the end shape's records have.
void moveTo(TagWriter& t, int x, int y) {
  t.ub(0, 1).ub(0x01, 5).ub(17, 5).sb(x, 17).sb(y, 17);
}

// The body of DefineMorphShape (or DefineMorphShape2 with `version2`): a
// rectangle from (0, 0) to (w0, h) twips at the start and (w1, h) at the
// end, its inside filled with style 1 and its outline drawn with line style
// `line` (0 for none). `styles` holds both style arrays, counts included.
std::vector<uint8_t> morphRect(bool version2, int w0, int w1, int h, const TagWriter& styles,
                               int line = 0) {
  TagWriter middle;
  middle.bytes(styles.data());
  middle.ub(4, 4).ub(4, 4);
  middle.change(0, 0, 0, 1, line).line(w0, 0).line(0, h).line(-w0, 0).line(0, -h).endShape();
  TagWriter t;
  t.u16(1).rect(0, w0, 0, h).rect(0, w1, 0, h);
  if (version2) t.rect(0, w0, 0, h).rect(0, w1, 0, h).u8(0x01);
  t.u32(uint32_t(middle.data().size())).bytes(middle.data());
  t.ub(0, 4).ub(0, 4);
  moveTo(t, 0, 0);
  t.line(w1, 0).line(0, h).line(-w1, 0).line(0, -h).endShape();
  return t.data();
}

// PlaceObject2 of character 1 at depth 1 with a morph ratio.
std::string placeAtRatio(int ratio) {
  TagWriter p;
  p.u8(0x10 | 0x02).u16(1).u16(1).u16(unsigned(ratio));
  return tagLine(26, p);
}

struct MorphRecord {
  int ratio0;
  uint32_t rgb0;
  int ratio1;
  uint32_t rgb1;
};

// One morph gradient fill (type 0x10 linear, 0x13 focal) whose square is
// `side` pixels wide centred at (cx, cy) pixels at both ends; `first` is the
// byte before the records, the record count in its low bits.
TagWriter gradientStyles(int type, int side, int cx, int cy, int first,
                         const std::vector<MorphRecord>& records, double focal0 = 0,
                         double focal1 = 0) {
  TagWriter t;
  double scale = side * 20 / 32768.0;
  t.u8(1).u8(unsigned(type));
  t.matrix(scale, scale, cx * 20, cy * 20).matrix(scale, scale, cx * 20, cy * 20);
  t.u8(unsigned(first));
  for (const MorphRecord& r : records) {
    t.u8(unsigned(r.ratio0)).rgba((r.rgb0 << 8) | 0xff);
    t.u8(unsigned(r.ratio1)).rgba((r.rgb1 << 8) | 0xff);
  }
  if (type == 0x13) {
    t.u16(unsigned(int(focal0 * 256)) & 0xffff).u16(unsigned(int(focal1 * 256)) & 0xffff);
  }
  t.u8(0);  // no line styles
  return t;
}

TEST_F(MorphShapesTest, GradientRecordsMixThenWalkInTheMovieOrder) {
  // A 256 pixel wide ramp at both ends: pixel x shows ratio x. Each case's
  // records, mixed half way, are those of an ordinary shape's gradient,
  // and draw as that gradient does.
  struct Case {
    const char* what;
    std::vector<MorphRecord> records;
    std::vector<std::pair<int, uint32_t>> want;  // x, colour
  } cases[] = {
      {"in order",
       {{0, 0xff0000, 0, 0xff0000}, {255, 0x0000ff, 255, 0x0000ff}},
       {{0, 0xff0000}, {128, 0x7f0080}}},
      {"colours mix",
       {{0, 0xff0000, 0, 0x0000ff}, {255, 0xff0000, 255, 0x0000ff}},
       {{10, 0x800080}, {250, 0x800080}}},
      {"ratios mix into a repeated ratio: a hard edge",
       {{0, 0xff0000, 0, 0xff0000},
        {100, 0xff0000, 156, 0xff0000},
        {100, 0x0000ff, 156, 0x0000ff},
        {255, 0x0000ff, 255, 0x0000ff}},
       {{124, 0xff0000}, {132, 0x0000ff}}},
      {"a ratio mixed behind the ramp starts its colour where the ramp is",
       {{0, 0xff0000, 0, 0xff0000},
        {100, 0x00ff00, 156, 0x00ff00},
        {30, 0x00ffff, 70, 0x00ffff},
        {255, 0x0000ff, 255, 0x0000ff}},
       {{64, 0x808000}, {129, 0x00fdff}, {192, 0x0080ff}}},
      {"a last record behind the ramp never shows",
       {{0, 0xff0000, 0, 0xff0000},
        {100, 0x00ff00, 156, 0x00ff00},
        {255, 0x0000ff, 255, 0x0000ff},
        {100, 0x00ffff, 156, 0x00ffff}},
       {{192, 0x00807f}, {254, 0x0001fe}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool version2 : {false, true}) {
      SCOPED_TRACE(version2 ? "DefineMorphShape2" : "DefineMorphShape");
      TagWriter styles = gradientStyles(0x10, 256, 128, 5, int(c.records.size()), c.records);
      TagWriter w;
      w.bytes(morphRect(version2, 256 * 20, 256 * 20, 200, styles));
      QImage img = draw("size 256 10\nbackground #000000\n" + tagLine(version2 ? 84 : 46, w) +
                        placeAtRatio(32768));
      for (auto [x, colour] : c.want) EXPECT_TRUE(near(img, x, 5, colour, 4));
    }
  }
}

TEST_F(MorphShapesTest, MorphGradientsPadAndMixInSrgbWhateverTheHighBitsSay) {
  // The square covers pixels 64 to 191. The byte before the records counts
  // them in its low four bits; the high bits carry no spread or
  // interpolation mode, so beyond the square the end colours pad, and the
  // middle is the plain sRGB mix.
  for (int high : {0x00, 0x40, 0x80, 0x10, 0xd0}) {
    SCOPED_TRACE(high);
    TagWriter styles = gradientStyles(0x10, 128, 128, 5, high | 2,
                                      {{0, 0xff0000, 0, 0xff0000}, {255, 0x0000ff, 255, 0x0000ff}});
    TagWriter w;
    w.bytes(morphRect(true, 256 * 20, 256 * 20, 200, styles));
    QImage img = draw("size 256 10\nbackground #000000\n" + tagLine(84, w) + placeAtRatio(0));
    EXPECT_TRUE(near(img, 20, 5, 0xff0000, 4));
    EXPECT_TRUE(near(img, 210, 5, 0x0000ff, 4));
    EXPECT_TRUE(near(img, 128, 5, 0x7f0080, 4));
  }
}

TEST_F(MorphShapesTest, FocalPointsMixBetweenTheStartAndTheEnd) {
  // Focal point half way to the right edge once mixed: ratio 0 there; the
  // centre lies a third of the way from the focal point to the edge behind
  // it. The line style array after the fill is read where it lies, so the
  // outline (style 1, green) is drawn too.
  struct Case {
    const char* what;
    double focal0, focal1;
    int ratio;
  } cases[] = {
      {"the start's focal point at ratio 0", 0.5, -0.75, 0},
      {"the end's at the last ratio", -0.75, 0.5, 65535},
      {"their mix between", 0, 1, 32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TagWriter styles = gradientStyles(0x13, 256, 128, 128, 2,
                                      {{0, 0xff0000, 0, 0xff0000}, {255, 0x0000ff, 255, 0x0000ff}},
                                      c.focal0, c.focal1);
    // gradientStyles ends with an empty line style array: replace it with
    // one green line 3 pixels wide.
    std::vector<uint8_t> bytes = styles.data();
    bytes.pop_back();
    TagWriter withLine;
    withLine.bytes(bytes).u8(1).u16(60).u16(60).rgba(0x00ff00ff).rgba(0x00ff00ff);
    TagWriter w;
    w.bytes(morphRect(false, 256 * 20, 256 * 20, 256 * 20, withLine, 1));
    QImage img =
        draw("size 260 260\nbackground #000000\n" + tagLine(46, w) + placeAtRatio(c.ratio));
    EXPECT_TRUE(near(img, 192, 128, 0xff0000, 6));
    EXPECT_TRUE(near(img, 128, 128, 0xaa0055, 8));
    EXPECT_TRUE(near(img, 3, 128, 0x0000ff, 8));
    EXPECT_TRUE(near(img, 128, 0, 0x00ff00, 8));
  }
}

// The coverage of `count` pixels down column x from row y, in whole pixels.
int litRun(const QImage& img, int x, int y, int count) {
  int sum = 0;
  for (int i = 0; i < count; ++i) sum += qGreen(img.pixel(x, y + i));
  return int(std::lround(sum / 255.0));
}

TEST_F(MorphShapesTest, LinesMixTheirWidthsAndKeepTheirFlags) {
  // A 100 pixel square outline placed scaled 4 down; the top edge's
  // thickness is measured down column 50.
  struct Case {
    const char* what;
    bool version2;
    bool noVScale;
    int ratio;
    int thickness;
  } cases[] = {
      {"start width", false, false, 0, 4},
      {"end width", false, false, 65535, 12},
      {"half way", false, false, 32768, 8},
      {"second version, scaled", true, false, 65535, 12},
      {"second version, no vertical scale: the horizontal scale", true, true, 65535, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TagWriter styles;
    styles.u8(0).u8(1).u16(20).u16(60);
    if (c.version2) {
      styles.ub(0, 2).ub(0, 2).ub(0, 1).ub(0, 1).ub(c.noVScale, 1).ub(0, 1).ub(0, 5).ub(0, 1);
      styles.ub(0, 2);
    }
    styles.rgba(0x00ff00ff).rgba(0x00ff00ff);
    TagWriter w;
    w.bytes(morphRect(c.version2, 2000, 2000, 2000, styles, 1));
    TagWriter place;
    place.u8(0x10 | 0x04 | 0x02).u16(1).u16(1).matrix(1, 4, 400, 800).u16(unsigned(c.ratio));
    QImage img = draw("size 140 500\nbackground #000000\n" + tagLine(c.version2 ? 84 : 46, w) +
                      tagLine(26, place));
    EXPECT_EQ(litRun(img, 50, 20, 40), c.thickness);
  }
}

TEST_F(MorphShapesTest, EdgesMoveToTheirMixedPlace) {
  // 100 pixels wide at the start, 200 at the end.
  struct Case {
    int ratio;
    int lastLit;
  } cases[] = {{0, 99}, {65535, 199}, {32768, 149}};
  TagWriter styles;
  styles.u8(1).u8(0x00).rgba(0xffffffff).rgba(0xffffffff).u8(0);
  TagWriter w;
  w.bytes(morphRect(false, 2000, 4000, 200, styles));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    QImage img = draw("size 220 10\nbackground #000000\n" + tagLine(46, w) + placeAtRatio(c.ratio));
    EXPECT_TRUE(near(img, c.lastLit, 5, 0xffffff, 8));
    EXPECT_TRUE(near(img, c.lastLit + 1, 5, 0x000000, 8));
  }
}

TEST(MorphParsing, DamagedAndMismatchedBodiesGiveWhatWasReadAndNoMore) {
  // A solid fill, a focal gradient with high bits set, then one line of 20
  // twips at the start and 40 at the end.
  TagWriter second;
  second.u8(2).u8(0x00).rgba(0xff0000ff).rgba(0x0000ffff);
  second.u8(0x13).matrix(1, 1, 0, 0).matrix(1, 1, 0, 0).u8(0xf2);
  for (int i = 0; i < 2; ++i) second.u8(0).rgba(0xff).u8(255).rgba(0xff);
  second.u16(0x7fff).u16(0x8000);
  // Line style 2: mitre joins (with their limit) and a solid line fill.
  second.u8(1).u16(20).u16(40).ub(0, 2).ub(2, 2).ub(1, 1).ub(0, 1).ub(0, 1).ub(0, 1).ub(0, 5);
  second.ub(0, 1).ub(0, 2).u16(0xffff).u8(0x00).rgba(0xff).rgba(0xff);
  // The first version: a linear gradient, then a plain line.
  TagWriter first;
  first.u8(2).u8(0x00).rgba(0xff0000ff).rgba(0x0000ffff);
  first.u8(0x10).matrix(1, 1, 0, 0).matrix(1, 1, 0, 0).u8(1).u8(0).rgba(0xff).u8(0).rgba(0xff);
  first.u8(1).u16(20).u16(40).rgba(0xff).rgba(0xff);
  for (bool version2 : {false, true}) {
    SCOPED_TRACE(version2);
    std::vector<uint8_t> body = morphRect(version2, 2000, 4000, 2000, version2 ? second : first, 1);
    Shape whole = parseMorphShape(body.data(), body.size(), version2, 0.5);
    ASSERT_EQ(whole.parts.size(), 2u);  // the fill, then the line
    EXPECT_TRUE(whole.parts[1].isLine);
    EXPECT_DOUBLE_EQ(whole.parts[1].line.width, 30);
    EXPECT_EQ(whole.parts[0].path.boundingRect(), QRectF(0, 0, 3000, 2000));
    for (size_t n = 0; n < body.size(); ++n) {
      Shape part = parseMorphShape(body.data(), n, version2, 0.5);
      EXPECT_LE(part.parts.size(), whole.parts.size());
    }
  }
  // End edges fewer than the start's: the edges without a partner stay
  // where the start puts them.
  TagWriter fill;
  fill.u8(1).u8(0x00).rgba(0xffffffff).rgba(0xffffffff).u8(0);
  TagWriter middle;
  middle.bytes(fill.data()).ub(4, 4).ub(0, 4);
  middle.change(0, 0, 0, 1).square(2000).endShape();
  TagWriter t;
  t.u16(1).rect(0, 2000, 0, 2000).rect(0, 4000, 0, 2000);
  t.u32(uint32_t(middle.data().size())).bytes(middle.data()).ub(0, 4).ub(0, 4);
  moveTo(t, 0, 0);
  t.line(4000, 0).endShape();
  Shape s = parseMorphShape(t.data().data(), t.data().size(), false, 1);
  ASSERT_EQ(s.parts.size(), 1u);
  EXPECT_EQ(s.parts[0].path.boundingRect(), QRectF(0, 0, 4000, 2000));
  // An offset to the end edges past the body, and bodies of junk.
  std::vector<uint8_t> cut = t.data();
  cut[23] = 0x7f;  // the offset's high byte
  parseMorphShape(cut.data(), cut.size(), false, 0.5);
  std::vector<uint8_t> junk(64, 0xff);
  for (double at : {0.0, 0.5, 1.0, 1e300, -1e300}) {
    parseMorphShape(junk.data(), junk.size(), false, at);
    parseMorphShape(junk.data(), junk.size(), true, at);
  }
}

}  // namespace
}  // namespace vantorel::player::render
