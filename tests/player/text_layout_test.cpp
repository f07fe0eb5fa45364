// Text fields as the player lays them out and writes them back: HTML read
// into formatted characters and written in the player's spelling, and the
// metrics of text in a made-up embedded font (advances, kerning, ascent,
// descent, leading, the 2-pixel gutter) and where the characters are
// drawn, as tables of cases.

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QString>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "player/display/display_object.h"
#include "player/engine.h"
#include "player/render/text_layout.h"
#include "player/script_text.h"
#include "swfasm/assembler.h"

namespace vantorel::player {
namespace {

// DefineFont2 "Test", 1024 units to the em, with a layout: 'A' advances
// 512 and ' ' 256, ascent 800, descent 200, leading 100, and the pair "AA"
// kerned by -128.
const char* const kFont =
    "tag 48 0100 80 00 0454657374 0200 0600 0800 0a00 1000 1000 4120"
    " 2003 c800 6400 0002 0001 00 00 0100 4141 80ff\n";

std::string run(const std::string& script) {
  Engine e;
  std::string out;
  e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
  e.loadBytes(swfasm::assemble(std::string("version 8\nframe\n") + kFont + "doaction\n" +
                               test::ScriptText::compile(script) + "end\n"));
  e.advanceFrame();
  return out;
}

struct Case {
  const char* script;  // makes field t; its last statement traces
  const char* expected;
};

void expectCases(const std::string& setup, const std::vector<Case>& cases) {
  for (const Case& c : cases)
    EXPECT_EQ(run(setup + "\n" + c.script), std::string(c.expected) + "\n") << c.script;
}

const char* const kHtmlField = R"(
  this.createTextField('t', 1, 0, 0, 200, 100)
  t.html = true
  t.multiline = true)";

std::string font(const std::string& inner) {
  return R"(<FONT FACE="Times New Roman" SIZE="12" COLOR="#000000" LETTERSPACING="0" KERNING="0">)" +
         inner + "</FONT>";
}

TEST(TextHtml, ReadAndWrittenBackInThePlayersSpelling) {
  const std::string p = R"(<P ALIGN="LEFT">)";
  std::vector<std::pair<std::string, std::string>> rows = {
      {"<p align='center'>a<b>b</b></p>", R"(<P ALIGN="CENTER">)" + font("a<B>b</B>") + "</P>"},
      {"<i>i</i><u>u</u>", p + font("<I>i</I><U>u</U>") + "</P>"},
      {"a&lt;b&amp;&#65;&quot;", p + font("a&lt;b&amp;A&quot;") + "</P>"},
      {"<p>one</p><p>two</p>", p + font("one") + "</P>" + p + font("two") + "</P>"},
      {"x<br>y", p + font("x") + "</P>" + p + font("y") + "</P>"},
      {"<textformat leading='4' indent='2'><li>x</li></textformat>",
       R"(<TEXTFORMAT INDENT="2" LEADING="4"><LI>)" + font("x") + "</LI></TEXTFORMAT>"},
      {"<a href='u' target='_blank'>l</a>",
       p + font(R"(<A HREF="u" TARGET="_blank">l</A>)") + "</P>"},
      {"<font face='Arial' size='20'>A<font color='#FF0000'>B</font></font>",
       p + R"(<FONT FACE="Arial" SIZE="20" COLOR="#000000" LETTERSPACING="0" KERNING="0">)" +
           R"(A<FONT COLOR="#FF0000">B</FONT></FONT></P>)"},
      {"<unknown>kept</unknown><img src='x'>", p + font("kept") + "</P>"},
      // White space alone between tags is no text.
      {"<b> </b>", ""},
  };
  for (const auto& [in, out] : rows) {
    std::string script =
        std::string(kHtmlField) + "\nt.htmlText = \"" + in + "\"\ntrace(t.htmlText)";
    EXPECT_EQ(run(script), out + "\n") << in;
  }
}

TEST(TextHtml, FontColoursAndBrokenTags) {
  // A colour is "#" and hexadecimal digits up to the first other
  // character, kept to 24 bits; without "#" it is black. An attribute
  // value without quotes ends the text there.
  expectCases(
      kHtmlField,
      {
          {"t.htmlText = \"<font color='#ff'>x</font>\"\n"
           "trace(t.getTextFormat(0).color)",
           "255"},
          {"t.htmlText = \"<font color='#ff0'>x</font>\"\n"
           "trace(t.getTextFormat(0).color)",
           "4080"},
          {"t.htmlText = \"<font color='#ff00gp'>x</font>\"\n"
           "trace(t.getTextFormat(0).color)",
           "65280"},
          {"t.htmlText = \"<font color='#ff00ffffee'>x</font>\"\n"
           "trace(t.getTextFormat(0).color)",
           "16777198"},
          {"t.htmlText = \"<font color='ff00ff'>x</font>\"\n"
           "trace(t.getTextFormat(0).color)",
           "0"},
          {"t.htmlText = \"a<font color=#00FF00>b</font>\"\ntrace(t.text)", "a"},
          {"t.condenseWhite = true\nt.htmlText = 'a \\n  b'\ntrace(t.text)", "a b"},
          // Plain text in an HTML field is written back escaped.
          {"t.text = '<b>'\ntrace(t.htmlText)",
           R"(<P ALIGN="LEFT"><FONT FACE="Times New Roman" SIZE="12" COLOR="#000000" LETTERSPACING="0" KERNING="0">&lt;b&gt;</FONT></P>)"},
      });
}

const char* const kFontField = R"(
  this.createTextField('t', 1, 0, 0, 100, 100)
  t.embedFonts = true
  var f = new TextFormat('Test', 20)
  t.setNewTextFormat(f))";

TEST(TextMetrics, EmbeddedFontLayout) {
  // At 20 px: 'A' 10 px, ' ' 5 px, "AA" kerned 2.5 px closer; a line is
  // ascent 15.625 + descent 3.906 (+ leading) high, counted in whole pixels.
  expectCases(
      kFontField,
      {
          {"t.text = 'AA A'\ntrace(t.textWidth)", "35"},
          {"t.text = 'AA A'\ntrace(t.textHeight)", "19"},
          {"f.kerning = true\nt.setNewTextFormat(f)\nt.text = 'AA A'\ntrace(t.textWidth)", "32"},
          {"f.letterSpacing = 1\nt.setNewTextFormat(f)\nt.text = 'AA'\ntrace(t.textWidth)", "22"},
          {"f.leading = 5\nt.setNewTextFormat(f)\nt.text = 'A'\ntrace(t.textHeight)", "24"},
          {"t.text = ''\ntrace(t.textHeight)", "0"},
          // Wrapped after the space at 30 px (26 inside the gutter).
          {"t.wordWrap = true\nt._width = 30\nt.text = 'AA A'\ntrace(t.textWidth)", "20"},
          {"t.wordWrap = true\nt._width = 30\nt.text = 'AA A'\ntrace(t.textHeight)", "38"},
          // A word longer than the line breaks between characters.
          {"t.wordWrap = true\nt._width = 15\nt.text = 'AAA'\ntrace(t.textHeight)", "57"},
          // Lines of 19.53 px: one fits in 24 px, three lines scroll twice.
          {"t.wordWrap = true\nt._width = 15\nt._height = 24\nt.text = 'AAA'\n"
           "trace(t.maxscroll)",
           "3"},
          {"t.wordWrap = true\nt._width = 15\nt._height = 24\nt.text = 'AAA'\n"
           "t.scroll = 9\ntrace(t.scroll)",
           "3"},
          {"t.wordWrap = true\nt._width = 15\nt._height = 44\nt.text = 'AAA'\n"
           "trace(t.bottomScroll)",
           "2"},
          {"t.text = 'AAAAAAAAAAAA'\ntrace(t.maxhscroll)", "24"},
      });
}

TEST(TextMetrics, AutoSizeFitsTheTextInsideTheGutter) {
  expectCases(kFontField,
              {
                  {"t.text = 'AA A'\nt.autoSize = 'left'\ntrace(t._width)", "39"},
                  {"t.text = 'AA A'\nt.autoSize = true\ntrace(t._height)", "23.55"},
                  {"t.text = 'AA A'\nt.autoSize = 'right'\ntrace(t._x)", "61"},
                  {"t.text = 'AA A'\nt.autoSize = 'center'\ntrace(t._x)", "30.5"},
                  // A wrapping field keeps its width and grows downwards.
                  {"t.wordWrap = true\nt.autoSize = 'left'\nt._width = 30\nt.text = 'AA A'\n"
                   "trace(t._width + ' ' + t._height)",
                   "30 43.05"},
                  {"t.autoSize = 'none'\nt.text = 'AA A'\ntrace(t._width)", "100"},
              });
}

// Runs `script` (which makes field t at depth 1) and gives the pen x of the
// characters at `indices` where the field draws them, "-" for one not drawn.
std::string drawnAt(const std::string& script, const std::vector<size_t>& indices) {
  Engine e;
  e.loadBytes(swfasm::assemble(std::string("version 8\nframe\n") + kFont + "doaction\n" +
                               test::ScriptText::compile(script) + "end\n"));
  e.advanceFrame();
  // Script depth 1 is display list depth 16385.
  DisplayObject* d = e.stage().levels[0]->childAtDepth(16385);
  TextField* field = d ? d->asTextField() : nullptr;
  if (!field) return "no field";
  render::FieldLook look;
  look.box =
      QRectF(field->bounds.xMin / 20.0, field->bounds.yMin / 20.0, field->width, field->height);
  auto laid = std::make_shared<render::FieldLook::Laid>();
  laid->layout = layoutText(*field);
  laid->formats = field->formats();
  laid->chars = QString::fromStdString(field->text).toStdU32String();
  laid->chars.resize(std::min(laid->chars.size(), laid->formats.size()));
  look.laid = laid;
  auto origins = render::characterOrigins(look);
  std::string out;
  for (size_t index : indices) {
    auto it = std::find_if(origins.begin(), origins.end(),
                           [&](const auto& o) { return o.first == index; });
    out += (out.empty() ? "" : " ") +
           (it == origins.end() ? std::string("-") : QString::number(it->second.x()).toStdString());
  }
  return out;
}

TEST(TextMetrics, JustifiedLinesFillTheRoomBetweenTheMargins) {
  // At 20 px 'A' is 10 px and ' ' 5 px; a field 104 px wide has 100 px of
  // room inside its gutters. "AAA AAA AA" (90 px) wraps before "AAAA", so
  // its two spaces take 5 px more each; the paragraph's last line, a line
  // ending in a hard break and a line without spaces between words keep
  // their natural spacing. Characters 0, 4, 8 start the first line's
  // words, 11 the second line.
  const std::string field =
      std::string(kFontField) + "\nt._width = 104\nt.wordWrap = true\nt.multiline = true\n";
  struct Row {
    const char* script;
    std::vector<size_t> indices;
    const char* expected;
  };
  const std::vector<Row> rows = {
      {"f.align = 'justify'\nt.setNewTextFormat(f)\nt.text = 'AAA AAA AA AAAA'",
       {0, 4, 8, 11},
       "2 42 82 2"},
      {"t.text = 'AAA AAA AA AAAA'", {0, 4, 8, 11}, "2 37 72 2"},
      // Margins narrow the room to 96 px: 3 px more for each space.
      {"f.align = 'justify'\nf.leftMargin = 4\nt.setNewTextFormat(f)\n"
       "t.text = 'AAA AAA AA AAAA'",
       {0, 4, 8, 11},
       "6 44 82 6"},
      // Every paragraph's lines but its last; the break ends a paragraph.
      {"f.align = 'justify'\nt.setNewTextFormat(f)\n"
       "t.text = 'AAA AAA AA\\nAAA AAA AA AAAA\\nAA AA'",
       {4, 8, 15, 19, 22, 30},
       "37 72 42 82 2 27"},
      // Spaces before the first word are not between words.
      {"f.align = 'justify'\nt.setNewTextFormat(f)\nt.text = ' AAA AAA AAAA'", {1, 5, 9}, "7 72 2"},
      // Broken between characters: no spaces to widen.
      {"f.align = 'justify'\nt.setNewTextFormat(f)\nt.text = 'AAAAAAAAAAAA'", {1, 10}, "12 2"},
      {"t.html = true\nt.htmlText = \"<p align='justify'><font face='Test' size='20'>"
       "AAA AAA AA AAAA</font></p>\"",
       {0, 4, 8, 11},
       "2 42 82 2"},
  };
  for (const Row& r : rows) EXPECT_EQ(drawnAt(field + r.script, r.indices), r.expected) << r.script;
  // Scripts still measure the unstretched text.
  EXPECT_EQ(run(field + "f.align = 'justify'\nt.setNewTextFormat(f)\n"
                        "t.text = 'AAA AAA AA AAAA'\ntrace(t.textWidth)"),
            "90\n");
}

TEST(DeviceText, DrawnInAFaceWithTheAdvancesOfTheLayout) {
  // Device text is laid out by fixed tables of the standard faces; the face
  // it is drawn in must advance as far, glyph by glyph (within the half
  // pixel of hinting), or the glyphs crowd or drift apart.
  static int argc = 1;
  static char name[] = "player_text_layout_test";
  static char* argv[] = {name, nullptr};
  if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
  const std::u32string sample = U"The quick brown fox, jumps: 0123456789 WMmi!?";
  for (const char* family :
       {"_sans", "_serif", "_typewriter", "Arial", "Times New Roman", "Courier New"}) {
    TextFormat f;
    f.font = family;
    f.size = 20;
    FaceMeasure measure = deviceMeasure(f);
    QFontMetricsF metrics(render::deviceFont(f, true));
    for (char32_t c : sample)
      EXPECT_NEAR(metrics.horizontalAdvance(QString::fromUcs4(&c, 1)), measure.advance(c, 0, false),
                  0.6)
          << family << " '" << char(c) << "'";
  }
}

}  // namespace
}  // namespace vantorel::player
