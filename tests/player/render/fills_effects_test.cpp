// Gradient ramps, line widths under scaling and filter geometry, checked
// pixel by pixel on small made-up movies against the formulas they follow.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "player/engine.h"
#include "player/render/picture_checks.h"
#include "player/render/renderer.h"
#include "player/render/tag_writer.h"
#include "player/script_text.h"
#include "swfasm/assembler.h"

namespace vantorel::player::render {
namespace {

using test::near;
using test::tagLine;
using test::TagWriter;

class FillsEffectsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "player_render_fills_effects_test";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
  }

  QImage draw(const std::string& source, const RenderOptions& options = RenderOptions{}) {
    Engine engine;
    engine.loadBytes(swfasm::assemble(source));
    engine.advanceFrame();
    Renderer renderer;
    return test::drawStage(engine, renderer, options);
  }
};

struct Record {
  int ratio;
  uint32_t rgb;
};

// DefineShape4 (code 83): a W by H pixel rectangle filled with one gradient
// (type 0x10 linear, 0x13 focal) whose square is `side` pixels wide and
// centred at (cx, cy) pixels.
std::string gradientShape(int type, int w, int h, int side, int cx, int cy, int spread,
                          int interpolation, const std::vector<Record>& records, double focal = 0) {
  TagWriter t;
  t.u16(1).rect(0, w * 20, 0, h * 20).rect(0, w * 20, 0, h * 20).u8(0);
  t.u8(1).u8(unsigned(type)).matrix(side * 20 / 32768.0, side * 20 / 32768.0, cx * 20, cy * 20);
  t.ub(unsigned(spread), 2).ub(unsigned(interpolation), 2).ub(unsigned(records.size()), 4);
  for (const Record& r : records) t.u8(unsigned(r.ratio)).rgba((r.rgb << 8) | 0xff);
  if (type == 0x13) t.u16(unsigned(int(focal * 256)) & 0xffff);
  t.u8(0).ub(4, 4).ub(0, 4);
  t.change(0, 0, 0, 1).line(w * 20, 0).line(0, h * 20).line(-w * 20, 0).line(0, -h * 20).endShape();
  return tagLine(83, t);
}

TEST_F(FillsEffectsTest, GradientRecordsAreWalkedInTheMovieOrder) {
  // A 256 pixel wide ramp: pixel x shows ratio x (within half a step).
  struct Case {
    const char* what;
    int interpolation;
    std::vector<Record> records;
    std::vector<std::pair<int, uint32_t>> want;  // x, colour
  } cases[] = {
      {"in order", 0, {{0, 0xff0000}, {255, 0x0000ff}}, {{0, 0xff0000}, {128, 0x7f0080}}},
      {"repeated ratio: a hard edge",
       0,
       {{0, 0xff0000}, {128, 0xff0000}, {128, 0x0000ff}, {255, 0x0000ff}},
       {{124, 0xff0000}, {132, 0x0000ff}}},
      {"a passed ratio starts its colour where the ramp is",
       0,
       {{0, 0xff0000}, {128, 0x00ff00}, {50, 0x00ffff}, {255, 0x0000ff}},
       {{64, 0x808000}, {129, 0x00fdff}, {192, 0x0080ff}}},
      {"a last record behind the ramp never shows",
       0,
       {{0, 0xff0000}, {128, 0x00ff00}, {255, 0x0000ff}, {128, 0x00ffff}},
       {{192, 0x00807f}, {254, 0x0001fe}}},
      {"linear RGB mixes in linear light",
       1,
       {{0, 0x000000}, {255, 0xffffff}},
       {{128, 0xbcbcbc}, {64, 0x8a8a8a}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QImage img = draw("size 256 10\nbackground #000000\n" +
                      gradientShape(0x10, 256, 10, 256, 128, 5, 0, c.interpolation, c.records) +
                      "place 1 1\n");
    for (auto [x, colour] : c.want) EXPECT_TRUE(near(img, x, 5, colour, 4));
  }
}

TEST_F(FillsEffectsTest, SpreadModesBeyondTheGradientSquare) {
  // The square covers pixels 64 to 191; pixel 210 lies 0.15 of a square
  // beyond its right edge.
  struct Case {
    int spread;
    uint32_t want;
  } cases[] = {{0, 0x0000ff}, {1, 0x2600d9}, {2, 0xd90026}, {3, 0x0000ff}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spread);
    QImage img = draw(
        "size 256 10\nbackground #000000\n" +
        gradientShape(0x10, 256, 10, 128, 128, 5, c.spread, 0, {{0, 0xff0000}, {255, 0x0000ff}}) +
        "place 1 1\n");
    EXPECT_TRUE(near(img, 210, 5, c.want, 6));
    EXPECT_TRUE(near(img, 128, 5, 0x7f0080, 4));
  }
}

TEST_F(FillsEffectsTest, FocalGradientsStartAtTheFocalPoint) {
  // Focal point half way to the right edge: ratio 0 there; the centre lies
  // a third of the way from the focal point to the edge behind it.
  QImage img = draw(
      "size 256 256\nbackground #000000\n" +
      gradientShape(0x13, 256, 256, 256, 128, 128, 0, 0, {{0, 0xff0000}, {255, 0x0000ff}}, 0.5) +
      "place 1 1\n");
  EXPECT_TRUE(near(img, 192, 128, 0xff0000, 6));
  EXPECT_TRUE(near(img, 128, 128, 0xaa0055, 8));
  EXPECT_TRUE(near(img, 2, 128, 0x0000ff, 8));
}

// DefineShape4 with one line style of 20 twips and the given scale flags:
// a 200 twip square outline.
std::string outlineSquare(bool noHScale, bool noVScale) {
  TagWriter t;
  t.u16(1).rect(-10, 210, -10, 210).rect(0, 200, 0, 200).u8(0);
  t.u8(0).u8(1).u16(20);
  t.ub(0, 2).ub(0, 2).ub(0, 1).ub(noHScale, 1).ub(noVScale, 1).ub(0, 1).ub(0, 5).ub(0, 1);
  t.ub(0, 2).rgba(0xffffffff);
  t.ub(4, 4).ub(4, 4);
  t.change(0, 0, 0, 0, 1).square(200).endShape();
  return tagLine(83, t);
}

// The coverage of `count` pixels from (x, y) along a row or a column, in
// whole pixels.
int litRun(const QImage& img, int x, int y, bool alongX, int count) {
  int sum = 0;
  for (int i = 0; i < count; ++i) sum += qRed(alongX ? img.pixel(x + i, y) : img.pixel(x, y + i));
  return int(std::lround(sum / 255.0));
}

TEST_F(FillsEffectsTest, LineWidthsFollowTheirScaleFlags) {
  // The square placed scaled 10 across and 4 down at (40, 40): 100 by 40
  // pixels. Top edge thickness is measured down column 90, left edge
  // thickness along row 60.
  struct Case {
    const char* what;
    bool noH, noV;
    int top, left;
  } cases[] = {
      {"normal: each edge by the scale across it", false, false, 4, 10},
      {"no horizontal scale: the vertical scale everywhere", true, false, 4, 4},
      {"no vertical scale: the horizontal scale everywhere", false, true, 10, 10},
      {"neither: one pixel", true, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TagWriter place;
    place.u8(0x02 | 0x04).u16(1).u16(1).matrix(10, 4, 800, 800);
    QImage img = draw("size 200 120\nbackground #000000\n" + outlineSquare(c.noH, c.noV) +
                      tagLine(26, place));
    EXPECT_EQ(litRun(img, 90, 30, false, 20), c.top);
    EXPECT_EQ(litRun(img, 30, 60, true, 20), c.left);
  }
}

std::string redSquare() {
  return "rect 1 20 20 #ff0000\n";
}

// PlaceObject3 of character 1 at (x, y) pixels with a filter list and
// optionally the visibility byte.
std::string place3(int x, int y, const TagWriter& filters, int visible = -1) {
  TagWriter t;
  t.u8(0x02 | 0x04).u8(0x01 | (visible >= 0 ? 0x20 : 0)).u16(1).u16(1);
  t.matrix(1, 1, x * 20, y * 20);
  t.bytes(filters.data());
  if (visible >= 0) t.u8(unsigned(visible));
  return tagLine(70, t);
}

TEST_F(FillsEffectsTest, BlurBoxesAreTheLargestOddWidthWithinTheBlur) {
  // One pass over a 20 pixel red square at (20, 20) on black: a box of
  // width w puts (w - 1) / 2 pixels of ramp outside each edge, the pixel
  // k outside getting (half - k + 1) / w of the red.
  struct Case {
    double blur;
    int outside19, outside18, outside17;
  } cases[] = {
      {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 85, 0, 0}, {4, 85, 0, 0}, {5, 102, 51, 0}, {6.5, 102, 51, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blur);
    TagWriter blur;
    blur.u8(1).u8(1).u32(uint32_t(c.blur * 65536)).u32(uint32_t(c.blur * 65536)).u8(1 << 3);
    QImage img = draw("size 60 60\nbackground #000000\n" + redSquare() + place3(20, 20, blur));
    EXPECT_NEAR(qRed(img.pixel(19, 30)), c.outside19, 2);
    EXPECT_NEAR(qRed(img.pixel(18, 30)), c.outside18, 2);
    EXPECT_NEAR(qRed(img.pixel(17, 30)), c.outside17, 2);
  }
}

TEST_F(FillsEffectsTest, ShadowsOfPartsBeyondTheScreenShow) {
  // The square reaches 10 pixels above the top; a shadow 15 pixels straight
  // down, unblurred, covers rows 5 to 24, rows 5 to 9 from the part above.
  TagWriter shadow;
  shadow.u8(1).u8(0).rgba(0x0000ffff).u32(0).u32(0);
  shadow.u32(uint32_t(int32_t(1.5707963 * 65536))).u32(15 << 16);
  shadow.u16(256).u8(0x20 | 1);
  QImage img = draw("size 60 60\nbackground #000000\n" + redSquare() + place3(20, -10, shadow));
  EXPECT_TRUE(near(img, 30, 5, 0xff0000, 0));   // the square itself
  EXPECT_TRUE(near(img, 30, 12, 0x0000ff, 0));  // its shadow below it
  EXPECT_TRUE(near(img, 30, 24, 0x0000ff, 0));
  EXPECT_TRUE(near(img, 30, 26, 0x000000, 0));
}

TEST_F(FillsEffectsTest, PlacementVisibilityHidesTheObject) {
  TagWriter none;
  none.u8(0);
  for (int visible : {0, 1}) {
    SCOPED_TRACE(visible);
    QImage img =
        draw("size 60 60\nbackground #000000\n" + redSquare() + place3(20, 20, none, visible));
    EXPECT_TRUE(near(img, 30, 30, visible ? 0xff0000 : 0x000000, 0));
  }
}

// A script draws a 20 pixel red square into a new clip at (20, 20) and
// gives it `filters`.
// With a second colour, its right half is drawn in that colour.
std::string scriptFiltered(const std::string& filters, const std::string& right = "") {
  std::string half = right.empty()
                         ? ""
                         : "sq.beginFill(" + right +
                               ")\nsq.moveTo(10, 0)\nsq.lineTo(20, 0)\nsq.lineTo(20, 20)\n"
                               "sq.lineTo(10, 20)\nsq.lineTo(10, 0)\nsq.endFill()\n";
  return "size 60 60\nbackground #000000\nversion 8\nframe\ndoaction\n" +
         vantorel::test::ScriptText::compile(
             "_root.createEmptyMovieClip('sq', 1)\n"
             "sq.beginFill(0xff0000)\nsq.moveTo(0, 0)\nsq.lineTo(20, 0)\n"
             "sq.lineTo(20, 20)\nsq.lineTo(0, 20)\nsq.lineTo(0, 0)\n"
             "sq.endFill()\n" +
             half + "sq._x = 20\nsq._y = 20\nsq.filters = [" + filters + "]\n") +
         "end\n";
}

uint32_t fixed16(double v) {
  return uint32_t(int32_t(std::lround(v * 65536)));
}

TEST_F(FillsEffectsTest, ScriptFiltersDrawLikePlacedOnes) {
  // Each filter set by a script draws what the same filter placed by
  // PlaceObject3 on the same square draws, and changes the picture.
  struct Case {
    const char* script;
    std::function<void(TagWriter&)> record;
  } cases[] = {
      {"new flash.filters.BlurFilter(6, 6, 2)",
       [](TagWriter& t) { t.u8(1).u32(fixed16(6)).u32(fixed16(6)).u8(2 << 3); }},
      {"new flash.filters.GlowFilter(0x0000ff, 1, 8, 8, 2, 1)",
       [](TagWriter& t) {
         t.u8(2).rgba(0x0000ffff).u32(fixed16(8)).u32(fixed16(8)).u16(512).u8(0x20 | 1);
       }},
      {"new flash.filters.DropShadowFilter(6, 90, 0x00ff00, 1, 4, 4, 1, 2)",
       [](TagWriter& t) {
         t.u8(0).rgba(0x00ff00ff).u32(fixed16(4)).u32(fixed16(4));
         t.u32(fixed16(M_PI / 2)).u32(fixed16(6)).u16(256).u8(0x20 | 2);
       }},
      {"new flash.filters.BevelFilter(3, 45, 0xffffff, 1, 0, 1, 4, 4, 1, 1, 'inner')",
       [](TagWriter& t) {
         t.u8(3).rgba(0x000000ff).rgba(0xffffffff).u32(fixed16(4)).u32(fixed16(4));
         t.u32(fixed16(M_PI / 4)).u32(fixed16(3)).u16(256).u8(0x80 | 0x20 | 1);
       }},
      {"new flash.filters.ColorMatrixFilter([0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, "
       "0, 0, 0, 1, 0])",
       [](TagWriter& t) {
         const float m[20] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0};
         t.u8(6);
         for (float f : m) {
           uint32_t bits;
           std::memcpy(&bits, &f, sizeof bits);
           t.u32(bits);
         }
       }},
  };
  QImage plain = draw(scriptFiltered(""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    TagWriter filters;
    filters.u8(1);
    c.record(filters);
    QImage placed =
        draw("size 60 60\nbackground #000000\n" + redSquare() + place3(20, 20, filters));
    QImage scripted = draw(scriptFiltered(c.script));
    int differing = 0, changed = 0;
    for (int y = 0; y < 60; ++y) {
      for (int x = 0; x < 60; ++x) {
        QRgb a = placed.pixel(x, y), b = scripted.pixel(x, y), p = plain.pixel(x, y);
        if (std::abs(qRed(a) - qRed(b)) > 3 || std::abs(qGreen(a) - qGreen(b)) > 3 ||
            std::abs(qBlue(a) - qBlue(b)) > 3)
          ++differing;
        if (b != p) ++changed;
      }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(changed, 40);
  }
}

TEST_F(FillsEffectsTest, ScriptGlowSpreadsBeyondTheShape) {
  // A blue glow of blur 9 (one pass: a box of 9) reaches 4 pixels beyond
  // the square's edge, fading; the square's colour stays inside.
  QImage img = draw(scriptFiltered("new flash.filters.GlowFilter(0x0000ff, 1, 9, 9, 1, 1)"));
  EXPECT_TRUE(near(img, 30, 30, 0xff0000, 0));
  EXPECT_GT(qBlue(img.pixel(17, 30)), qBlue(img.pixel(16, 30)));
  EXPECT_GT(qBlue(img.pixel(16, 30)), 0);
  EXPECT_TRUE(near(img, 14, 30, 0x000000, 0));
}

TEST_F(FillsEffectsTest, DisplacementMapsMovePixelsByTheirChannel) {
  // A map of red 0x60 over the whole square, read for x at a scale of 40:
  // every pixel is taken from (0x60 - 128) * 40 / 256 = 5 pixels to its
  // left, so the red half reaches 5 pixels into the blue one.
  QImage img = draw(scriptFiltered(
      "new flash.filters.DisplacementMapFilter(new flash.display.BitmapData(20, 20, false, "
      "0x608080), new flash.geom.Point(0, 0), 1, 1, 40, 0, 'ignore')",
      "0x0000ff"));
  EXPECT_TRUE(near(img, 32, 30, 0xff0000, 0));
  EXPECT_TRUE(near(img, 34, 30, 0xff0000, 0));
  EXPECT_TRUE(near(img, 36, 30, 0x0000ff, 0));
  QImage plain = draw(scriptFiltered("", "0x0000ff"));
  EXPECT_TRUE(near(plain, 32, 30, 0x0000ff, 0));
}

TEST_F(FillsEffectsTest, ScriptFilterValuesBeyondAnyPictureAreHeld) {
  // A shadow thrown further than a filter record reaches lands off the
  // picture; a colour matrix of huge weights saturates every channel; an
  // infinite displacement of channels at 128 moves nothing.
  QImage far = draw(scriptFiltered("new flash.filters.DropShadowFilter(1e300, 0, 0x00ff00)"));
  EXPECT_TRUE(near(far, 30, 30, 0xff0000, 0));
  EXPECT_TRUE(near(far, 45, 30, 0x000000, 0));
  QImage bright = draw(scriptFiltered(
      "new flash.filters.ColorMatrixFilter([1e300, 1e300, 1e300, 0, 0, 1e300, 1e300, 1e300, 0, 0, "
      "1e300, 1e300, 1e300, 0, 0, 0, 0, 0, 1, 0])"));
  EXPECT_TRUE(near(bright, 30, 30, 0xffffff, 0));
  QImage still = draw(scriptFiltered(
      "new flash.filters.DisplacementMapFilter(new flash.display.BitmapData(20, 20, false, "
      "0x808080), new flash.geom.Point(0, 0), 1, 2, 1 / 0, -1 / 0, 'ignore')",
      "0x0000ff"));
  EXPECT_TRUE(near(still, 28, 30, 0xff0000, 0));
  EXPECT_TRUE(near(still, 32, 30, 0x0000ff, 0));
}

// The first and last red pixel along row y (or column x), -1 when none.
std::pair<int, int> redSpan(const QImage& img, int at, bool alongX) {
  int first = -1, last = -1;
  int n = alongX ? img.width() : img.height();
  for (int i = 0; i < n; ++i) {
    if (qRed(alongX ? img.pixel(i, at) : img.pixel(at, i)) < 128) continue;
    if (first < 0) first = i;
    last = i;
  }
  return {first, last};
}

TEST_F(FillsEffectsTest, AliasedFillsCoverThePixelsWhoseCentresAreInside) {
  // A 20 pixel red square placed at (t, t) twips, scaled by `scale`. Left
  // and top edges through a pixel centre take that pixel, right and bottom
  // ones do not; an edge a hair before a centre leaves it out, one just
  // after takes it. Kept as a bitmap, the square lands on the nearest whole
  // pixel first.
  struct Case {
    const char* what;
    int t;
    double scale;
    bool cached;
    int first, last;
  } cases[] = {
      {"whole pixels", 240, 1, false, 12, 31},
      {"edges through centres", 250, 1, false, 12, 31},
      {"edges a twip before centres", 249, 1, false, 12, 31},
      {"edges a twip after centres", 251, 1, false, 13, 32},
      {"far edge a hair before a centre", 250, 0.99985, false, 12, 31},
      {"far edge a hair after a centre", 250, 1.00015, false, 12, 32},
      {"kept as a bitmap: moved to the nearest pixel", 250, 1, true, 13, 32},
      {"kept as a bitmap, just under half a pixel", 249, 1, true, 12, 31},
  };
  RenderOptions aliased;
  aliased.antialias = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TagWriter place;
    if (c.cached) {
      place.u8(0x02 | 0x04).u8(0x04).u16(1).u16(1).matrix(c.scale, c.scale, c.t, c.t).u8(1);
    } else {
      place.u8(0x02 | 0x04).u16(1).u16(1).matrix(c.scale, c.scale, c.t, c.t);
    }
    QImage img =
        draw("size 50 50\nbackground #000000\n" + redSquare() + tagLine(c.cached ? 70 : 26, place),
             aliased);
    EXPECT_EQ(redSpan(img, 20, true), std::make_pair(c.first, c.last));
    EXPECT_EQ(redSpan(img, 20, false), std::make_pair(c.first, c.last));
  }
}

TEST_F(FillsEffectsTest, BitmapsOfCachedAndFilteredObjectsStartOnWholePixels) {
  // A 20 pixel red square whose bounds start `offset` twips from its
  // origin, placed at (t, t) twips. An object kept as a bitmap (asked for,
  // or implied by a filter, here one that changes no colour) is drawn into
  // a bitmap of its bounds whose corner lands on the nearest whole pixel;
  // where its origin lies does not matter.
  enum Kind { kPlain, kCached, kFiltered };
  struct Case {
    const char* what;
    Kind kind;
    int offset, t;
    int first, last;
  } cases[] = {
      {"plain: corner at 19.5, through the centres", kPlain, -10, 400, 19, 38},
      {"cached: corner at 19.5 moves to 20", kCached, -10, 400, 20, 39},
      {"filtered: corner at 19.5 moves to 20", kFiltered, -10, 400, 20, 39},
      {"cached: corner at 20.15 moves to 20, origin at 20.5", kCached, -7, 410, 20, 39},
      {"filtered: corner at 20.15 moves to 20, origin at 20.5", kFiltered, -7, 410, 20, 39},
      {"plain: corner at 20.5, through the centres", kPlain, -7, 417, 20, 39},
      {"filtered: corner at 20.5 moves to 21", kFiltered, -7, 417, 21, 40},
  };
  RenderOptions aliased;
  aliased.antialias = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TagWriter shape;
    shape.bytes(test::squareShape(1, c.offset, c.offset, 400, 0xff0000));
    TagWriter place;
    uint8_t flags2 = c.kind == kCached ? 0x04 : c.kind == kFiltered ? 0x01 : 0;
    place.u8(0x02 | 0x04).u8(flags2).u16(1).u16(1).matrix(1, 1, c.t, c.t);
    if (c.kind == kFiltered) {
      place.u8(1).u8(6);  // one colour matrix: the identity
      for (int i = 0; i < 20; ++i) {
        float f = i % 6 == 0 ? 1.0f : 0.0f;
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        place.u32(bits);
      }
    }
    if (c.kind == kCached) place.u8(1);
    QImage img =
        draw("size 60 60\nbackground #000000\n" + tagLine(2, shape) + tagLine(70, place), aliased);
    EXPECT_EQ(redSpan(img, 30, true), std::make_pair(c.first, c.last));
    EXPECT_EQ(redSpan(img, 30, false), std::make_pair(c.first, c.last));
  }
}

// DefineShape with one red line one pixel wide from (x0, y0) to (x1, y1)
// twips.
std::string redLine(int x0, int y0, int x1, int y1) {
  TagWriter t;
  t.u16(1).rect(0, 1000, 0, 1000).u8(0).u8(1).u16(20).rgb(0xff0000);
  t.ub(4, 4).ub(4, 4);
  t.change(x0, y0, 0, 0, 1).line(x1 - x0, y1 - y0).endShape();
  return tagLine(2, t);
}

TEST_F(FillsEffectsTest, AliasedHairlinesRunThroughTheCentresOfTheirAnchorPixels) {
  // The line's ends move to the centres of the pixels they lie in; the lit
  // pixel is looked for along row (or column) 20.
  struct Case {
    const char* what;
    int x0, y0, x1, y1;
    bool alongRow;
    int lit;
  } cases[] = {
      {"diagonal, ends off centre: the pixel diagonal", 118, 104, 718, 704, true, 20},
      {"vertical on a pixel boundary: the pixel right of it", 200, 100, 200, 700, true, 10},
      {"horizontal inside a pixel row", 100, 206, 700, 206, false, 10},
  };
  RenderOptions aliased;
  aliased.antialias = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TagWriter place;
    place.u8(0x02 | 0x04).u16(1).u16(1).matrix(1, 1, 0, 0);
    QImage img = draw("size 50 50\nbackground #000000\n" + redLine(c.x0, c.y0, c.x1, c.y1) +
                          tagLine(26, place),
                      aliased);
    auto span = redSpan(img, 20, c.alongRow);
    EXPECT_EQ(span, std::make_pair(c.lit, c.lit));
  }
}

}  // namespace
}  // namespace vantorel::player::render
