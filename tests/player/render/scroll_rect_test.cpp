// Scroll rectangles: a clip's content is cropped to the rectangle, which is
// scaled and turned with the clip, and scrolled so that the rectangle's
// corner sits at the clip's origin, by whole pixels. Checked on aliased
// pictures of small scripted movies.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <string>
#include <utility>

#include "player/engine.h"
#include "player/render/picture_checks.h"
#include "player/render/renderer.h"
#include "player/script_text.h"
#include "swfasm/assembler.h"

namespace vantorel::player::render {
namespace {

class ScrollRectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "player_render_scroll_rect_test";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
  }

  // The picture of a movie whose first frame runs `script`.
  QImage draw(const std::string& script) {
    Engine engine;
    engine.loadBytes(
        swfasm::assemble("size 60 60\nbackground #000000\nversion 8\nframe\ndoaction\n" +
                         vantorel::test::ScriptText::compile(script) + "end\n"));
    engine.advanceFrame();
    Renderer renderer;
    RenderOptions aliased;
    aliased.antialias = false;
    return test::drawStage(engine, renderer, aliased);
  }
};

// The first and last red pixel along row (or column) `at`; -1 when none.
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

// Script lines drawing a red square from (0, 0) to (40, 40) in clip `c`.
std::string redSquare(const std::string& c) {
  return c + ".beginFill(0xff0000)\n" + c + ".moveTo(0, 0)\n" + c + ".lineTo(40, 0)\n" + c +
         ".lineTo(40, 40)\n" + c + ".lineTo(0, 40)\n" + c + ".lineTo(0, 0)\n" + c + ".endFill()\n";
}

TEST_F(ScrollRectTest, ContentIsCroppedAndScrolledToTheOrigin) {
  // The clip `c` holds the square at (10, 10) unless the case moves it;
  // spans are measured along row `row` and column `column`.
  struct Case {
    const char* what;
    std::string script;
    int row, column;
    std::pair<int, int> across, down;
  } cases[] = {
      {"the window starts at the origin",
       "c.scrollRect = new flash.geom.Rectangle(0, 0, 20, 20)",
       15,
       15,
       {10, 29},
       {10, 29}},
      {"the rectangle's corner is brought to the origin",
       "c.scrollRect = new flash.geom.Rectangle(30, 25, 20, 20)",
       12,
       12,
       {10, 19},
       {10, 24}},
      {"the window and the scroll scale with the clip",
       "c._xscale = 200\nc.scrollRect = new flash.geom.Rectangle(30, 30, 20, 20)",
       12,
       12,
       {10, 29},
       {10, 19}},
      {"the window turns with the clip",
       "c._x = 50\nc._rotation = 90\nc.scrollRect = new flash.geom.Rectangle(30, 30, 20, 20)",
       15,
       45,
       {40, 49},
       {10, 19}},
      {"a scroll between pixels moves the content by whole pixels",
       "c.scrollRect = new flash.geom.Rectangle(30.6, 30.6, 20, 20)",
       12,
       12,
       {10, 19},
       {10, 19}},
      {"an origin between pixels is taken to the pixel it lies in",
       "c._x = 10.6\nc._y = 10.6\nc.scrollRect = new flash.geom.Rectangle(0, 0, 20, 20)",
       15,
       15,
       {10, 29},
       {10, 29}},
      {"a cached clip's window lands on the nearest pixel",
       "c._x = 10.6\nc._y = 10.6\nc.cacheAsBitmap = true\n"
       "c.scrollRect = new flash.geom.Rectangle(0, 0, 20, 20)",
       15,
       15,
       {11, 30},
       {11, 30}},
      {"nested windows crop each other",
       "c.createEmptyMovieClip('d', 1)\n" + redSquare("c.d") +
           "c.d._x = 15\nc.d._y = 15\nc.d.scrollRect = new flash.geom.Rectangle(0, 0, 10, 10)\n"
           "c.scrollRect = new flash.geom.Rectangle(0, 0, 20, 20)\nc.clear()",
       27,
       27,
       {25, 29},
       {25, 29}},
      {"a window with nothing in it shows nothing",
       "c.scrollRect = new flash.geom.Rectangle(100, 100, 20, 20)",
       15,
       15,
       {-1, -1},
       {-1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QImage img = draw("_root.createEmptyMovieClip('c', 1)\n" + redSquare("c") +
                      "c._x = 10\nc._y = 10\n" + c.script + "\n");
    EXPECT_EQ(redSpan(img, c.row, true), c.across);
    EXPECT_EQ(redSpan(img, c.column, false), c.down);
  }
}

TEST_F(ScrollRectTest, HugeAndOddRectanglesDrawSafely) {
  // Values beyond any picture, negative sizes and non-numbers: nothing is
  // drawn out of place and the engine carries on.
  const char* rects[] = {
      "new flash.geom.Rectangle(1e300, -1e300, 1e300, 1e300)",
      "new flash.geom.Rectangle(0, 0, -20, 20)",
      "new flash.geom.Rectangle('a', 0, 20, 20)",
      "{x: 0, y: 0, width: 20, height: 20}",
  };
  for (const char* r : rects) {
    SCOPED_TRACE(r);
    QImage img = draw("_root.createEmptyMovieClip('c', 1)\n" + redSquare("c") +
                      "c._x = 10\nc._y = 10\nc.scrollRect = " + r + "\n");
    auto span = redSpan(img, 15, true);
    EXPECT_TRUE(span.first == -1 || span.first >= 10) << span.first;
  }
}

}  // namespace
}  // namespace vantorel::player::render
