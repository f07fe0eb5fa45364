/*
 * Binds the text commands to the command table. File commands go through readWholeFile and
 * writeWholeFile, so each write replaces the file whole; loaded bytes become movie text either by
 * the code-page fallback (ansiText) or by UTF-8 repair (decodeUtf8). The string commands hand
 * their texts to the case-insensitive helpers. The UTF-8 save takes two calls: one stores the
 * target in TextState, the next writes to it.
 */
#include "commands/system/text/text_commands.h"

#include "bridge/call.h"
#include "bridge/convert.h"
#include "commands/system/text/utf8_text.h"
#include "platform/files/whole_file.h"

namespace vantorel {
namespace {

constexpr const char* kFamily = "text";

void saveToFile(Call& call) {
  const std::string path = call.path(1);
  const std::string text = call.value(2);
  files::writeWholeFile(path, text);
}

void loadFromFile(Call& call) {
  const std::string path = call.path(1);
  const std::string result = call.name(2);
  // The movie gets text: a file written on Windows in its 8-bit code page
  // must not turn into replacement characters.
  call.write(result, ansiText(files::readWholeFile(path)));
}

void appendToFile(Call& call) {
  const std::string path = call.path(1);
  const std::string text = call.value(2);
  // Read first: appending never creates a file.
  std::string bytes = files::readWholeFile(path);
  bytes += text;
  // The whole content is written back, so an append goes through the same whole-file replacement
  // as a save.
  files::writeWholeFile(path, bytes);
}

void saveUtf8(Call& call, TextState& state) {
  // The argument text itself is the content, commas and quotes included;
  // inside the runtime it is UTF-8 already.
  files::writeWholeFile(state.utf8Target, call.list());
}

void loadUtf8(Call& call) {
  const std::string path = call.path(1);
  const std::string result = call.name(2);
  // Malformed bytes become U+FFFD here instead of being read in the code page as
  // vantorel.loadfromfile does.
  call.write(result, text::decodeUtf8(files::readWholeFile(path)));
}

void stringReplace(Call& call) {
  const std::string source = call.value(1);
  const std::string find = call.value(2);
  const std::string replacement = call.value(3);
  const std::string result = call.name(4);
  // An empty text to find returns the source unchanged.
  call.write(result, text::replaceAllIgnoreCase(source, find, replacement));
}

void stringPosition(Call& call) {
  const std::string text = call.value(1);
  const std::string find = call.value(2);
  const std::string result = call.name(3);
  // The position counts UTF-16 units and is 0 both when nothing matches and when the text to find
  // is empty.
  call.writeNumber(result, text::positionIgnoreCase(text, find));
}

}  // namespace

void addTextCommands(CommandTable& table, TextState& state) {
  using P = ParamSpec;
  const auto value = ParamMode::Value;
  const auto name = ParamMode::Name;
  table.add({"vantorel.savetofile",
             kFamily,
             {P{"path", value}, P{"text", value}},
             "Writes the text as the whole file, creating or replacing it.",
             saveToFile});
  table.add({"vantorel.loadfromfile",
             kFamily,
             {P{"path", value}, P{"result", name}},
             "Reads the whole file as text (read as Windows-1252 when it is not UTF-8).",
             loadFromFile});
  table.add({"vantorel.appendtofile",
             kFamily,
             {P{"path", value}, P{"text", value}},
             "Adds the text at the end of an existing file (nothing between).",
             appendToFile});
  table.add({"vantorel.saveutf8_filename",
             kFamily,
             {P{"path", value}},
             "Names the file the next \"vantorel.saveutf8\" calls write.",
             [&state](Call& call) { state.utf8Target = call.path(1); }});
  table.add({"vantorel.saveutf8",
             kFamily,
             {P{"text", ParamMode::List}},
             "Writes the parameter list itself, unparsed, as UTF-8 to the named file.",
             [&state](Call& call) { saveUtf8(call, state); }});
  table.add({"vantorel.loadutf8",
             kFamily,
             {P{"path", value}, P{"result", name}},
             "Reads the whole file as UTF-8 text.",
             loadUtf8});
  table.add({"vantorel.stringreplace",
             kFamily,
             {P{"source", value}, P{"find", value}, P{"replacement", value}, P{"result", name}},
             "Replaces every occurrence of the text to find, ignoring letter case.",
             stringReplace});
  table.add({"vantorel.stringposition",
             kFamily,
             {P{"text", value}, P{"find", value}, P{"result", name}},
             "1-based position of the first occurrence ignoring letter case; \"0\" when none.",
             stringPosition});
}


// Built once on the first call; each TextState the factory makes starts with no UTF-8 target.
const Family& textFamily() {
  static const Family family = makeFamily<TextState>(
      "text", [](FamilyContext&) { return std::make_unique<TextState>(); }, addTextCommands);
  return family;
}

}  // namespace vantorel
