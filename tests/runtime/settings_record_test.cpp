/*
 * Checks how a settings record, a list of numbered text lines, is split and applied to window,
 * player and runtime state, and which opacity steps fades take. applySettingsRecord reads lines in
 * order and only the lines present have any effect. The first failed conversion sets error and
 * stops all later lines. closeRule and popupStyle each read one line on their own.
 */
#include <gtest/gtest.h>

#include "runtime/settings_record.h"

namespace vantorel {
namespace {

// Builds a record of size lines, 34 by default, with the given line numbers filled in; at() throws
// for a number past size, so a case cannot write outside a short record.
std::vector<std::string> record(std::initializer_list<std::pair<int, const char*>> set, size_t size = 34) {
  std::vector<std::string> lines(size);
  for (const auto& [n, text] : set) lines.at(n) = text;
  // Numeric lines that are always converted need numbers.
  for (int n : {8, 9, 16, 18, 20})
    if (static_cast<size_t>(n) < size && lines[n].empty()) lines[n] = "0";
  return lines;
}

TEST(SettingsRecord, SplitsAtCrLfOrEither) {
  // CR LF counts as one break, and a lone LF or a lone CR each break too; a trailing break adds no
  // empty last line, but an empty line between two breaks is kept.
  EXPECT_EQ(splitRecordLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(splitRecordLines("a\r\n\r\nb\r\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(splitRecordLines("").empty());
}

TEST(SettingsRecord, LinesShapeWindowAndPlayer) {
  const FrameSize frame{384, 288};
  auto a = applySettingsRecord(record({{1, "BT6"}, {2, "My App"}, {3, "SOT1"}, {4, "FLA"},
                                       {7, "CEN"}, {10, "LO"}, {11, "SM1"}, {12, "LC1"},
                                       {13, "RC3"}, {15, "TR1"}, {16, "200"}, {21, "NO"},
                                       {22, "KAR1"}, {23, "SCA1"}, {24, "#FF0000"},
                                       {25, "#00FF00"}, {27, "SIT1"}, {32, "LM1"}}),
                               frame);
  ASSERT_FALSE(a.error);
  EXPECT_EQ(a.window.border, BorderStyle::None);
  EXPECT_EQ(a.window.caption, "My App");
  EXPECT_EQ(a.window.stayOnTop, true);
  ASSERT_TRUE(a.window.clientSize);
  EXPECT_EQ(a.window.clientSize->width, 384);
  EXPECT_EQ(a.window.centreOnScreen, true);
  EXPECT_EQ(a.player.quality, "Low");
  EXPECT_EQ(a.player.menu, true);
  EXPECT_TRUE(a.state.leftDrag);
  EXPECT_TRUE(a.state.contextMenuOnRightClick);
  EXPECT_TRUE(a.state.transparency);
  EXPECT_EQ(a.state.targetOpacity, 200);
  EXPECT_EQ(a.player.base, "");
  EXPECT_EQ(a.player.scaleMode, 2);
  EXPECT_TRUE(a.state.keepFrameSize);
  // "#FF0000" becomes 0x0000FF, with its bytes reversed so red sits in the low byte, while
  // "#00FF00" reads the same either way.
  EXPECT_EQ(a.window.panelColour, 0x0000FFu);
  EXPECT_EQ(a.player.bgColor, "#00FF00");
  EXPECT_EQ(a.window.colourKey, 0x00FF00u);
  EXPECT_EQ(a.window.trayIcon, true);
  EXPECT_EQ(a.window.removeTaskbarButton, false);
  EXPECT_EQ(a.player.loop, true);
}

TEST(SettingsRecord, OtherwiseColumnAndEdgeCases) {
  auto a = applySettingsRecord(record({{1, "XX"}, {4, "CUS"}, {5, "300"}, {6, "400"}, {10, "HI"},
                                       {24, ""}, {25, ""}, {23, "SCA0"}}),
                               {});
  ASSERT_FALSE(a.error);
  EXPECT_EQ(a.window.border, BorderStyle::Sizeable);
  ASSERT_TRUE(a.window.outerSize);
  EXPECT_EQ(a.window.outerSize->width, 400);
  EXPECT_EQ(a.window.outerSize->height, 300);
  EXPECT_EQ(a.player.quality, "High");
  EXPECT_EQ(a.window.panelColour, 0u);  // empty colour: black
  EXPECT_EQ(a.player.bgColor, "");
  EXPECT_EQ(a.window.colourKey, 0u);
  EXPECT_FALSE(a.state.keepFrameSize);
  EXPECT_EQ(a.player.menu, false);
  EXPECT_EQ(a.player.loop, false);
  EXPECT_EQ(a.player.wmode, std::nullopt);
}

TEST(SettingsRecord, MissingLinesHaveNoEffectAtAll) {
  auto a = applySettingsRecord(record({{1, "BT1"}}, 5), {});
  EXPECT_EQ(a.window.border, BorderStyle::Single);
  EXPECT_EQ(a.player.quality, std::nullopt);  // line 10 absent: not even "High"
  EXPECT_EQ(a.player.loop, std::nullopt);
  EXPECT_EQ(a.window.panelColour, std::nullopt);
}

TEST(SettingsRecord, ConversionErrorStopsLaterLines) {
  auto a = applySettingsRecord(record({{2, "T"}, {16, "lots"}, {22, "KAR1"}}), {});
  ASSERT_TRUE(a.error);
  EXPECT_EQ(*a.error, "'lots' is not a valid integer value");
  EXPECT_EQ(a.window.caption, "T");          // before the bad line: applied
  EXPECT_EQ(a.player.scaleMode, std::nullopt);  // after it: not
  auto bad8 = applySettingsRecord(record({{8, "top"}}), {});  // always converted, also without "CUS"
  EXPECT_TRUE(bad8.error);
  auto badColour = applySettingsRecord(record({{24, "red"}}), {});
  EXPECT_TRUE(badColour.error);
  // Control bytes are shown, and nothing after a NUL goes missing.
  auto withNul = record({});
  // A five-byte value holding NUL and DEL; the message escapes each as \xNN and keeps the text
  // after the NUL.
  withNul[16] = std::string("12\0x\x7f", 5);
  auto nul = applySettingsRecord(withNul, {});
  ASSERT_TRUE(nul.error);
  EXPECT_EQ(*nul.error, "'12\\x00x\\x7f' is not a valid integer value");
  auto noColour = applySettingsRecord(record({{24, "NO"}}), {});
  EXPECT_FALSE(noColour.error);
  EXPECT_EQ(noColour.window.panelColour, std::nullopt);
}

TEST(SettingsRecord, CloseRuleAndPopup) {
  EXPECT_EQ(closeRule(record({{14, "AF4"}})), CloseRule::OnlyForced);
  EXPECT_EQ(closeRule(record({{14, "NOKE"}})), CloseRule::NoKeyExit);
  EXPECT_EQ(closeRule(record({{14, "ESC"}})), CloseRule::Any);
  EXPECT_EQ(closeRule(record({}, 10)), CloseRule::Any);
  EXPECT_TRUE(popupStyle(record({{29, "SC1"}})));
  EXPECT_FALSE(popupStyle(record({{29, "SC0"}})));
}

}  // namespace
}  // namespace vantorel

#include "runtime/fades.h"

namespace vantorel {
namespace {

TEST(Fades, ExactOpacitySteps) {
  // Fade in starts at 1 and climbs by the step, then ends exactly on the target (121, then 125).
  // Fade out starts at the target and keeps only values above 1, so 125 ends at 5 and 21 ends at
  // 11.
  EXPECT_EQ(fadeInSteps(125, 10),
            (std::vector<int>{1, 11, 21, 31, 41, 51, 61, 71, 81, 91, 101, 111, 121, 125}));
  EXPECT_EQ(fadeOutSteps(125, 10),
            (std::vector<int>{125, 115, 105, 95, 85, 75, 65, 55, 45, 35, 25, 15, 5}));
  EXPECT_EQ(fadeInSteps(21, 10), (std::vector<int>{1, 11, 21}));
  EXPECT_EQ(fadeOutSteps(21, 10), (std::vector<int>{21, 11}));
  // Steps that would never end.
  EXPECT_EQ(fadeInSteps(200, 0), (std::vector<int>{200}));
  EXPECT_EQ(fadeInSteps(200, -5), (std::vector<int>{200}));
  EXPECT_EQ(fadeOutSteps(200, 0), (std::vector<int>{200}));
  // No fade at a target of 1 or less.
  EXPECT_TRUE(fadeInSteps(1, 10).empty());
  EXPECT_TRUE(fadeOutSteps(0, 10).empty());
}

}  // namespace
}  // namespace vantorel
