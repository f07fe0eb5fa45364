// The flash.filters classes: constructor defaults, the ranges their
// properties are kept in, clone(), and the `filters` property of display
// objects handing out copies.

#include <gtest/gtest.h>

#include "player/trace_table.h"

namespace vantorel::player {
namespace {

using test::expectTraceTable;

const char* const kSetup = "var F = flash.filters";

TEST(FlashFilters, ConstructorDefaults) {
  expectTraceTable(
      kSetup,
      {
          {"[new F.BlurFilter().blurX, new F.BlurFilter().blurY, new F.BlurFilter().quality]",
           "4,4,1"},
          {"(function (d) { return [d.distance, d.angle, d.color, d.alpha, d.blurX, d.blurY, "
           "d.strength, d.quality, d.inner, d.knockout, d.hideObject] })(new F.DropShadowFilter())",
           "4,45,0,1,4,4,1,1,false,false,false"},
          {"(function (g) { return [g.color, g.alpha, g.blurX, g.blurY, g.strength, g.quality, "
           "g.inner, g.knockout, typeof g.distance] })(new F.GlowFilter())",
           "16711680,1,6,6,2,1,false,false,undefined"},
          {"(function (b) { return [b.distance, b.angle, b.highlightColor, b.highlightAlpha, "
           "b.shadowColor, b.shadowAlpha, b.blurX, b.blurY, b.strength, b.quality, b.type, "
           "b.knockout] })(new F.BevelFilter())",
           "4,45,16777215,1,0,1,4,4,1,1,inner,false"},
          {"(function (g) { return [g.distance, g.angle, g.colors.length, g.alphas.length, "
           "g.ratios.length, g.blurX, g.blurY, g.strength, g.quality, g.type, g.knockout] })"
           "(new F.GradientGlowFilter())",
           "4,45,0,0,0,4,4,1,1,inner,false"},
          {"(function (g) { return [g.distance, g.angle, g.colors.length, g.type] })"
           "(new F.GradientBevelFilter())",
           "4,45,0,inner"},
          {"new F.ColorMatrixFilter().matrix", "1,0,0,0,0,0,1,0,0,0,0,0,1,0,0,0,0,0,1,0"},
          {"(function (c) { return [c.matrixX, c.matrixY, c.matrix.length, c.divisor, c.bias, "
           "c.preserveAlpha, c.clamp, c.color, c.alpha] })(new F.ConvolutionFilter())",
           "0,0,0,1,0,true,true,0,0"},
          {"(function (d) { return [typeof d.mapBitmap, d.mapPoint, d.componentX, d.componentY, "
           "d.scaleX, d.scaleY, d.mode, d.color, d.alpha] })(new F.DisplacementMapFilter())",
           "undefined,(x=0, y=0),0,0,0,0,wrap,0,0"},
      });
}

TEST(FlashFilters, ArgumentsAreKeptInTheirRanges) {
  // Blur and strength 0 to 255, quality 0 to 15, alphas 0 to 1, colours
  // 24 bits, angles modulo 360; NaN is the bottom of the range.
  expectTraceTable(
      kSetup,
      {
          {"(function (b) { return [b.blurX, b.blurY, b.quality] })"
           "(new F.BlurFilter(300, -1, 16))",
           "255,0,15"},
          {"(function (d) { return [d.distance, d.angle, d.color, d.alpha, d.blurX, d.blurY, "
           "d.strength, d.quality, d.inner, d.knockout, d.hideObject] })"
           "(new F.DropShadowFilter(-3, 400, -1, 2, 300, -5, 999, 20, 1, 0, 'x'))",
           "-3,40,16777215,1,255,0,255,15,true,false,true"},
          {"(function (g) { return [g.color, g.alpha, g.blurX, g.blurY, g.strength, g.quality] })"
           "(new F.GlowFilter(0x1123456, -1, 0 / 0, 7.5, -2, -1))",
           "1193046,0,0,7.5,0,0"},
          {"(function (b) { b.type = 'full'; var t = b.type; b.type = 'sideways'; "
           "return [t, b.type, b.highlightAlpha, b.shadowColor, b.shadowAlpha] })"
           "(new F.BevelFilter(1, 2, 3, 4, 0x1000005, -6))",
           "full,full,1,5,0"},
          {"(function (c) { return [c.matrixX, c.matrixY] })(new F.ConvolutionFilter(20, -2))",
           "15,0"},
          {"(function (d) { d.mode = 'color'; var m = d.mode; d.mode = 'other'; "
           "return [m, d.mode, d.componentX, d.scaleY, d.alpha] })"
           "(new F.DisplacementMapFilter(null, null, 4, 1, 2, -7.5, 'clamp', 0, 3))",
           "color,wrap,4,-7.5,1"},
      });
}

TEST(FlashFilters, ArraysKeepTheirLengths) {
  // A gradient's colours decide how many stops it has; alphas and ratios
  // fill the stops they reach. A colour matrix has 20 entries, a
  // convolution matrix matrixX by matrixY.
  expectTraceTable(
      kSetup + std::string("\nvar g = new F.GradientGlowFilter(2, 90, [0xff0000, 0xff00, 0xff], "
                           "[0.5, 2], [0, 300, 128, 9])\n"
                           "var c = new F.ConvolutionFilter(2, 3, [1, 2, 3, 4, 5, 6, 7])"),
      {
          {"[g.colors, g.alphas, g.ratios].join(' ')", "16711680,65280,255 0.5,1,1 0,255,128"},
          {"(function () { g.colors = [1]; return [g.colors, g.alphas, g.ratios].join(' ') })()",
           "1 0.5 0"},
          {"(function () { g.ratios = [7, 8]; g.alphas = [-1]; "
           "return [g.colors, g.alphas, g.ratios].join(' ') })()",
           "1 0 7"},
          {"new F.ColorMatrixFilter([1, 2]).matrix", "1,2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"},
          {"(function (m) { m.matrix = [0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
           "0, 5, 6]; return m.matrix.length + ' ' + m.matrix[4] })(new F.ColorMatrixFilter())",
           "20 9"},
          {"c.matrix", "1,2,3,4,5,6"},
          {"(function () { c.matrixX = 1; return c.matrix })()", "1,2,3"},
          {"(function () { c.matrix = [9]; return c.matrix })()", "9,0,0"},
      });
}

TEST(FlashFilters, CloneCopiesEveryValue) {
  expectTraceTable(
      kSetup,
      {
          {"(function (a) { var b = a.clone(); b.distance = 9; "
           "return [a.distance, b.distance, b.angle, b.hideObject, b instanceof "
           "F.DropShadowFilter] })"
           "(new F.DropShadowFilter(4, 30, 0, 1, 4, 4, 1, 1, false, false, true))",
           "4,9,30,true,true"},
          {"(function (a) { var b = a.clone(); a.colors = []; return [b.colors, b.type] })"
           "(new F.GradientBevelFilter(1, 2, [5, 6], [1, 1], [0, 255], 4, 4, 1, 1, 'outer'))",
           "5,6,outer"},
          {"new F.ConvolutionFilter(1, 2, [3, 4]).clone().matrix", "3,4"},
          {"new F.GlowFilter() instanceof F.BitmapFilter", "true"},
          {"typeof new F.BlurFilter().clone", "function"},
      });
}

TEST(FlashFilters, DisplayObjectsHandOutCopies) {
  // The getter gives new copies each time; entries that are no filters are
  // passed over; a copy changed does nothing until assigned back.
  expectTraceTable(
      kSetup + std::string("\n_root.createEmptyMovieClip('m', 1)\n"
                           "m.filters = [new F.GlowFilter(), 5, {}, new F.BlurFilter(2, 3, 2)]\n"
                           "var a = m.filters\n"
                           "a[0].blurX = 50"),
      {
          {"m.filters.length", "2"},
          {"m.filters[0].blurX", "6"},
          {"m.filters[1].blurY", "3"},
          {"m.filters[0] == m.filters[0]", "false"},
          {"m.filters[0] instanceof F.GlowFilter", "true"},
          {"(function () { m.filters = a; return m.filters[0].blurX })()", "50"},
          {"(function () { m.filters = []; return m.filters.length })()", "0"},
          {"(function () { m.filters = [new F.ConvolutionFilter(1, 1, [2])]; "
           "return m.filters[0].matrix })()",
           "2"},
          {"_root.filters.length", "0"},
      });
}

}  // namespace
}  // namespace vantorel::player
