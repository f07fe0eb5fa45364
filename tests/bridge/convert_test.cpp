#include <gtest/gtest.h>

#include "bridge/convert.h"
#include "bridge/errors.h"

namespace vantorel {
namespace {

TEST(StrictInteger, AcceptsDecimalWithSignOnly) {
  const std::pair<const char*, int64_t> good[] = {
      {"0", 0}, {"42", 42}, {"-17", -17}, {"+5", 5}, {"007", 7},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}};
  for (const auto& [text, value] : good) EXPECT_EQ(strictInteger(text), value) << text;
  for (const char* bad : {"", "-", "+", " 1", "1 ", "1.5", "0x10", "$10", "12a", "9223372036854775808"})
    EXPECT_THROW(strictInteger(bad), CommandError) << bad;
  EXPECT_THROW(strictInt("3000000000"), CommandError);
  try {
    strictInteger("abc");
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
  }
}

TEST(LenientNumber, FollowsTheSixSteps) {
  const std::pair<const char*, double> cases[] = {
      {"", 0},           {"abc", 0},       {"12", 12},     {"-12", -12},     {"1-2", -12},
      {"1,234.5", 1234.5},  // the thousands separator becomes a decimal one; the last counts
      {"1.2.3", 12.3},   {".5", 0.5},      {"5.", 5},      {"x7y", 7},       {"--3", -3},
  };
  for (const auto& [text, value] : cases) EXPECT_DOUBLE_EQ(lenientNumber(text), value) << text;
  EXPECT_EQ(lenientInteger("-7.9"), -7);
  EXPECT_EQ(lenientInteger("7.9"), 7);
  // A German locale swaps the two separators.
  EXPECT_DOUBLE_EQ(lenientNumber("1.234,5", ',', '.'), 1234.5);
}

TEST(ColourValue, ReadsRedGreenBlueIntoBgr) {
  EXPECT_EQ(colourValue("#FF0000"), 0x0000FFu);
  EXPECT_EQ(colourValue("x00ff00"), 0x00FF00u);
  EXPECT_EQ(colourValue("#0000FF"), 0xFF0000u);
  EXPECT_EQ(colourValue("#123456"), 0x563412u);
  EXPECT_EQ(colourValue(""), 0u);
  for (const char* bad : {"#12", "#GG0000", "123456"}) EXPECT_THROW(colourValue(bad), CommandError) << bad;
}

TEST(Rounding, HalvesGoToEven) {
  EXPECT_EQ(roundHalfEven(0.5), 0);
  EXPECT_EQ(roundHalfEven(1.5), 2);
  EXPECT_EQ(roundHalfEven(2.5), 2);
  EXPECT_EQ(roundHalfEven(-2.5), -2);
  EXPECT_EQ(roundHalfEven(2.6), 3);
}

TEST(Lists, LineAndSeparatedLayouts) {
  EXPECT_EQ(lineList({"a", "b"}), "a\r\nb\r\n");
  EXPECT_EQ(lineList({}), "");
  EXPECT_EQ(separatedList({"a", "b", "c"}, "|"), "a|b|c");
  EXPECT_EQ(separatedList({}, "|"), "");
  EXPECT_EQ(slashPath("C:\\data\\x.txt"), "C:/data/x.txt");
}

}  // namespace
}  // namespace vantorel
