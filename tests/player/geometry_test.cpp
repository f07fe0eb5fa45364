// flash.geom classes as the ActionScript 2.0 reference documents them: each
// row a script expression and what trace() prints for it.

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
  test::expectTraceTable(setup, cases, version);
}

TEST(PointClass, ArithmeticFollowsTheScriptOperators) {
  expectTable(R"(
    var P = flash.geom.Point
    var p = new P(3, 4)
    var q = new P(1, 1)
    var s = new P('x', 'y')
    var n = new P(3, 4)
    n.normalize(10)
    var o = new P(1, 2)
    o.offset(1, 'a')
  )",
              {
                  {"new P()", "(x=0, y=0)"},
                  {"new P(1)", "(x=1, y=undefined)"},
                  {"p.length", "5"},
                  {"p.add(q)", "(x=4, y=5)"},
                  {"p.subtract(q)", "(x=2, y=3)"},
                  {"s.add(q)", "(x=x1, y=y1)"},
                  {"s.subtract(q)", "(x=NaN, y=NaN)"},
                  {"P.distance(p, q)", "3.60555127546399"},
                  {"typeof P.distance({}, q)", "undefined"},
                  {"P.interpolate(p, q, 0.5)", "(x=2, y=2.5)"},
                  {"P.interpolate(p, q, 0)", "(x=1, y=1)"},
                  {"P.polar(2, 0)", "(x=2, y=0)"},
                  {"n", "(x=6, y=8)"},
                  {"o", "(x=2, y=2a)"},
                  {"p.equals(new P(3, 4))", "true"},
                  {"p.equals({x: 3, y: 4})", "false"},
                  {"p.clone() instanceof P", "true"},
              });
}

TEST(RectangleClass, EdgesMoveOneSideAndKeepTheOther) {
  expectTable(R"(
    var R = flash.geom.Rectangle
    var r = new R(10, 20, 30, 40)
    var a = r.clone()
    a.left = 0
    var b = r.clone()
    b.bottom = 100
    var c = r.clone()
    c.topLeft = new flash.geom.Point(0, 0)
    var d = r.clone()
    d.inflate(1, 2)
  )",
              {
                  {"new R()", "(x=0, y=0, w=0, h=0)"},
                  {"r.right", "40"},
                  {"r.bottom", "60"},
                  {"r.bottomRight", "(x=40, y=60)"},
                  {"r.size", "(x=30, y=40)"},
                  {"a", "(x=0, y=20, w=40, h=40)"},
                  {"b", "(x=10, y=20, w=30, h=80)"},
                  {"c", "(x=0, y=0, w=40, h=60)"},
                  {"d", "(x=9, y=18, w=32, h=44)"},
                  {"r.contains(10, 20)", "true"},
                  {"r.contains(40, 20)", "false"},
                  {"typeof r.contains()", "undefined"},
                  {"r.containsPoint({x: 39, y: 59})", "true"},
                  {"r.containsRectangle(new R(15, 25, 5, 5))", "true"},
                  {"r.containsRectangle(new R(15, 25, 50, 5))", "false"},
                  {"r.intersection(new R(30, 50, 100, 100))", "(x=30, y=50, w=10, h=10)"},
                  {"r.intersection(new R(100, 100, 1, 1))", "(x=0, y=0, w=0, h=0)"},
                  {"r.intersects(new R(30, 50, 100, 100))", "true"},
                  {"r.union(new R(0, 0, 5, 5))", "(x=0, y=0, w=40, h=60)"},
                  {"r.union(new R())", "(x=10, y=20, w=30, h=40)"},
                  {"new R(0, 0, 0, 5).isEmpty()", "true"},
                  {"r.equals(new R(10, 20, 30, 40))", "true"},
              });
}

TEST(MatrixClass, BoxesPointsAndInverses) {
  expectTable(R"(
    var M = flash.geom.Matrix
    var m = new M(2, 0, 0, 4, 10, 20)
    var i = m.clone()
    i.invert()
    var s = new M()
    s.scale(2, 3)
    s.translate(1, 1)
    var g = new M()
    g.createGradientBox(1638.4, 3276.8, 0, 100, 200)
    var b = new M()
    b.createBox(2, 3)
    var z = new M(1, 2, 2, 4, 0, 0)
    z.invert()
    var fake = {a: 1, b: 0, c: 0, d: 1, tx: 0, ty: 0}
    fake.rotate = M.prototype.rotate
    fake.rotate(1)
  )",
              {
                  {"new M()", "(a=1, b=0, c=0, d=1, tx=0, ty=0)"},
                  {"m.transformPoint(new flash.geom.Point(1, 1))", "(x=12, y=24)"},
                  {"m.deltaTransformPoint(new flash.geom.Point(1, 1))", "(x=2, y=4)"},
                  {"i", "(a=0.5, b=0, c=0, d=0.25, tx=-5, ty=-5)"},
                  {"s", "(a=2, b=0, c=0, d=3, tx=1, ty=1)"},
                  {"g", "(a=1, b=0, c=0, d=2, tx=919.2, ty=1838.4)"},
                  {"b", "(a=NaN, b=NaN, c=NaN, d=NaN, tx=0, ty=0)"},
                  {"z", "(a=1, b=0, c=0, d=1, tx=0, ty=0)"},
                  {"fake.a", "1"},
              });
}

TEST(ColorTransformClass, RgbJoinsTheOffsetsAndPartialArgumentsAreIgnored) {
  expectTable(R"(
    var C = flash.geom.ColorTransform
    var c = new C(1, 1, 1, 1, 1000, 1000, 1000, 0)
    var d = new C(2, 2, 2)
    var e = new C()
    e.rgb = 0x123456
  )",
              {
                  {"c.rgb", "65793000"},
                  {"d.redMultiplier", "1"},
                  {"e.redOffset", "18"},
                  {"e.blueOffset", "86"},
                  {"e.redMultiplier", "0"},
              });
}

TEST(FlashPackage, OlderMoviesSeeItOnlyOnceItsVersionFlagIsCleared) {
  expectTable("var t1 = typeof flash\nASSetPropFlags(_global, 'flash', 0, 5248)",
              {
                  {"t1", "undefined"},
                  {"typeof flash.geom.Matrix", "function"},
                  {"typeof flash.geom.Transform", "function"},
              },
              7);
}

TEST(DrawingApi, DrawnShapesCountInBoundsAndHitTests) {
  // A filled square with a 4 pixel line, a curve and an empty clip; the
  // bounds reach a line's width beyond its path and take in a curve's
  // control point.
  expectTable(R"(
    var c = _root.createEmptyMovieClip('c', 1)
    c.lineStyle(4, 0xFF0000, 100)
    c.beginFill(0x00FF00, 50)
    c.moveTo(10, 10)
    c.lineTo(50, 10)
    c.lineTo(50, 50)
    c.lineTo(10, 50)
    c.endFill()
    var b = c.getBounds(c)
    var k = _root.createEmptyMovieClip('k', 2)
    k.beginFill(0)
    k.moveTo(0, 0)
    k.curveTo(50, 100, 100, 0)
    k.endFill()
    var kb = k.getBounds(k)
    var e = _root.createEmptyMovieClip('e', 3)
    e.lineStyle(2)
    e.moveTo(0, 0)
    e.lineTo(10, 0)
    e.clear()
  )",
              {
                  {"b.xMin", "6"},
                  {"b.yMax", "54"},
                  {"c.hitTest(30, 30, true)", "true"},
                  {"c.hitTest(60, 30, true)", "false"},
                  {"c.hitTest(30, 60, false)", "false"},
                  {"kb.yMax", "100"},
                  {"k.hitTest(50, 20, true)", "true"},
                  {"k.hitTest(5, 40, true)", "false"},
                  {"e.getBounds(e).xMin", "6710886.35"},
              });
}

}  // namespace
}  // namespace vantorel::player
