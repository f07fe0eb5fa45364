// Style sheets on text fields: CSS text read into rules as the player
// reads it, styles turned into TextFormats by TextField.StyleSheet's
// transform, and HTML text formatted through a sheet in made-up movies.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "player/display/text_css.h"
#include "trace_table.h"

namespace vantorel::player {
namespace {

// The rules as one line: "sel{name=value;...}" each, or "error".
std::string rulesText(const std::string& css) {
  auto rules = parseCss(css);
  if (!rules) return "error";
  std::string out;
  for (const CssRule& r : *rules) {
    out += r.selector + "{";
    for (const auto& [name, value] : r.properties) out += name + "=" + value + ";";
    out += "}";
  }
  return out;
}

TEST(CssParsing, RulesAsThePlayerReadsThem) {
  struct Case {
    const char* css;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"p { color: #FF0000; font-size: 12px; }", "p{color=#FF0000;fontSize=12px;}"},
      // Each hyphen goes, the character after it is written in capitals.
      {"a{text-decoration:underline;margin-left:4;UPPER-CASE:x;two--dashes:y}",
       "a{textDecoration=underline;marginLeft=4;UPPERCASE=x;two-dashes=y;}"},
      {"h1, .note {font-weight: bold}", "h1{fontWeight=bold;}.note{fontWeight=bold;}"},
      {"one {a: 1}\n two {b: 2}", "one{a=1;}two{b=2;}"},
      // Leading space is dropped, trailing space kept; values run to ";" or "}".
      {"k {  name  :   some  value  }", "k{name  =some  value  ;}"},
      {"k {a: x: y; b: z}", "k{a=x: y;b=z;}"},
      // Selectors and names are taken as written, whatever characters.
      {"KeY {x: \"q\"}", "KeY{x=\"q\";}"},
      {"a}{}", "a}{}"},
      {"e{key;other: value;}", "e{key;other=value;}"},
      {"f{;:value}", "f{;=value;}"},
      // An empty name adds nothing; an empty value is kept.
      {"a{:}", "a{}"},
      {"a{key:}", "a{key=;}"},
      // A block the text ends in is closed there, between declarations.
      {"a{", "a{}"},
      {"a{key:;", "a{key=;}"},
      {"/* note */ p {color: #000000} /* end */", "p{color=#000000;}"},
      // Malformed: no selector, a space inside a selector or a name, a
      // selector without a block, a name without ":", a value running to
      // the end, text after the last rule.
      {"{color: red}", "error"},
      {"long key {a: 1}", "error"},
      {"k {property name: value}", "error"},
      {"name", "error"},
      {"a{name}", "error"},
      {"a{x: 1;;}", "error"},
      {"a{key:value", "error"},
      {"a{:", "error"},
      {"one {a: 1}; not valid", "error"},
  };
  for (const Case& c : cases) EXPECT_EQ(rulesText(c.css), c.expected) << c.css;
}

// The attributes a style sets, in TextFormat's script names.
std::string formatText(const TextFormat& f) {
  std::string out;
  auto add = [&](const char* name, const std::string& v) {
    out += std::string(name) + "=" + v + " ";
  };
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  if (f.color) add("color", std::to_string(*f.color));
  if (f.font) add("font", *f.font);
  if (f.size) add("size", std::to_string(int(*f.size)));
  if (f.italic) add("italic", flag(*f.italic));
  if (f.bold) add("bold", flag(*f.bold));
  if (f.kerning) add("kerning", flag(*f.kerning));
  if (f.leading) add("leading", std::to_string(int(*f.leading)));
  if (f.letterSpacing) add("letterSpacing", std::to_string(*f.letterSpacing).substr(0, 3));
  if (f.leftMargin) add("leftMargin", std::to_string(int(*f.leftMargin)));
  if (f.rightMargin) add("rightMargin", std::to_string(int(*f.rightMargin)));
  if (f.align) add("align", *f.align);
  if (f.underline) add("underline", flag(*f.underline));
  if (f.indent) add("indent", std::to_string(int(*f.indent)));
  if (f.display != "block") add("display", f.display);
  return out;
}

TEST(CssStyleFormat, SupportedPropertiesAndValues) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> style;
    const char* expected;
  } cases[] = {
      // Hexadecimal colours only.
      {{{"color", "#FF8000"}}, "color=16744448 "},
      {{{"color", "blue"}}, ""},
      // The first family of the list; generic names are device fonts.
      {{{"fontFamily", "Arial, Helvetica"}}, "font=Arial "},
      {{{"fontFamily", "mono"}}, "font=_typewriter "},
      {{{"fontFamily", "sans-serif"}}, "font=_sans "},
      {{{"fontFamily", "serif"}}, "font=_serif "},
      // Only the number of a size counts: pixels and points are alike.
      {{{"fontSize", "14px"}}, "size=14 "},
      {{{"fontSize", "9pt"}}, "size=9 "},
      {{{"fontSize", "big"}}, ""},
      {{{"fontStyle", "italic"}, {"fontWeight", "bold"}}, "italic=true bold=true "},
      {{{"fontStyle", "normal"}, {"fontWeight", "normal"}}, "italic=false bold=false "},
      {{{"fontStyle", "oblique"}, {"fontWeight", "900"}}, ""},
      {{{"kerning", "true"}}, "kerning=true "},
      {{{"kerning", "false"}}, "kerning=false "},
      {{{"leading", "-2px"}, {"letterSpacing", "1.5"}}, "leading=-2 letterSpacing=1.5 "},
      {{{"marginLeft", "10px"}, {"marginRight", "5"}, {"textIndent", "3"}},
       "leftMargin=10 rightMargin=5 indent=3 "},
      {{{"textAlign", "center"}}, "align=center "},
      {{{"textAlign", "middle"}}, ""},
      {{{"textDecoration", "underline"}}, "underline=true "},
      {{{"textDecoration", "none"}}, "underline=false "},
      {{{"display", "inline"}}, "display=inline "},
      {{{"display", "none"}}, "display=none "},
      // The CSS spelling is not the script's: it is no known property.
      {{{"font-size", "14"}, {"unknown", "1"}}, ""},
  };
  for (const Case& c : cases) {
    std::string given;
    for (const auto& [k, v] : c.style) given += k + ":" + v + ";";
    EXPECT_EQ(formatText(cssStyleFormat(c.style)), c.expected) << given;
  }
}

const char* const kSheet = R"(
  var ss = new TextField.StyleSheet())";

TEST(StyleSheetClass, StylesKeptAndTransformed) {
  test::expectTraceTable(
      kSheet,
      {
          {"ss.getStyle('p')", "null"},
          {"ss.getStyleNames().length", "0"},
          {"ss.parseCSS('p {font-size: 14px; color: #00FF00} .hot {font-weight: bold}')", "true"},
          {"ss.getStyle('p').fontSize", "14px"},
          {"ss.getStyle('p').color", "#00FF00"},
          {"ss.getStyle('.hot').fontWeight", "bold"},
          {"ss.getStyleNames().sort().join()", ".hot,p"},
          // A copy each time: changing it changes nothing kept.
          {"ss.getStyle('p') == ss.getStyle('p')", "false"},
          // A malformed sheet is refused whole and the styles stay.
          {"ss.parseCSS('p {color: #0000FF} q {')", "true"},
          {"ss.parseCSS('p {color: #FF0000}; bad')", "false"},
          {"ss.getStyle('p').color", "#0000FF"},
          // A rule replaces the style of its selector rather than merging.
          {"ss.getStyle('p').fontSize", "undefined"},
          {"ss.transform({fontSize: '20px', color: '#000010'}).size", "20"},
          {"ss.transform({fontSize: '20px', color: '#000010'}).color", "16"},
          {"ss.transform({textAlign: 'right'}).align", "right"},
          {"ss.transform({}).bold", "null"},
          {"ss.transform(null)", "null"},
          {"ss.transform({fontWeight: 'bold'}) instanceof TextFormat", "true"},
          {"ss.setStyle('em', {fontStyle: 'italic'})", "undefined"},
          {"ss.getStyle('em').fontStyle", "italic"},
          // null leaves no style, but the name stays.
          {"ss.setStyle('em', null)", "undefined"},
          {"ss.getStyle('em')", "null"},
          {"ss.getStyleNames().sort().join()", ".hot,em,p,q"},
          {"ss.clear()", "undefined"},
          {"ss.getStyleNames().length", "0"},
          {"ss.getStyle('p')", "null"},
      });
}

// A multiline HTML field t with the sheet ss; each case traces.
const char* const kStyledField = R"(
  var ss = new TextField.StyleSheet()
  ss.parseCSS('p {color: #FF0000; text-align: center} .big {font-size: 30} ' +
              'note {font-weight: bold; display: block} hidden {display: none} ' +
              'a:link {text-decoration: underline} span {font-family: serif}')
  this.createTextField('t', 1, 0, 0, 300, 100)
  t.html = true
  t.multiline = true
  t.styleSheet = ss)";

TEST(StyleSheetField, HtmlFormattedThroughTheSheet) {
  test::expectTraceTable(
      std::string(kStyledField) + R"(
  t.htmlText = '<p>red <span class="big">big</span></p><note>n</note>x<hidden>gone</hidden>y' +
               '<a href="u">l</a>')",
      {
          {"t.styleSheet == ss", "true"},
          // The HTML reads back as it was set.
          {"t.htmlText",
           "<p>red <span class=\"big\">big</span></p><note>n</note>x<hidden>gone</hidden>y"
           "<a href=\"u\">l</a>"},
          // p is a block; note is made one; hidden shows nothing.
          {"t.text", "red big\nn\nxyl"},
          {"t.getTextFormat(0).color", "16711680"},
          {"t.getTextFormat(0).align", "center"},
          {"t.getTextFormat(0).size", "12"},
          {"t.getTextFormat(4).size", "30"},
          {"t.getTextFormat(4).font", "_serif"},
          {"t.getTextFormat(4).color", "16711680"},
          {"t.getTextFormat(8).bold", "true"},
          {"t.getTextFormat(8).color", "0"},
          {"t.getTextFormat(10).bold", "false"},
          {"t.getTextFormat(12).underline", "true"},
          {"t.getTextFormat(12).url", "u"},
      });
}

TEST(StyleSheetField, SheetSetAfterTheTextAndTakenAway) {
  test::expectTraceTable(
      R"(
  var ss = new TextField.StyleSheet()
  ss.setStyle('b', {color: '#0000FF'})
  this.createTextField('t', 1, 0, 0, 300, 100)
  t.html = true
  t.htmlText = 'a<b>b</b>'
  var before = t.getTextFormat(1).color
  t.styleSheet = ss
  var styled = t.getTextFormat(1).color
  ss.setStyle('b', {color: '#00FF00'})
  var changed = t.getTextFormat(1).color
  t.styleSheet = null
  ss.setStyle('b', {color: '#FF0000'}))",
      {
          {"before", "0"},
          // Given later, the sheet formats the text there is; a change to
          // the sheet shows at once.
          {"styled", "255"},
          {"changed", "65280"},
          // Taken away, the text keeps the formats it had.
          {"t.styleSheet", "undefined"},
          {"t.getTextFormat(1).color", "65280"},
          {"t.getTextFormat(1).bold", "true"},
      });
}

TEST(StyleSheetClass, SubclassTransformMakesTheFormats) {
  // transform is the sheet's own method: a replacement decides the format.
  test::expectTraceTable(std::string(kStyledField) + R"(
  ss.transform = function (style) { var f = new TextFormat(); f.size = 40; return f }
  ss.setStyle('i', {color: '#00FF00'})
  t.htmlText = '<i>x</i>')",
                         {
                             {"t.getTextFormat(0).size", "40"},
                             {"t.getTextFormat(0).italic", "true"},
                             {"t.getTextFormat(0).color", "0"},
                         });
}

class StyleSheetLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("vantorel-style-sheet-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "good.css") << "h {\n  font-size: 18px;\n  color: #123456;\n}\n";
    std::ofstream(dir / "bad.css") << "h { color: #123456 } broken";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Loads `url` into a sheet and traces what onLoad hears, a frame later.
  std::string load(const std::string& url) {
    std::string script =
        "var ss = new TextField.StyleSheet()\n"
        "ss.onLoad = function (ok) { trace(ok); trace(this.getStyle('h').fontSize) }\n"
        "trace(ss.load('" +
        url + "'))";
    auto bytes = swfasm::assemble("version 8\nframe\ndoaction\n" +
                                  test::ScriptText::compile(script) + "end\nframe\nframe\n");
    auto path = dir / "movie.swf";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    Engine engine;
    std::string out;
    engine.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
    engine.loadFile(path.string());
    for (int i = 0; i < 3; ++i) engine.advanceFrame();
    return out;
  }

  std::filesystem::path dir;
};

TEST_F(StyleSheetLoad, OnLoadHearsWhetherTheSheetWasRead) {
  struct Case {
    const char* url;
    const char* expected;
  } cases[] = {
      {"good.css", "true\ntrue\n18px\n"},
      {"bad.css", "true\nfalse\nundefined\n"},
      {"missing.css", "true\nfalse\nundefined\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(load(c.url), c.expected) << c.url;
}

}  // namespace
}  // namespace vantorel::player
