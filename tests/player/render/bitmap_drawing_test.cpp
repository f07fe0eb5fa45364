// The drawing API, attached bitmaps, BitmapData.loadBitmap and draw, read
// back pixel by pixel on small made-up movies; and every bitmap format of
// the SWF format decoded from tags built here, against the pixels its
// definitions give.

#include <gtest/gtest.h>
#include <zlib.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <cstdlib>
#include <string>
#include <vector>

#include "player/bitmap/decode.h"
#include "player/engine.h"
#include "player/render/bitmaps.h"
#include "player/render/renderer.h"
#include "player/render/tag_writer.h"
#include "player/script_text.h"
#include "swfasm/assembler.h"

namespace vantorel::player::render {
namespace {

using test::TagWriter;

std::vector<uint8_t> deflated(const std::vector<uint8_t>& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> out(size);
  compress(out.data(), &size, raw.data(), uLong(raw.size()));
  out.resize(size);
  return out;
}

std::string tagLine(int code, const std::vector<uint8_t>& body) {
  TagWriter w;
  w.bytes(body);
  return "tag " + std::to_string(code) + " " + w.hex() + "\n";
}

// ExportAssets of one character.
std::string exportLine(uint16_t id, const std::string& name) {
  TagWriter w;
  w.u16(1).u16(id).str(name);
  return tagLine(56, w.data());
}

class BitmapDrawingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "player_render_bitmap_drawing_test";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
  }

  // Plays one frame of a version 8 movie whose first frame holds `tags`
  // and then `script`; gives the frame as drawn and what it traced.
  QImage play(const std::string& script, const std::string& tags = "", int w = 240, int h = 120) {
    Engine engine;
    installBitmapSupport(engine.stage());
    traced.clear();
    engine.setTraceHandler([this](const std::string& t) { traced += t + "\n"; });
    engine.loadBytes(swfasm::assemble("version 8\nsize " + std::to_string(w) + " " +
                                      std::to_string(h) + "\nbackground #000000\n" + tags +
                                      "doaction\n" + vantorel::test::ScriptText::compile(script) +
                                      "end\n"));
    engine.advanceFrame();
    QImage image(engine.frameWidth(), engine.frameHeight(), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromRgb(QRgb(0xff000000u | engine.backgroundColour())));
    QPainter painter(&image);
    Renderer renderer;
    renderer.render(painter, engine.stage(), image.rect(), RenderOptions{});
    painter.end();
    return image;
  }

  std::string traced;
};

struct PixelCase {
  const char* what;
  int x, y;
  uint32_t rgb;
  int tolerance;
};

void expectPixels(const QImage& img, const std::vector<PixelCase>& cases) {
  for (const PixelCase& c : cases) {
    QRgb got = img.pixel(c.x, c.y);
    int d = std::max({std::abs(qRed(got) - int(c.rgb >> 16)),
                      std::abs(qGreen(got) - int((c.rgb >> 8) & 0xff)),
                      std::abs(qBlue(got) - int(c.rgb & 0xff))});
    EXPECT_LE(d, c.tolerance) << c.what << " at (" << c.x << "," << c.y << "): got #" << std::hex
                              << (got & 0xffffff) << ", want #" << c.rgb;
  }
}

// A 2 by 2 bitmap: yellow, blue / cyan, magenta.
const char* const kQuad = R"(
  var B = flash.display.BitmapData
  var M = flash.geom.Matrix
  var R = flash.geom.Rectangle
  var q = new B(2, 2, false, 0xFFFFFF00)
  q.setPixel(1, 0, 0x0000FF)
  q.setPixel(0, 1, 0x00FFFF)
  q.setPixel(1, 1, 0xFF00FF)
)";

TEST_F(BitmapDrawingTest, DrawingApiFillsLinesGradientLinesAndBitmapFills) {
  QImage img = play(std::string(kQuad) + R"(
    var d = _root
    d.beginFill(0xFF0000)
    d.moveTo(10, 10); d.lineTo(50, 10); d.lineTo(50, 50); d.lineTo(10, 50); d.endFill()
    d.lineStyle(4, 0x00FF00)
    d.moveTo(60, 30); d.lineTo(100, 30)
    d.lineStyle(10, 0xFFFFFF)
    d.lineGradientStyle('linear', [0xFF0000, 0x0000FF], [100, 100], [0, 255], {matrixType: 'box', x: 110, y: 0, w: 100, h: 20, r: 0})
    d.moveTo(110, 10); d.lineTo(210, 10)
    d.lineStyle()
    d.beginBitmapFill(q, new M(10, 0, 0, 10, 10, 60), true, false)
    d.moveTo(10, 60); d.lineTo(70, 60); d.lineTo(70, 100); d.lineTo(10, 100); d.endFill()
    d.beginBitmapFill(q, new M(10, 0, 0, 10, 100, 60), false, false)
    d.moveTo(100, 60); d.lineTo(160, 60); d.lineTo(160, 110); d.lineTo(100, 110); d.endFill()
    d.beginBitmapFill(q, new M(20, 0, 0, 20, 170, 60), true, true)
    d.moveTo(170, 60); d.lineTo(210, 60); d.lineTo(210, 100); d.lineTo(170, 100); d.endFill()
  )");
  expectPixels(img, {
                        {"solid fill", 30, 30, 0xff0000, 0},
                        {"outside the fill", 5, 5, 0x000000, 0},
                        {"solid line", 80, 30, 0x00ff00, 0},
                        {"gradient line, start", 111, 10, 0xfc0003, 6},
                        {"gradient line, middle", 160, 10, 0x7f0080, 6},
                        {"gradient line, end", 209, 10, 0x0300fc, 6},
                        {"repeated: first tile", 15, 65, 0xffff00, 0},
                        {"repeated: first tile", 25, 65, 0x0000ff, 0},
                        {"repeated: first tile", 15, 75, 0x00ffff, 0},
                        {"repeated: first tile", 25, 75, 0xff00ff, 0},
                        {"repeated: next tile", 35, 65, 0xffff00, 0},
                        {"repeated: third tile", 65, 95, 0xff00ff, 0},
                        {"clipped: the bitmap", 115, 75, 0xff00ff, 0},
                        {"clipped: right edge stretched", 150, 65, 0x0000ff, 0},
                        {"clipped: bottom edge stretched", 105, 105, 0x00ffff, 0},
                        {"clipped: corner stretched", 155, 105, 0xff00ff, 0},
                        // Smoothed: the four nearest pixels mixed by their
                        // distance to the device pixel's centre (bitmap x
                        // 0.525 and 1.025, y 0.525).
                        {"smoothed: near a pixel's centre", 180, 70, 0xf3f90d, 6},
                        {"smoothed: between two pixels", 190, 70, 0x797989, 6},
                    });
}

TEST_F(BitmapDrawingTest, BitmapFillsFollowTheBitmapAndDrawingFollowsClear) {
  QImage img = play(std::string(kQuad) + R"(
    var d = _root.createEmptyMovieClip('d', 1)
    d.beginBitmapFill(q, new M(10, 0, 0, 10, 0, 0))
    d.moveTo(0, 0); d.lineTo(20, 0); d.lineTo(20, 20); d.lineTo(0, 20); d.endFill()
    q.setPixel(0, 0, 0xFFFFFF)
    var e = _root.createEmptyMovieClip('e', 2)
    e.beginFill(0x00FF00)
    e.moveTo(30, 0); e.lineTo(50, 0); e.lineTo(50, 20); e.endFill()
    e.clear()
    var g = _root.createEmptyMovieClip('g', 3)
    var gone = new B(2, 2, false, 0xFFFF0000)
    g.beginBitmapFill(gone)
    g.moveTo(60, 0); g.lineTo(80, 0); g.lineTo(80, 20); g.lineTo(60, 20); g.endFill()
    gone.dispose()
  )");
  expectPixels(img, {
                        {"a pixel set after the fill began", 5, 5, 0xffffff, 0},
                        {"an unchanged pixel", 15, 5, 0x0000ff, 0},
                        {"cleared", 45, 5, 0x000000, 0},
                        {"disposed bitmap: nothing", 70, 10, 0x000000, 0},
                    });
}

TEST_F(BitmapDrawingTest, AttachBitmapShowsTheBitmapAtItsDepth) {
  QImage img = play(std::string(kQuad) + R"(
    var g = new B(4, 4, true, 0xFF00FF00)
    var h = _root.createEmptyMovieClip('h', 1)
    h._x = 20
    h._y = 10
    h.attachBitmap(g, 5)
    g.fillRect(new R(2, 0, 2, 4), 0xFFFF0000)
    trace(h._width)
    trace(h._height)
    var k = _root.createEmptyMovieClip('k', 2)
    k._x = 40
    k.attachBitmap(g, 1)
    k.createEmptyMovieClip('inner', 1)
    trace(typeof k.inner)
    k.attachBitmap(g, 2)
    k.attachBitmap(null, 3)
    var z = _root.createEmptyMovieClip('z', 3)
    z._x = 60
    z.createEmptyMovieClip('c', 4)
    z.attachBitmap(q, 4)
    trace(typeof z.c)
    var s = _root.createEmptyMovieClip('s', 4)
    s._x = 100
    s._xscale = 1000
    s._yscale = 1000
    s.attachBitmap(q, 1, 'auto', true)
    var u = _root.createEmptyMovieClip('u', 5)
    u._x = 140
    u._xscale = 1000
    u._yscale = 1000
    u.attachBitmap(q, 1, 'auto', false)
    var x = new B(2, 2, false, 0xFFFFFFFF)
    var w = _root.createEmptyMovieClip('w', 6)
    w._x = 200
    w.attachBitmap(x, 1)
    x.dispose()
    trace(_root.attachBitmap(12, 9))
  )");
  EXPECT_EQ(traced, "4\n4\nmovieclip\nundefined\nundefined\n");
  expectPixels(img, {
                        {"the bitmap's own pixel", 21, 11, 0x00ff00, 0},
                        {"a pixel filled after attaching", 22, 13, 0xff0000, 0},
                        {"beside it", 24, 11, 0x000000, 0},
                        {"at a second depth", 41, 1, 0x00ff00, 0},
                        {"in place of a clip at that depth", 60, 0, 0xffff00, 0},
                        // Bitmap x 1.05 and 0.55, y 0.55.
                        {"smoothed when scaled", 110, 5, 0x747392, 6},
                        {"smoothed near a pixel's centre", 105, 5, 0xe7f319, 6},
                        {"hard edges without smoothing", 149, 5, 0xffff00, 0},
                        {"hard edges without smoothing", 150, 5, 0x0000ff, 0},
                        {"disposed: nothing", 200, 0, 0x000000, 0},
                    });
}

// DefineBitsLossless (20) or Lossless2 (36) body: id, format, size, the
// colour table size for format 3, then the zlib-packed data.
std::vector<uint8_t> losslessBody(uint16_t id, int format, int w, int h, int tableSize,
                                  const std::vector<uint8_t>& raw) {
  TagWriter t;
  t.u16(id).u8(unsigned(format)).u16(unsigned(w)).u16(unsigned(h));
  if (format == 3) t.u8(unsigned(tableSize - 1));
  t.bytes(deflated(raw));
  return t.data();
}

TEST_F(BitmapDrawingTest, LoadBitmapTakesExportedBitmaps) {
  // 2 by 1, 32-bit with alpha: opaque red, half-covered white (stored
  // premultiplied: 0x80 0x80 0x80 under 0x80).
  auto argb = losslessBody(5, 5, 2, 1, 0, {0xff, 0xff, 0, 0, 0x80, 0x80, 0x80, 0x80});
  auto rgb = losslessBody(6, 5, 1, 1, 0, {0, 0x12, 0x34, 0x56});
  QImage jpeg(8, 8, QImage::Format_RGB32);
  jpeg.fill(QColor(0x80, 0x80, 0x80));
  QByteArray jpegBytes;
  QBuffer buffer(&jpegBytes);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(jpeg.save(&buffer, "JPG", 100));
  TagWriter jpeg2;
  jpeg2.u16(7).bytes(std::vector<uint8_t>(jpegBytes.begin(), jpegBytes.end()));
  play(R"(
    var B = flash.display.BitmapData
    var a = B.loadBitmap('withAlpha')
    trace(a.width + ' ' + a.height + ' ' + a.transparent)
    trace(a.getPixel32(0, 0) == -65536)
    trace(a.getPixel32(1, 0) == -2130706433)
    var o = B.loadBitmap('opaque')
    trace(o.transparent + ' ' + o.getPixel(0, 0))
    var p = B.loadBitmap('photo')
    trace(p.width + ' ' + p.height + ' ' + p.transparent)
    trace(B.loadBitmap('nothing'))
    trace(B.loadBitmap('notABitmap'))
    a.setPixel(0, 0, 0)
    trace(B.loadBitmap('withAlpha').getPixel(0, 0))
  )",
       tagLine(36, argb) + tagLine(20, rgb) + tagLine(21, jpeg2.data()) + "rect 8 10 10 #FF0000\n" +
           exportLine(5, "withAlpha") + exportLine(6, "opaque") + exportLine(7, "photo") +
           exportLine(8, "notABitmap"));
  EXPECT_EQ(traced, "2 1 true\ntrue\ntrue\nfalse " + std::to_string(0x123456) +
                        "\n8 8 false\nundefined\nundefined\n" + std::to_string(0xff0000) + "\n");
}

TEST_F(BitmapDrawingTest, DrawRendersAClipWithoutItsOwnTransforms) {
  play(R"(
    var B = flash.display.BitmapData
    var M = flash.geom.Matrix
    var R = flash.geom.Rectangle
    var C = flash.geom.ColorTransform
    var s = _root.createEmptyMovieClip('s', 1)
    s.beginFill(0xFF0000)
    s.moveTo(0, 0); s.lineTo(10, 0); s.lineTo(10, 10); s.lineTo(0, 10); s.endFill()
    var inner = s.createEmptyMovieClip('inner', 1)
    inner._x = 10
    inner._y = 10
    inner.beginFill(0x00FF00)
    inner.moveTo(0, 0); inner.lineTo(5, 0); inner.lineTo(5, 5); inner.lineTo(0, 5); inner.endFill()
    s._x = 100
    s._xscale = 300
    s._alpha = 50
    var plain = new B(20, 20, false, 0xFF000000)
    plain.draw(s)
    var moved = new B(20, 20, false, 0xFF000000)
    moved.draw(s, new M(1, 0, 0, 1, 5, 0))
    var scaled = new B(40, 40, false, 0xFF000000)
    scaled.draw(s, new M(2, 0, 0, 2, 0, 0))
    var tinted = new B(20, 20, false, 0xFF000000)
    tinted.draw(s, null, new C(0, 1, 1, 1, 0, 0, 255, 0))
    var boxed = new B(20, 20, false, 0xFF000000)
    boxed.draw(s, null, null, null, new R(0, 0, 5, 20))
    var blended = new B(20, 20, false, 0xFFFFFFFF)
    blended.draw(s, null, null, 'difference')
    var clear = new B(20, 20, true, 0)
    clear.draw(s)
    trace(plain.getPixel(5, 5) + ' ' + plain.getPixel(12, 12) + ' ' + plain.getPixel(16, 5))
    trace(moved.getPixel(2, 5) + ' ' + moved.getPixel(12, 5))
    trace(scaled.getPixel(15, 15) + ' ' + scaled.getPixel(25, 25) + ' ' + scaled.getPixel(35, 35))
    trace(tinted.getPixel(5, 5))
    trace(boxed.getPixel(2, 2) + ' ' + boxed.getPixel(7, 2))
    trace(blended.getPixel(5, 5) + ' ' + blended.getPixel(16, 5))
    trace(clear.getPixel32(5, 5) == -65536)
    trace(clear.getPixel32(16, 5))
  )");
  const std::string red = std::to_string(0xff0000), green = std::to_string(0x00ff00);
  EXPECT_EQ(traced, red + " " + green + " 0\n0 " + red + "\n" + red + " " + green + " 0\n" +
                        std::to_string(0x0000ff) + "\n" + red + " 0\n" + std::to_string(0x00ffff) +
                        " " + std::to_string(0xffffff) + "\ntrue\n0\n");
}

// Each row a script expression read after the setup, and what trace()
// prints for it.
struct TraceRow {
  const char* expression;
  const char* expected;
};

TEST_F(BitmapDrawingTest, ApplyFilterDrawsTheFilterIntoTheBitmap) {
  const std::vector<TraceRow> rows = {
      // One white pixel blurred by a box of 3: a ninth on each side per pass.
      {"blurred", "0"},
      {"alpha(once, 2, 2) + ' ' + alpha(once, 1, 1) + ' ' + alpha(once, 3, 2)", "28 28 28"},
      {"alpha(once, 0, 0) + ' ' + alpha(once, 4, 2)", "0 0"},
      {"once.getPixel(1, 2) == 0xFFFFFF", "true"},
      {"alpha(twice, 2, 2) + ' ' + alpha(twice, 0, 2) + ' ' + alpha(twice, 0, 0)", "28 9 3"},
      // The result lands around destPoint, cut to the destination; pixels
      // next to the source rectangle feed the blur.
      {"alpha(placed, 10, 10) + ' ' + alpha(placed, 9, 11) + ' ' + alpha(placed, 8, 10)",
       "28 28 0"},
      {"alpha(pair, 11, 10) + ' ' + alpha(pair, 10, 10) + ' ' + alpha(pair, 12, 10)", "57 57 0"},
      {"alpha(edge, 0, 0) + ' ' + alpha(edge, 1, 1) + ' ' + alpha(edge, 2, 2)", "28 28 0"},
      {"alpha(self, 1, 1) + ' ' + alpha(self, 2, 2)", "28 28"},
      // A colour matrix is exact on opaque pixels.
      {"hex(swapped, 0, 0) + ' ' + hex(swapped, 1, 0)", "ff332211 ff0080ff"},
      // A shadow without blur is the source's shape moved by its offset.
      {"hex(shadowed, 1, 1) + ' ' + hex(shadowed, 3, 1)", "ffff0000 ff0000ff"},
      {"shadowed.getPixel32(2, 1) + ' ' + shadowed.getPixel32(1, 3)", "0 0"},
      {"hex(below, 1, 4) + ' ' + below.getPixel32(4, 1)", "ff0000ff 0"},
      {"hidden.getPixel32(1, 1) + ' ' + hex(hidden, 3, 1)", "0 ff0000ff"},
      // Arguments are checked as without a drawing side.
      {"once.applyFilter(once, once.rectangle, new P(0, 0), {})", "-2"},
      {"once.applyFilter(null, once.rectangle, new P(0, 0), blur)", "-1"},
  };
  std::string script = R"(
    var B = flash.display.BitmapData
    var R = flash.geom.Rectangle
    var P = flash.geom.Point
    var F = flash.filters
    var alpha = function (b, x, y) { return Math.floor((b.getPixel32(x, y) + 4294967296) / 16777216) % 256 }
    var hex = function (b, x, y) { return alpha(b, x, y).toString(16) + (b.getPixel(x, y) + 16777216).toString(16).substr(1) }
    var blur = new F.BlurFilter(3, 3, 1)
    var dot = new B(5, 5, true, 0)
    dot.setPixel32(2, 2, 0xFFFFFFFF)
    var once = new B(5, 5, true, 0)
    var blurred = once.applyFilter(dot, dot.rectangle, new P(0, 0), blur)
    var twice = new B(5, 5, true, 0)
    twice.applyFilter(dot, dot.rectangle, new P(0, 0), new F.BlurFilter(3, 3, 2))
    var placed = new B(20, 20, true, 0)
    placed.applyFilter(dot, new R(2, 2, 1, 1), new P(10, 10), blur)
    var two = dot.clone()
    two.setPixel32(3, 2, 0xFFFFFFFF)
    var pair = new B(20, 20, true, 0)
    pair.applyFilter(two, new R(2, 2, 1, 1), new P(10, 10), blur)
    var edge = new B(3, 3, true, 0)
    edge.applyFilter(dot, dot.rectangle, new P(-2, -2), blur)
    var self = dot.clone()
    self.applyFilter(self, self.rectangle, new P(0, 0), blur)
    var cm = new B(2, 1, false, 0xFF112233)
    cm.setPixel(1, 0, 0xFF8000)
    var swapped = new B(2, 1, false, 0)
    swapped.applyFilter(cm, cm.rectangle, new P(0, 0), new F.ColorMatrixFilter([0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0]))
    var spot = new B(6, 6, true, 0)
    spot.setPixel32(1, 1, 0xFFFF0000)
    var shadowed = new B(6, 6, true, 0)
    shadowed.applyFilter(spot, spot.rectangle, new P(0, 0), new F.DropShadowFilter(2, 0, 0x0000FF, 1, 0, 0))
    var below = new B(6, 6, true, 0)
    below.applyFilter(spot, spot.rectangle, new P(0, 0), new F.DropShadowFilter(3, 90, 0x0000FF, 1, 0, 0))
    var hidden = new B(6, 6, true, 0)
    hidden.applyFilter(spot, spot.rectangle, new P(0, 0), new F.DropShadowFilter(2, 0, 0x0000FF, 1, 0, 0, 1, 1, false, false, true))
  )";
  std::string expected;
  for (const TraceRow& row : rows) {
    script += std::string("trace(") + row.expression + ")\n";
    expected += std::string(row.expected) + "\n";
  }
  play(script);
  EXPECT_EQ(traced, expected);
}

// --- Decoding every bitmap format -------------------------------------------

// The premultiplied ARGB of each pixel of a decoded picture, row by row.
std::vector<uint32_t> wordsOf(const QImage& img) {
  std::vector<uint32_t> out;
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
    out.insert(out.end(), line, line + img.width());
  }
  return out;
}

uint32_t premultiplied(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  auto m = [a](uint32_t c) { return (c * a + 127) / 255; };
  return (a << 24) | (m(r) << 16) | (m(g) << 8) | m(b);
}

TEST(BitmapFormats, LosslessFormatsDecodeAsDefined) {
  struct Case {
    const char* what;
    bool withAlpha;
    int format, w, h, tableSize;
    std::vector<uint8_t> raw;
    std::vector<uint32_t> want;  // premultiplied ARGB
  } cases[] = {
      {"8-bit colour map: rows padded to 4 bytes",
       false,
       3,
       3,
       2,
       3,
       {0xff, 0, 0, 0, 0xff, 0, 0x10, 0x20, 0x30, 0, 1, 2, 9, 2, 1, 0, 9},
       {0xffff0000, 0xff00ff00, 0xff102030, 0xff102030, 0xff00ff00, 0xffff0000}},
      {"8-bit colour map: an index past the table is black (no alpha)",
       false,
       3,
       1,
       1,
       1,
       {1, 2, 3, 5, 0, 0, 0},
       {0xff000000}},
      {"with alpha, colour map: an index past the table is clear",
       true,
       3,
       1,
       1,
       1,
       {1, 2, 3, 255, 5, 0, 0, 0},
       {0}},
      {"15-bit: five bits a channel, rows padded",
       false,
       4,
       1,
       2,
       0,
       // 0 11111 00000 00000 = red; 0 00000 10000 00001.
       {0x7c, 0x00, 0, 0, 0x02, 0x01, 0, 0},
       {0xffff0000, 0xff000000 | ((16 * 255 / 31) << 8) | (255 / 31)}},
      {"24-bit: a pad byte, then red, green, blue",
       false,
       5,
       2,
       1,
       0,
       {0x00, 0x12, 0x34, 0x56, 0xff, 0xfe, 0xdc, 0xba},
       {0xff123456, 0xfffedcba}},
      {"with alpha, colour map: straight RGBA entries, premultiplied",
       true,
       3,
       2,
       1,
       2,
       {0xff, 0x80, 0x40, 0x80, 0x10, 0x20, 0x30, 0xff, 0, 1, 0, 0},
       {premultiplied(0x80, 0xff, 0x80, 0x40), 0xff102030}},
      {"with alpha, 32-bit: premultiplied as stored",
       true,
       5,
       3,
       1,
       0,
       {0x80, 0x40, 0x20, 0x10, 0xff, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00},
       {0x80402010, 0xff010203, 0}},
      {"with alpha, 32-bit: colour above its alpha is clamped",
       true,
       5,
       1,
       1,
       0,
       {0x40, 0xff, 0x40, 0x10},
       {0x40404010}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto body = losslessBody(1, c.format, c.w, c.h, c.tableSize, c.raw);
    auto pixels = bitmap::decodeLossless(body.data(), body.size(), c.withAlpha);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->transparent(), c.withAlpha);
    std::vector<uint32_t> got(pixels->data(), pixels->data() + size_t(c.w) * c.h);
    EXPECT_EQ(got, c.want);
    // The pictures shown come from the same decoder.
    EXPECT_EQ(wordsOf(decodeLossless(body.data(), body.size(), c.withAlpha)), c.want);
  }
  // Damaged bodies decode to nothing.
  const std::vector<uint8_t> unknownFormat = losslessBody(1, 7, 1, 1, 0, {0, 0, 0, 0});
  const std::vector<uint8_t> cutShort = {1, 0, 5, 1, 0};
  EXPECT_FALSE(bitmap::decodeLossless(unknownFormat.data(), unknownFormat.size(), false));
  EXPECT_FALSE(bitmap::decodeLossless(cutShort.data(), cutShort.size(), true));
}

// A JPEG's segments (marker and body) without its start and end markers.
std::vector<std::vector<uint8_t>> jpegSegments(const QByteArray& jpeg) {
  std::vector<std::vector<uint8_t>> out;
  auto b = [&](qsizetype i) { return uint8_t(jpeg[i]); };
  qsizetype i = 2;
  while (i + 4 <= jpeg.size()) {
    uint8_t marker = b(i + 1);
    qsizetype len = (b(i + 2) << 8) | b(i + 3);
    qsizetype end = i + 2 + len;
    if (marker == 0xda) end = jpeg.size() - 2;  // the scan runs to the end marker
    out.emplace_back(jpeg.begin() + i, jpeg.begin() + end);
    i = end;
  }
  return out;
}

TEST(BitmapFormats, JpegFormatsDecodeAsDefined) {
  QImage source(8, 8, QImage::Format_RGB32);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) source.setPixel(x, y, x < 4 ? 0xffe02010 : 0xff1040c0);
  QByteArray jpeg;
  {
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(source.save(&buffer, "JPG", 95));
  }
  QImage reference = QImage::fromData(jpeg).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  ASSERT_FALSE(reference.isNull());
  const std::vector<uint8_t> soi = {0xff, 0xd8}, eoi = {0xff, 0xd9};
  // JPEGTables holds the quantisation and Huffman tables; DefineBits the
  // rest of the stream.
  std::vector<uint8_t> tables = soi, image = soi;
  for (const auto& seg : jpegSegments(jpeg)) {
    bool table = seg[1] == 0xdb || seg[1] == 0xc4;
    auto& into = table ? tables : image;
    into.insert(into.end(), seg.begin(), seg.end());
  }
  tables.insert(tables.end(), eoi.begin(), eoi.end());
  image.insert(image.end(), eoi.begin(), eoi.end());
  std::vector<uint8_t> whole(jpeg.begin(), jpeg.end());
  std::vector<uint8_t> alpha(64);
  for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = uint8_t(i * 4);

  struct Case {
    const char* what;
    int code;
    std::vector<uint8_t> body;
    bool sharedTables, withAlpha;
  };
  TagWriter bits, bits2, bits2Marked, bits3;
  bits.u16(1).bytes(image);
  bits2.u16(1).bytes(whole);
  // Some movies put an end and start marker pair before the picture.
  bits2Marked.u16(1).bytes({0xff, 0xd9, 0xff, 0xd8}).bytes(whole);
  std::vector<uint8_t> packedAlpha = deflated(alpha);
  bits3.u16(1).u32(uint32_t(whole.size())).bytes(whole).bytes(packedAlpha);
  const Case cases[] = {
      {"DefineBits with shared JPEGTables", 6, bits.data(), true, false},
      {"DefineBitsJPEG2, whole stream", 21, bits2.data(), false, false},
      {"DefineBitsJPEG2 with a leading end/start pair", 21, bits2Marked.data(), false, false},
      {"DefineBitsJPEG3: alpha plane, colours premultiplied", 35, bits3.data(), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QImage img =
        decodeJpeg(c.body.data(), c.body.size(), c.code, c.sharedTables ? tables.data() : nullptr,
                   c.sharedTables ? tables.size() : 0);
    ASSERT_EQ(img.size(), QSize(8, 8));
    std::vector<uint32_t> want = wordsOf(reference);
    if (c.withAlpha) {
      for (size_t i = 0; i < want.size(); ++i)
        want[i] =
            premultiplied(alpha[i], (want[i] >> 16) & 0xff, (want[i] >> 8) & 0xff, want[i] & 0xff);
    }
    EXPECT_EQ(wordsOf(img.convertToFormat(QImage::Format_ARGB32_Premultiplied)), want);
  }
  // The decoded colours are the picture's, within JPEG's loss.
  QRgb left = reference.pixel(1, 4), right = reference.pixel(6, 4);
  EXPECT_NEAR(qRed(left), 0xe0, 12);
  EXPECT_NEAR(qBlue(right), 0xc0, 12);
}

}  // namespace
}  // namespace vantorel::player::render
