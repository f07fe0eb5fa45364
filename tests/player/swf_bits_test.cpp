// The SWF bit reader: fields and records read right, and nothing read past
// the end of the data it was given; then how the movie parser treats tags
// cut short.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "player/swf/bits.h"
#include "player/swf/movie.h"
#include "player/swf/shape_records.h"
#include "player/swf_builder.h"

namespace vantorel::player {
namespace {

// Fields as (value, width in bits), most significant bit first; the last
// byte is padded with zeros as a record's end is.
std::vector<uint8_t> pack(std::initializer_list<std::pair<int64_t, int>> fields) {
  std::vector<uint8_t> out;
  int used = 8;
  for (auto [value, width] : fields) {
    for (int i = width - 1; i >= 0; --i) {
      if (used == 8) {
        out.push_back(0);
        used = 0;
      }
      if ((uint64_t(value) >> i) & 1) out.back() |= uint8_t(0x80 >> used);
      ++used;
    }
  }
  return out;
}

TEST(SwfBits, IntegersAndBitFields) {
  const uint8_t data[] = {0x34, 0x12,       0x78,       0x56, 0x34, 0x12, 0xfe,
                          0xff, 0b10110011, 0b01000000, 'h',  'i',  0,    0xaa};
  BitReader r(data, sizeof data);
  EXPECT_EQ(r.u16(), 0x1234);
  EXPECT_EQ(r.u32(), 0x12345678u);
  EXPECT_EQ(r.s16(), -2);
  EXPECT_EQ(r.ub(3), 0b101u);
  EXPECT_EQ(r.sb(3), -4);  // 100 sign-extended
  EXPECT_EQ(r.sb(4), -3);  // 11 | 01: a field runs on into the next byte
  EXPECT_EQ(r.sb(0), 0);
  EXPECT_EQ(r.str(), "hi");  // a string starts on a whole byte
  EXPECT_EQ(r.u8(), 0xaa);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);

  const uint8_t all[] = {0xff, 0xff, 0xff, 0xff};
  BitReader wide(all, sizeof all);
  EXPECT_EQ(wide.sb(32), -1);
}

TEST(SwfBits, Records) {
  // MATRIX: scale 1.5, -0.5 in 18 bits; rotate 0.25, -0.25 in 17; move 100, -20 in 8.
  std::vector<uint8_t> matrix = pack({{1, 1},
                                      {18, 5},
                                      {98304, 18},
                                      {-32768, 18},
                                      {1, 1},
                                      {17, 5},
                                      {16384, 17},
                                      {-16384, 17},
                                      {8, 5},
                                      {100, 8},
                                      {-20, 8}});
  matrix.push_back(0x5a);
  BitReader m(matrix.data(), matrix.size());
  MatrixRecord got = m.matrix();
  EXPECT_EQ(got.a, 1.5);
  EXPECT_EQ(got.d, -0.5);
  EXPECT_EQ(got.b, 0.25);
  EXPECT_EQ(got.c, -0.25);
  EXPECT_EQ(got.tx, 100);
  EXPECT_EQ(got.ty, -20);
  EXPECT_EQ(m.u8(), 0x5a);  // the record ends on a whole byte

  // Translation only: the other terms keep the identity.
  std::vector<uint8_t> moveOnly = pack({{0, 1}, {0, 1}, {4, 5}, {-3, 4}, {5, 4}});
  BitReader t(moveOnly.data(), moveOnly.size());
  got = t.matrix();
  EXPECT_EQ(got.a, 1);
  EXPECT_EQ(got.b, 0);
  EXPECT_EQ(got.c, 0);
  EXPECT_EQ(got.d, 1);
  EXPECT_EQ(got.tx, -3);
  EXPECT_EQ(got.ty, 5);

  // CXFORMWITHALPHA: add and multiply in 11 bits.
  std::vector<uint8_t> cxa = pack({{1, 1},
                                   {1, 1},
                                   {11, 4},
                                   {128, 11},
                                   {-256, 11},
                                   {512, 11},
                                   {64, 11},
                                   {255, 11},
                                   {-255, 11},
                                   {10, 11},
                                   {0, 11}});
  BitReader ca(cxa.data(), cxa.size());
  ColourTransformRecord c = ca.colourTransform(true);
  const double wantMul[] = {0.5, -1, 2, 0.25}, wantAdd[] = {255, -255, 10, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(c.mul[i], wantMul[i]) << i;
    EXPECT_EQ(c.add[i], wantAdd[i]) << i;
  }
  EXPECT_EQ(ca.remaining(), 0u);

  // CXFORM: multiply only, three channels; alpha stays as it was.
  std::vector<uint8_t> cx = pack({{0, 1}, {1, 1}, {10, 4}, {256, 10}, {128, 10}, {-128, 10}});
  BitReader cr(cx.data(), cx.size());
  c = cr.colourTransform(false);
  EXPECT_EQ(c.mul[0], 1);
  EXPECT_EQ(c.mul[1], 0.5);
  EXPECT_EQ(c.mul[2], -0.5);
  EXPECT_EQ(c.mul[3], 1);
  EXPECT_EQ(c.add[3], 0);
  EXPECT_EQ(cr.remaining(), 0u);

  std::vector<uint8_t> rect = pack({{15, 5}, {-100, 15}, {11000, 15}, {0, 15}, {8000, 15}});
  BitReader rr(rect.data(), rect.size());
  Rect b = rr.rect();
  EXPECT_EQ(b.xMin, -100);
  EXPECT_EQ(b.xMax, 11000);
  EXPECT_EQ(b.yMin, 0);
  EXPECT_EQ(b.yMax, 8000);
  EXPECT_TRUE(rr.ok());
}

// Each reader is given `size` bytes of `data`; the bytes after them stand
// for memory it does not own and must never show in a result.
TEST(SwfBits, ReadingPastTheEndGivesZeroAndFails) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    size_t size;
    std::function<uint64_t(BitReader&)> read;
    uint64_t want;
    bool ok;
  };
  const Case cases[] = {
      {"u8 of nothing", {0x11}, 0, [](BitReader& r) { return r.u8(); }, 0, false},
      {"u16 of one byte", {0x34, 0x12}, 1, [](BitReader& r) { return r.u16(); }, 0, false},
      {"u16 of two", {0x34, 0x12, 0x99}, 2, [](BitReader& r) { return r.u16(); }, 0x1234, true},
      {"u32 of three", {1, 2, 3, 4}, 3, [](BitReader& r) { return r.u32(); }, 0, false},
      {"bits beyond the byte", {0xff, 0xff}, 1, [](BitReader& r) { return r.ub(12); }, 0, false},
      {"signed bits beyond",
       {0xff, 0xff},
       1,
       [](BitReader& r) { return uint64_t(r.sb(9)); },
       0,
       false},
      {"a whole byte after bits",
       {0xff, 0xff},
       1,
       [](BitReader& r) {
         r.ub(3);
         return r.u8();
       },
       0,
       false},
      {"skip past the end",
       {1, 2, 3},
       2,
       [](BitReader& r) {
         r.skip(3);
         return r.u8();
       },
       0,
       false},
      {"skip to the end",
       {1, 2, 3},
       2,
       [](BitReader& r) {
         r.skip(2);
         return r.remaining();
       },
       0,
       true},
      {"seek past the end",
       {1, 2, 3},
       2,
       [](BitReader& r) {
         r.seek(3);
         return r.u8();
       },
       0,
       false},
      {"reads after a failure",
       {0x34, 0x12, 0x56},
       3,
       [](BitReader& r) {
         r.u32();
         return r.u8();
       },
       0,
       false},
  };
  for (const Case& c : cases) {
    BitReader r(c.data.data(), c.size);
    EXPECT_EQ(c.read(r), c.want) << c.what;
    EXPECT_EQ(r.ok(), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(r.pos(), c.size) << c.what;
    }
  }
}

TEST(SwfBits, StringsCutShort) {
  const uint8_t data[] = {'a', 'b', 'c'};
  BitReader strict(data, 2);
  EXPECT_EQ(strict.str(), "ab");
  EXPECT_FALSE(strict.ok());

  BitReader loose(data, 2);
  EXPECT_EQ(loose.strToEnd(), "ab");
  EXPECT_TRUE(loose.ok());
  EXPECT_EQ(loose.strToEnd(), "");
  EXPECT_TRUE(loose.ok());
}

// Tag bodies, little-endian, as the parser sees them.
std::vector<uint8_t> le16(uint16_t v) {
  return {uint8_t(v & 0xff), uint8_t(v >> 8)};
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(SwfBits, ParserRefusesADefinitionItCannotRead) {
  // DefineEditText that says it has a font, then ends before the font id.
  std::vector<uint8_t> rect = pack({{1, 5}, {0, 1}, {0, 1}, {0, 1}, {0, 1}});
  test::Tags t;
  t.tag(tag::DefineEditText, join({le16(5), rect, {0x01, 0x00}})).showFrame();
  try {
    parseMovie(test::movie(t));
    FAIL() << "a cut-short text field was accepted";
  } catch (const MovieError& e) {
    EXPECT_STREQ(e.what(), "The movie is damaged: data ends unexpectedly");
  }
}

TEST(SwfBits, ParserKeepsWhatWasReadWhole) {
  test::Tags t;
  t.tag(tag::DefineFont, le16(1));
  // Font information whose name runs past the end of the tag changes nothing...
  t.tag(tag::DefineFontInfo, join({le16(1), {5, 'A', 'r'}}));
  // ...a whole one names the font and gives its codes.
  t.tag(tag::DefineFont, le16(2));
  t.tag(tag::DefineFontInfo2,
        join({le16(2), {5, 'S', 'a', 'n', 's', 0}, {0x01, 0}, le16('x'), le16('y')}));
  // DefineFont2 with three glyphs whose code table stops after two codes.
  t.tag(tag::DefineFont2, join({le16(3),
                                {0x04, 0, 1, 'F'},
                                le16(3),
                                le16(8),
                                le16(8),
                                le16(8),
                                le16(8),
                                le16('a'),
                                le16('b'),
                                {'c'}}));
  t.showFrame();
  auto movie = parseMovie(test::movie(t));
  const Character& first = movie->characters.at(1);
  EXPECT_EQ(first.fontName, "");
  EXPECT_TRUE(first.fontCodes.empty());
  const Character& second = movie->characters.at(2);
  EXPECT_EQ(second.fontName, "Sans");
  EXPECT_EQ(second.fontCodes, (std::vector<uint16_t>{'x', 'y'}));
  const Character& third = movie->characters.at(3);
  EXPECT_EQ(third.fontName, "F");
  EXPECT_EQ(third.fontCodes, (std::vector<uint16_t>{'a', 'b'}));
}

// Shape records as the walker hands them on, one line each.
class RecordLog : public ShapeRecordVisitor {
 public:
  bool newStyles(BitReader& r) override {
    lines.push_back("styles " + std::to_string(r.u8()));
    return stylesOk;
  }
  bool styleChange(const ShapeStyleChange& c) override {
    std::string s = "style";
    if (c.hasMove) s += " move " + std::to_string(c.moveX) + "," + std::to_string(c.moveY);
    if (c.hasFill0) s += " f0 " + std::to_string(c.fill0);
    if (c.hasFill1) s += " f1 " + std::to_string(c.fill1);
    if (c.hasLine) s += " l " + std::to_string(c.line);
    if (c.hasNewStyles) s += " new";
    lines.push_back(s);
    return lines.size() < stopAfter;
  }
  bool edge(const ShapeEdge& e) override {
    auto at = [](int64_t x, int64_t y) { return std::to_string(x) + "," + std::to_string(y); };
    lines.push_back((e.curve ? "curve " : "line ") + at(e.fromX, e.fromY) + " " +
                    at(e.controlX, e.controlY) + " " + at(e.toX, e.toY));
    return lines.size() < stopAfter;
  }

  std::vector<std::string> lines;
  bool stylesOk = true;
  size_t stopAfter = SIZE_MAX;
};

TEST(ShapeRecords, EdgesFollowThePenFromTheLastMove) {
  std::vector<uint8_t> data = pack({
      {0, 1}, {0b01111, 5}, {7, 5}, {10, 7}, {-20, 7}, {1, 2},  {2, 2}, {1, 1},  // move, styles
      {1, 1}, {1, 1},       {3, 4}, {1, 1},  {5, 5},   {-3, 5},                  // general line
      {1, 1}, {1, 1},       {0, 4}, {0, 1},  {1, 1},   {-2, 2},                  // vertical
      {1, 1}, {1, 1},       {0, 4}, {0, 1},  {0, 1},   {1, 2},                   // horizontal
      {1, 1}, {0, 1},       {2, 4}, {3, 4},  {-4, 4},  {7, 4},  {0, 4},          // curve
      {0, 1}, {0, 5},                                                            // end
      {1, 1}, {1, 1},       {0, 4}, {0, 1},  {0, 1},   {1, 2},  // after the end: never read
  });
  BitReader r(data.data(), data.size());
  RecordLog log;
  walkShapeRecords(r, 2, 1, true, log);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "style move 10,-20 f0 1 f1 2 l 1",
                           "line 10,-20 15,-23 15,-23",
                           "line 15,-23 15,-25 15,-25",
                           "line 15,-25 16,-25 16,-25",
                           "curve 16,-25 19,-29 26,-29",
                       }));
}

TEST(ShapeRecords, NewStylesGoThroughTheHookAndChangeTheIndexWidths) {
  // Fill 0 = 1 in one bit, new styles (one byte for the hook), widths 3 and
  // 0, then a fill 0 of 5 in the new width.
  std::vector<uint8_t> data = pack({{0, 1},
                                    {0b10010, 5},
                                    {1, 1},
                                    {0, 1},
                                    {0xab, 8},
                                    {3, 4},
                                    {0, 4},
                                    {0, 1},
                                    {0b00010, 5},
                                    {5, 3},
                                    {0, 1},
                                    {0, 5}});
  BitReader r(data.data(), data.size());
  RecordLog log;
  walkShapeRecords(r, 1, 1, true, log);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"styles 171", "style f0 1 new", "style f0 5"}));

  // Where new styles are not allowed the flag is ignored: nothing follows it.
  std::vector<uint8_t> old = pack({{0, 1}, {0b10010, 5}, {1, 1}, {0, 1}, {0, 5}});
  BitReader o(old.data(), old.size());
  RecordLog oldLog;
  walkShapeRecords(o, 1, 1, false, oldLog);
  EXPECT_EQ(oldLog.lines, (std::vector<std::string>{"style f0 1"}));
}

TEST(ShapeRecords, DamageOrTheCallerEndsTheWalk) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    bool stylesOk;
    size_t stopAfter;
    std::vector<std::string> expected;
  };
  std::vector<uint8_t> twoEdges = pack({{1, 1},
                                        {1, 1},
                                        {0, 4},
                                        {0, 1},
                                        {0, 1},
                                        {1, 2},
                                        {1, 1},
                                        {1, 1},
                                        {0, 4},
                                        {0, 1},
                                        {0, 1},
                                        {1, 2}});
  const Case cases[] = {
      // 24 bits hold the edge up to its dx; its dy is cut off.
      {"edge cut short", pack({{1, 1}, {1, 1}, {15, 4}, {1, 1}, {100, 17}}), true, SIZE_MAX, {}},
      {"style change cut short",
       pack({{0, 1}, {0b00001, 5}, {20, 5}, {3, 20}}),
       true,
       SIZE_MAX,
       {}},
      {"damaged styles",
       pack({{0, 1}, {0b10000, 5}, {0, 2}, {7, 8}, {0, 8}, {1, 1}, {1, 1}}),
       false,
       SIZE_MAX,
       {"styles 7"}},
      {"caller stops", twoEdges, true, 1, {"line 0,0 1,0 1,0"}},
      {"no end record", twoEdges, true, SIZE_MAX, {"line 0,0 1,0 1,0", "line 1,0 2,0 2,0"}},
  };
  for (const Case& c : cases) {
    BitReader r(c.data.data(), c.data.size());
    RecordLog log;
    log.stylesOk = c.stylesOk;
    log.stopAfter = c.stopAfter;
    walkShapeRecords(r, 1, 1, true, log);
    EXPECT_EQ(log.lines, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace vantorel::player
