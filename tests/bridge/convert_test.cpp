/*
 * Checks the bridge's text conversions by example: strict and lenient number reading, colour text
 * to a BGR value, half-to-even rounding, bytes read as UTF-8 or else Windows-1252, and list
 * joining. Each test runs one function over a table of inputs and expected outputs, bad inputs
 * must throw CommandError, and no state is shared between tests.
 */
#include <gtest/gtest.h>

#include "bridge/convert.h"
#include "bridge/errors.h"

namespace vantorel {
namespace {

// Only an optional sign and decimal digits are taken, leading zeros included, over exactly the
// int64_t range, so one past INT64_MAX is refused rather than wrapped.
TEST(StrictInteger, AcceptsDecimalWithSignOnly) {
  const std::pair<const char*, int64_t> good[] = {
      {"0", 0}, {"42", 42}, {"-17", -17}, {"+5", 5}, {"007", 7},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}};
  for (const auto& [text, value] : good) EXPECT_EQ(strictInteger(text), value) << text;
  for (const char* bad : {"", "-", "+", " 1", "1 ", "1.5", "0x10", "$10", "12a", "9223372036854775808"})
    EXPECT_THROW(strictInteger(bad), CommandError) << bad;
  // strictInt refuses 3000000000, which fits int64_t, so its range is narrower than
  // strictInteger's.
  EXPECT_THROW(strictInt("3000000000"), CommandError);
  try {
    strictInteger("abc");
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
  }
}

// Lenient reading never throws: other characters are skipped, a minus anywhere makes the result
// negative, and of several separators only the last is decimal, so "1-2" gives -12 and "1.2.3"
// gives 12.3.
TEST(LenientNumber, FollowsTheSixSteps) {
  const std::pair<const char*, double> cases[] = {
      {"", 0},           {"abc", 0},       {"12", 12},     {"-12", -12},     {"1-2", -12},
      {"1,234.5", 1234.5},  // the thousands separator becomes a decimal one; the last counts
      {"1.2.3", 12.3},   {".5", 0.5},      {"5.", 5},      {"x7y", 7},       {"--3", -3},
  };
  for (const auto& [text, value] : cases) EXPECT_DOUBLE_EQ(lenientNumber(text), value) << text;
  // The fraction is cut toward zero, not rounded.
  EXPECT_EQ(lenientInteger("-7.9"), -7);
  EXPECT_EQ(lenientInteger("7.9"), 7);
  // A German locale swaps the two separators.
  EXPECT_DOUBLE_EQ(lenientNumber("1.234,5", ',', '.'), 1234.5);
}

// Hex pairs are read as red, green, blue and returned with blue highest: "#123456" gives 0x563412.
// '#' or 'x' may lead; "" gives 0.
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

// Valid UTF-8 comes back unchanged; otherwise every byte, valid sequences included, is read as
// Windows-1252.
TEST(AnsiText, Utf8StaysAndWindowsTextIsReadAsWindows1252) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain ASCII\r\n", "plain ASCII\r\n"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xEF\xBB\xBF"
       "bom",
       "\xEF\xBB\xBF"
       "bom"},  // valid UTF-8: the mark stays
      {"caf\xE9", "caf\xC3\xA9"},
      {"\x80\x85\x8A\x99\x9F", "\xE2\x82\xAC\xE2\x80\xA6\xC5\xA0\xE2\x84\xA2\xC5\xB8"},
      // The five bytes the code page leaves free come through as the C1 controls.
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"\xA0\xFF", "\xC2\xA0\xC3\xBF"},
      // One byte that is not UTF-8 makes the whole text Windows text.
      {"\xC3\xA9 and \xE9", "\xC3\x83\xC2\xA9 and \xC3\xA9"},
      // Overlong forms, surrogates, values past U+10FFFF and cut sequences are not UTF-8.
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
      {"ab\xE2\x82", "ab\xC3\xA2\xE2\x80\x9A"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(ansiText(bytes), text) << bytes;
}

// lineList ends every item, the last too, with CR LF; separatedList puts the separator only
// between items.
TEST(Lists, LineAndSeparatedLayouts) {
  EXPECT_EQ(lineList({"a", "b"}), "a\r\nb\r\n");
  EXPECT_EQ(lineList({}), "");
  EXPECT_EQ(separatedList({"a", "b", "c"}, "|"), "a|b|c");
  EXPECT_EQ(separatedList({}, "|"), "");
  EXPECT_EQ(slashPath("C:\\data\\x.txt"), "C:/data/x.txt");
}

}  // namespace
}  // namespace vantorel
