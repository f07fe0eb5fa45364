// flash.display.BitmapData as the ActionScript 2.0 reference documents it:
// each row a script expression and what trace() prints for it, pixels
// read back through getPixel32.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/engine.h"
#include "player/script_text.h"
#include "swfasm/assembler.h"
#include "trace_table.h"

namespace vantorel::player {
namespace {

using Case = test::TraceCase;

void expectTable(const std::string& setup, const std::vector<Case>& cases, int version = 8) {
  test::expectTraceTable("var B = flash.display.BitmapData\nvar R = flash.geom.Rectangle\n" +
                       std::string("var P = flash.geom.Point\n") + setup, cases, version);
}

TEST(BitmapDataClass, SizeLimitsDependOnTheMovieVersion) {
  const std::vector<Case> swf8 = {
      {"typeof new B(2880, 2880)", "object"},
      {"typeof new B(2881, 1)", "undefined"},
      {"typeof new B(0, 1)", "undefined"},
      {"typeof new B()", "undefined"},
      {"new B(3, 2).rectangle", "(x=0, y=0, w=3, h=2)"},
      {"new B(3, 2).transparent", "true"},
      {"new B(3, 2, false).transparent", "false"},
  };
  expectTable("", swf8);
  expectTable("", {{"typeof new B(4000, 4000)", "object"}, {"typeof new B(8192, 1)", "undefined"}},
              10);
}

TEST(BitmapDataClass, PixelsAreKeptPremultiplied) {
  // Colours under partial alpha come back rounded; opaque bitmaps keep
  // full alpha whatever is set.
  expectTable(R"(
    var t = new B(2, 2, true, 0)
    t.setPixel32(0, 0, 0x80BBBBBB)
    t.setPixel32(1, 0, 0x44444444)
    t.setPixel32(0, 1, 0x00FFFFFF)
    t.setPixel(1, 1, 0x123456)
    var o = new B(1, 1, false, 0)
    o.setPixel32(0, 0, 0x80FFFFFF)
  )",
              {
                  {"t.getPixel32(0, 0)", "-2135180357"},
                  {"t.getPixel32(1, 0) == 0x44434343", "true"},
                  {"t.getPixel32(0, 1)", "0"},
                  {"t.getPixel(1, 1)", "0"},
                  {"o.getPixel32(0, 0)", "-1"},
                  {"t.getPixel32(5, 5)", "0"},
                  {"t.getPixel32()", "-1"},
              });
}

TEST(BitmapDataClass, FillsCopiesAndChannels) {
  expectTable(R"(
    var a = new B(4, 4, false, 0xFF0000FF)
    a.fillRect(new R(1, 1, 2, 2), 0xFFFF0000)
    var b = new B(4, 4, false, 0xFF000000)
    b.copyPixels(a, new R(1, 1, 2, 2), new P(0, 0))
    var c = new B(2, 2, false, 0xFF000000)
    c.copyChannel(a, new R(1, 1, 2, 2), new P(0, 0), 1, 4)
    var f = new B(3, 3, false, 0xFFFFFFFF)
    f.setPixel(1, 0, 0)
    f.setPixel(1, 1, 0)
    f.setPixel(1, 2, 0)
    f.floodFill(0, 0, 0xFF00FF00)
    var s = a.clone()
    s.scroll(1, 0)
  )",
              {
                  {"a.getPixel(0, 0) == 0x0000FF", "true"},
                  {"a.getPixel(2, 2) == 0xFF0000", "true"},
                  {"b.getPixel(1, 1) == 0xFF0000", "true"},
                  {"b.getPixel(2, 2) == 0", "true"},
                  {"c.getPixel(0, 0) == 0x0000FF", "true"},
                  {"f.getPixel(0, 2) == 0x00FF00", "true"},
                  {"f.getPixel(2, 0) == 0xFFFFFF", "true"},
                  {"s.getPixel(3, 2) == 0xFF0000", "true"},
                  {"s.getPixel(0, 2) == 0x0000FF", "true"},
                  {"a.getColorBoundsRect(0xFFFFFFFF, 0xFFFF0000, true)", "(x=1, y=1, w=2, h=2)"},
                  {"a.clone() == a", "false"},
              });
}

TEST(BitmapDataClass, ThresholdCountsAndReplacesPassingPixels) {
  expectTable(R"(
    var src = new B(2, 1, true, 0xFF102030)
    src.setPixel32(1, 0, 0x80FFFFFF)
    var d1 = new B(2, 1, true, 0)
    var n1 = d1.threshold(src, src.rectangle, new P(0, 0), '==', 0xFF000000, 0xFFFF0000, 0xFF000000)
    var d2 = new B(2, 1, true, 0)
    var n2 = d2.threshold(src, src.rectangle, new P(0, 0), '<', 0xFF000000, 0xFFFF0000, 0xFF000000, true)
    var n3 = d2.threshold(src, src.rectangle, new P(0, 0), 'bad', 0, 0)
  )",
              {
                  {"n1", "1"},
                  {"d1.getPixel32(0, 0)", "-65536"},
                  {"d1.getPixel32(1, 0)", "0"},
                  {"n2", "1"},
                  {"d2.getPixel32(0, 0)", "-15720400"},
                  {"d2.getPixel32(1, 0)", "-65536"},
                  {"n3", "0"},
              });
}

TEST(BitmapDataClass, HitTestAgainstPointsBoxesAndBitmaps) {
  // A 3x3 bitmap, transparent but for an opaque centre.
  expectTable(R"(
    var a = new B(3, 3, true, 0)
    a.setPixel32(1, 1, 0xFFFFFFFF)
    var b = a.clone()
  )",
              {
                  {"a.hitTest(new P(0, 0), 255, new P(1, 1))", "true"},
                  {"a.hitTest(new P(0, 0), 255, new P(0, 0))", "false"},
                  {"a.hitTest(new P(10, 10), 255, new P(11, 11))", "true"},
                  {"a.hitTest(new P(0, 0), 255, new R(0, 0, 2, 2))", "true"},
                  {"a.hitTest(new P(0, 0), 255, new R(2, 2, 1, 1))", "false"},
                  {"a.hitTest(new P(0, 0), 255, b, new P(0, 0), 255)", "true"},
                  {"a.hitTest(new P(0, 0), 255, b, new P(1, 0), 255)", "false"},
                  {"a.hitTest(null, 0, b)", "-2"},
                  {"a.hitTest(new P(0, 0), 0, {})", "-3"},
                  {"a.hitTest(new P(0, 0), 0, b, null)", "-4"},
              });
}

TEST(BitmapDataClass, ColorTransformMergePaletteAndCompare) {
  expectTable(R"(
    var a = new B(1, 1, true, 0xFFFFFFFF)
    a.colorTransform(a.rectangle, new flash.geom.ColorTransform(0.5, 0.5, 0.5, 0.5, 0, 0, 0, 0))
    var k = new B(1, 1, true, 0xFFFFFFFF)
    k.colorTransform(k.rectangle, {redMultiplier: 0, greenMultiplier: 0, blueMultiplier: 0, alphaMultiplier: 0, redOffset: 0, greenOffset: 0, blueOffset: 0, alphaOffset: 0})
    var m = new B(1, 1, false, 0xFF000000)
    m.merge(new B(1, 1, false, 0xFFFFFFFF), m.rectangle, new P(0, 0), 128, 0, 256, 0)
    var p = new B(1, 1, false, 0xFF010203)
    var red = []
    red[1] = 0x00FF0000
    p.paletteMap(p, p.rectangle, new P(0, 0), red)
    var x = new B(1, 1, false, 0xFF102030)
    var y = new B(1, 1, false, 0xFF0F2030)
    var d = x.compare(y)
  )",
              {
                  {"a.getPixel32(0, 0) == 0x7F7E7E7E", "true"},
                  {"k.getPixel32(0, 0)", "-1"},
                  {"m.getPixel(0, 0) == 0x7F00FF", "true"},
                  {"p.getPixel(0, 0) == 0xFF0203", "true"},
                  {"d.getPixel32(0, 0)", "-16711680"},
                  {"x.compare(x.clone())", "0"},
                  {"x.compare(new B(2, 1))", "-3"},
                  {"x.compare(new B(1, 2))", "-4"},
              });
}

TEST(BitmapDataClass, PixelDissolveVisitsEachPixelOnceBeforeRepeating) {
  // The pixel at the seed goes first, then one more per requested pixel;
  // the returned seed carries on from the last one, so each later round
  // starts on a pixel already replaced.
  expectTable(R"(
    var b = new B(4, 4, false, 0xFFCCCCCC)
    var scratch = new B(4, 4, false, 0)
    var s1 = b.pixelDissolve(b, b.rectangle, new P(0, 0), 0, 3, 0xFFFF0000)
    var r1 = scratch.threshold(b, b.rectangle, new P(0, 0), '==', 0xFFFF0000)
    var s2 = b.pixelDissolve(b, b.rectangle, new P(0, 0), s1, 3, 0xFFFF0000)
    var r2 = scratch.threshold(b, b.rectangle, new P(0, 0), '==', 0xFFFF0000)
    var s3 = b.pixelDissolve(b, b.rectangle, new P(0, 0), s2, 30, 0xFFFF0000)
    var r3 = scratch.threshold(b, b.rectangle, new P(0, 0), '==', 0xFFFF0000)
  )",
              {
                  {"r1", "4"},
                  {"r2", "7"},
                  {"r3", "16"},
                  {"b.pixelDissolve(null, b.rectangle, new P(0, 0), 0, 1)", "-1"},
                  {"b.pixelDissolve(b, null, new P(0, 0), 0, 1)", "-4"},
              });
}

TEST(BitmapDataClass, GenerateFilterRectGrowsByTheFiltersReach) {
  // Blurs spread by half a box (the largest odd width not above the blur)
  // per pass; outer glows, shadows and bevels grow by that and their
  // offset, inner ones and colour filters keep the rectangle.
  expectTable(
      R"(
    var F = flash.filters
    var r = new R(10, 10, 40, 10)
    var b = new B(4, 4)
    var ds = new F.DropShadowFilter(4, 0, 0, 1, 4, 4)
    var up = new F.DropShadowFilter(6, 270, 0, 1, 0, 0)
    var outer = new F.BevelFilter()
    outer.type = 'outer'
  )",
      {
          {"b.generateFilterRect(r, new F.BlurFilter(4, 4, 1))", "(x=9, y=9, w=42, h=12)"},
          {"b.generateFilterRect(r, new F.BlurFilter(9, 5, 2))", "(x=2, y=6, w=56, h=18)"},
          {"b.generateFilterRect(r, new F.BlurFilter(0, 0, 3))", "(x=10, y=10, w=40, h=10)"},
          {"b.generateFilterRect(r, ds)", "(x=10, y=9, w=45, h=12)"},
          {"b.generateFilterRect(r, up)", "(x=10, y=4, w=40, h=16)"},
          {"b.generateFilterRect(r, new F.GlowFilter(0xFF0000, 1, 6, 6))",
           "(x=8, y=8, w=44, h=14)"},
          {"b.generateFilterRect(r, new F.GlowFilter(0xFF0000, 1, 6, 6, 2, 1, true))",
           "(x=10, y=10, w=40, h=10)"},
          {"b.generateFilterRect(r, new F.BevelFilter())", "(x=10, y=10, w=40, h=10)"},
          {"b.generateFilterRect(r, outer)", "(x=6, y=6, w=48, h=18)"},
          {"b.generateFilterRect(r, new F.ColorMatrixFilter())", "(x=10, y=10, w=40, h=10)"},
          {"b.generateFilterRect(r, new F.ConvolutionFilter(3, 3, [0, 0, 0, 0, 1, 0, 0, 0, 0]))",
           "(x=10, y=10, w=40, h=10)"},
          {"b.generateFilterRect(new R(-5, 0, 2, 2), new F.BlurFilter(2, 2, 1))",
           "(x=-5, y=0, w=2, h=2)"},
          {"b.generateFilterRect(r, {})", "undefined"},
          {"b.generateFilterRect(r)", "undefined"},
          {"b.generateFilterRect(null, ds)", "undefined"},
      });
}

TEST(BitmapDataClass, ApplyFilterChecksItsArguments) {
  // Without a drawing side no filter can be drawn; the arguments are
  // checked before that.
  expectTable(R"(
    var F = flash.filters
    var b = new B(4, 4, true, 0xFF00FF00)
    var d = new B(4, 4, true, 0)
    var gone = new B(4, 4)
    gone.dispose()
    var f = new F.BlurFilter()
  )",
              {
                  {"d.applyFilter(null, b.rectangle, new P(0, 0), f)", "-1"},
                  {"d.applyFilter(gone, b.rectangle, new P(0, 0), f)", "-1"},
                  {"d.applyFilter(b, null, new P(0, 0), f)", "-4"},
                  {"d.applyFilter(b, b.rectangle, null, f)", "-3"},
                  {"d.applyFilter(b, b.rectangle, new P(0, 0), {})", "-2"},
                  {"d.applyFilter(b, b.rectangle, new P(0, 0), f)", "-2"},
                  {"gone.applyFilter(b, b.rectangle, new P(0, 0), f)", "-1"},
                  {"d.getPixel32(0, 0)", "0"},
              });
}

TEST(BitmapDataClass, DisposedBitmapsAnswerMinusOne) {
  expectTable("var d = new B(2, 2)\nd.dispose()",
              {
                  {"d.width", "-1"},
                  {"d.rectangle", "-1"},
                  {"d.getPixel(0, 0)", "-1"},
                  {"d.clone()", "-1"},
                  {"d.fillRect(new R(0, 0, 1, 1), 0)", "undefined"},
                  {"d.dispose()", "-1"},
              });
}

}  // namespace
}  // namespace vantorel::player
