// Text as scripts read it back from the movie: the format a timeline text
// field starts with, and static text through TextSnapshot.

#include <gtest/gtest.h>

#include "player/engine.h"
#include "player/swf_builder.h"

namespace vantorel::player {
namespace {

using test::Actions;
using test::Tags;

std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(uint8_t(v));
  return out;
}

// DefineFont2 "Arial" with one glyph whose code is 'A'.
std::vector<uint8_t> fontTag() {
  return bytesOf({1, 0,                              // id
                  0, 0, 5, 'A', 'r', 'i', 'a', 'l',  // flags, language, name
                  1, 0,                              // one glyph
                  4, 0, 6, 0,                        // its offset, the code table's offset
                  0x10, 0x00,                        // the glyph: an empty shape
                  'A'});
}

// A field with text "A": 18 px in font 1, centred, margins 2 and 3 px,
// indent 1 px, leading 2 px.
std::vector<uint8_t> editTextTag() {
  return bytesOf({2,    0,    0x00,                         // id, empty bounds
                  0x89, 0x20,                               // text, read-only, font; layout
                  1,    0,    0x68, 0x01,                   // font 1 at 360 twips
                  2,    40,   0,    60,   0, 20, 0, 40, 0,  // centre, margins, indent, leading
                  0,    'A',  0});                          // no variable; the text
}

// Static text: glyph 0 of font 1.
std::vector<uint8_t> staticTextTag() {
  return bytesOf({3, 0, 0x00, 0x00,               // id, bounds, matrix
                  8, 8,                           // glyph and advance bits
                  0x88, 1, 0, 240, 0, 1, 0, 100,  // font 1, one glyph
                  0});
}

// Traces `expression.property` for a method called without arguments.
Actions& traceCall(Actions& a, const std::string& object, const std::string& method,
                   const std::string& property) {
  a.pushInt(0).push(object).getVar().push(method).op(0x52).push(property).op(0x4E).trace();
  return a;
}

std::string play(const Tags& tags) {
  Engine e;
  std::string out;
  e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
  e.loadBytes(test::movie(tags, 8));
  e.advanceFrame();
  return out;
}

Actions snapshotText() {
  Actions a;
  // trace(this.getTextSnapshot().getText(0, 10))
  a.pushInt(10).pushInt(0).pushInt(2);
  a.pushInt(0).push("this").getVar().push("getTextSnapshot").op(0x52);
  a.push("getText").op(0x52).trace();
  return a;
}

TEST(TextObjects, TimelineFieldStartsWithTheMoviesFormat) {
  Actions a;
  for (const char* p : {"font", "size", "align", "leftMargin", "rightMargin", "indent", "leading"})
    traceCall(a, "tf", "getNewTextFormat", p);
  traceCall(a, "tf", "getTextFormat", "size");
  Tags t;
  t.tag(48, fontTag()).tag(37, editTextTag()).place(2, 1, "tf").doAction(a).showFrame();
  EXPECT_EQ(play(t), "Arial\n18\ncenter\n2\n3\n1\n2\n18\n");
}

TEST(TextObjects, SnapshotReadsStaticTextThroughTheFont) {
  Tags t;
  t.tag(48, fontTag()).tag(11, staticTextTag()).place(3, 1, "");
  t.doAction(snapshotText()).showFrame();
  EXPECT_EQ(play(t), "A\n");
}

TEST(TextObjects, DamagedFontCostsItsGlyphCodesOnly) {
  // The name claims five bytes and the glyph table is missing.
  auto font = bytesOf({1, 0, 0, 0, 5, 'A', 'r'});
  Actions a = snapshotText();
  traceCall(a, "tf", "getNewTextFormat", "font");
  Tags t;
  t.tag(48, font).tag(11, staticTextTag()).tag(37, editTextTag()).place(3, 1, "");
  t.place(2, 2, "tf").doAction(a).showFrame();
  EXPECT_EQ(play(t), "\nAr\n");
}

TEST(TextObjects, FontWithTheMostGlyphsKeepsItsCodes) {
  // 65535 glyphs, wide offsets: every glyph is the same empty shape, glyph 0
  // has the code 'Z'.
  std::vector<uint8_t> font = bytesOf({1, 0, 0x08, 0, 5, 'A', 'r', 'i', 'a', 'l', 0xff, 0xff});
  const uint32_t offsets = 65536 * 4;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) font.push_back(uint8_t(v >> (8 * i)));
  };
  for (int i = 0; i < 65535; ++i) u32(offsets);
  u32(offsets + 2);
  font.push_back(0x10);
  font.push_back(0x00);
  font.push_back('Z');
  font.insert(font.end(), 65534, 'a');
  Tags t;
  t.tag(48, font).tag(11, staticTextTag()).place(3, 1, "");
  t.doAction(snapshotText()).showFrame();
  EXPECT_EQ(play(t), "Z\n");
}

}  // namespace
}  // namespace vantorel::player
