// The placement rule for controls placed by alignment and percentages.

#include "bridge/placement.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

namespace vantorel {
namespace {

TEST(Placement, EdgeCases) {
  const int kKept = -1;  // the side stays as it was
  struct Case {
    const char *h, *v;
    int p, q, areaW, areaH;
    int left, top, width, height;
  } cases[] = {
      // 277.5 and 138.5 go to the even neighbours, 93.5 too.
      {"c", "c", 50, 50, 555, 374, 138, 94, 278, 187},
      {"r", "b", 100, 100, 555, 374, 0, 0, 555, 374},
      {"c", "c", 100, 100, 640, 480, 0, 0, 640, 480},
      {"l", "t", 30, 10, 555, 374, 0, 0, 167, 37},  // 166.5000066
      {"r", "b", 25, 25, 801, 601, 601, 451, 200, 150},
      // Letters are compared exactly: upper case and words leave the side.
      {"L", "T", 50, 50, 200, 100, kKept, kKept, 100, 50},
      {"left", "", 50, 50, 200, 100, kKept, kKept, 100, 50},
      // The quotient is single precision: 0.7f is a little under 0.7.
      {"l", "t", 70, 70, 5, 5, 0, 0, 3, 3},
      // 0.3f is a little over 0.3: 1.5 and a bit rounds up.
      {"l", "t", 30, 30, 5, 5, 0, 0, 2, 2},
      {"c", "c", 0, 0, 555, 374, 278, 187, 0, 0},
      // Beyond the area: the control sticks out on the other side.
      {"r", "b", 200, 150, 100, 100, -100, -50, 200, 150},
  };
  for (const Case& c : cases) {
    const Placement p = placeByRule(c.h, c.v, c.p, c.q, c.areaW, c.areaH);
    const std::string what = std::string(c.h) + "," + c.v + "," + std::to_string(c.p) + "," +
                             std::to_string(c.q) + " in " + std::to_string(c.areaW) + "x" +
                             std::to_string(c.areaH);
    EXPECT_EQ(p.left.value_or(kKept), c.left) << what;
    EXPECT_EQ(p.top.value_or(kKept), c.top) << what;
    EXPECT_EQ(p.width, c.width) << what;
    EXPECT_EQ(p.height, c.height) << what;
  }
}

TEST(Placement, UnknownLettersKeepTheWidgetsOwnSide) {
  QWidget area;
  area.resize(200, 100);
  QWidget control(&area);
  control.setGeometry(7, 9, 10, 10);
  applyPlacement(control, placeByRule("L", "b", 50, 50, area.width(), area.height()));
  EXPECT_EQ(control.geometry(), QRect(7, 50, 100, 50));
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
