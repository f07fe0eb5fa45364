/*
 * Assembles a line-based text source into the bytes of a SWF movie. The source is first split into
 * numbered lines of tokens. Assembler::run then walks those lines with the cursor index_ through
 * topLevel, which handles header directives, tags and blocks. Tags go into the innermost entry of
 * timelines_, which is either the main timeline or the one sprite being defined; endSprite wraps
 * the sprite's tags in a DefineSprite tag on the main timeline. Action code for doaction,
 * initaction, button conditions and nested function, with and try bodies is gathered in one
 * ActionBlock with its labels and jump fixups, and the jumps are resolved once the block's closing
 * end is reached. Header directives must come before any content, because the first content line
 * emits FileAttributes and the background colour, and the file header is only built at the end of
 * run, with optional zlib compression of everything after its first 8 bytes.
 */
#include "swfasm/assembler.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "player/avm1/action_codes.h"

namespace vantorel::swfasm {
namespace {

using player::avm1::ActionCode;

// Converts an engine action code to the byte value written into action records.
constexpr unsigned codeOf(ActionCode code) {
  return static_cast<unsigned>(code);
}

// ---------------------------------------------------------------------------
// Source text: lines of tokens.

struct Token {
  // Word tokens keep their raw text and String tokens hold quoted text with escapes already
  // resolved, so a quoted "12" stays a String and integer operands reject it.
  enum Kind { Word, String } kind;
  std::string text;
};

// number is the 1-based physical source line, kept for error messages; splitLines stores only
// lines with at least one token, so tokens[0] can be read without a check.
struct Line {
  int number = 0;
  std::vector<Token> tokens;
};

// Every assembler error starts with "line N: ", the prefix main strips to print file:N: message.
[[noreturn]] void fail(int line, const std::string& message) {
  throw std::runtime_error("line " + std::to_string(line) + ": " + message);
}

// Returns -1 for anything that is not an ASCII hex digit; callers test for a negative result.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits one source line into tokens. Blanks and commas separate tokens;
// ';' starts a comment outside strings; strings are quoted with " or '.
std::vector<Token> tokenize(std::string_view text, int lineNumber) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // '\r' counts as a blank, so CRLF sources tokenize the same as LF sources.
    if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
      ++i;
    } else if (c == ';') {
      // This branch is only reached outside strings, because the string branch below consumes its
      // own ';' and ',' characters as literal text.
      break;
    } else if (c == '"' || c == '\'') {
      const char quote = c;
      std::string value;
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char d = text[i++];
        if (d == quote) {
          closed = true;
          break;
        }
        if (d != '\\') {
          value += d;
          continue;
        }
        // A backslash as the last character of the line leaves nothing to escape.
        if (i >= text.size()) fail(lineNumber, "backslash at the end of a string");
        d = text[i++];
        switch (d) {
          case 'n':
            value += '\n';
            break;
          case 'r':
            value += '\r';
            break;
          case 't':
            value += '\t';
            break;
          case '\\':
            value += '\\';
            break;
          case '"':
            value += '"';
            break;
          case '\'':
            value += '\'';
            break;
          case 'x': {
            // \x takes exactly two hex digits: "\x41" gives 4*16+1 = 65, and "\x4" followed by the
            // end or a non-hex character fails.
            if (i + 2 > text.size() || hexDigit(text[i]) < 0 || hexDigit(text[i + 1]) < 0) {
              fail(lineNumber, "\\x needs two hexadecimal digits");
            }
            value += static_cast<char>(hexDigit(text[i]) * 16 + hexDigit(text[i + 1]));
            i += 2;
            break;
          }
          default:
            fail(lineNumber, std::string("unknown escape \\") + d);
        }
      }
      // Reaching the end of the line without the matching quote fails; a quote of the other kind
      // inside the string is ordinary text.
      if (!closed) fail(lineNumber, "string is not closed");
      tokens.push_back({Token::String, std::move(value)});
    } else {
      size_t start = i;
      // A word also ends at a quote, so abc"x" yields the Word abc followed by the String x.
      while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != ',' &&
             text[i] != ';' && text[i] != '"' && text[i] != '\'' && text[i] != '\r') {
        ++i;
      }
      tokens.push_back({Token::Word, std::string(text.substr(start, i - start))});
    }
  }
  return tokens;
}

// The loop runs while pos <= size, so a last line without a newline is still tokenized. A trailing
// newline produces one extra empty line, which is dropped. Blank and comment-only lines still
// count toward the numbers.
std::vector<Line> splitLines(const std::string& source) {
  std::vector<Line> lines;
  int number = 0;
  size_t pos = 0;
  while (pos <= source.size()) {
    size_t end = source.find('\n', pos);
    if (end == std::string::npos) end = source.size();
    ++number;
    auto tokens = tokenize(std::string_view(source).substr(pos, end - pos), number);
    // Only lines that have tokens are kept; number keeps counting every physical line, so error
    // messages match the editor's line numbers.
    if (!tokens.empty()) lines.push_back({number, std::move(tokens)});
    pos = end + 1;
  }
  return lines;
}

// Lowercases ASCII only; keywords, option words and action names are matched case-insensitively
// through it.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// ---------------------------------------------------------------------------
// Numbers.

std::optional<int64_t> parseInteger(std::string_view word) {
  bool negative = false;
  if (!word.empty() && (word[0] == '-' || word[0] == '+')) {
    negative = word[0] == '-';
    word.remove_prefix(1);
  }
  int base = 10;
  // A 0x prefix is only taken when at least one character follows it, so "0x" alone is parsed in
  // base 10 and fails at the 'x'.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word.remove_prefix(2);
  }
  if (word.empty()) return std::nullopt;
  uint64_t value = 0;
  // from_chars into an unsigned value accepts no sign, so a second sign such as "--5" or "-+5" is
  // rejected.
  auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
  if (ec != std::errc() || ptr != word.data() + word.size()) return std::nullopt;
  // Magnitudes above INT64_MAX are refused, so even "-9223372036854775808" does not parse.
  if (value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

std::optional<double> parseReal(std::string_view word) {
  if (word.empty()) return std::nullopt;
  const std::string text(word);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod must consume the whole word, so "1.5x" fails. Anything strtod accepts as a complete
  // number, such as "1e3" or hex floats, passes.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

// ---------------------------------------------------------------------------
// Byte output.

struct Bytes {
  std::vector<uint8_t> data;

  // Keeps only the low 8 bits of v.
  void u8(unsigned v) { data.push_back(static_cast<uint8_t>(v)); }
  // Little-endian, as SWF stores multi-byte integers: 0x1234 is written 34 12.
  void u16(unsigned v) {
    u8(v & 0xFF);
    u8((v >> 8) & 0xFF);
  }
  // Two little-endian halves, low half first, so 0x11223344 becomes 44 33 22 11.
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void append(const std::vector<uint8_t>& more) {
    data.insert(data.end(), more.begin(), more.end());
  }
  // Overwrites two bytes that were already written as a placeholder; at + 1 must be inside data.
  void patch16(size_t at, unsigned v) {
    data[at] = static_cast<uint8_t>(v & 0xFF);
    data[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  size_t size() const { return data.size(); }
};

// Holds the parsed lines, the cursor and all movie state. Each instance assembles one source
// through a single run() call, because run consumes index_ and appends to the timelines.
class Assembler {
 public:
  explicit Assembler(const std::string& source) : lines_(splitLines(source)) {}

  std::vector<uint8_t> run();

 private:
  // Tag stream.
  void topLevel(const Line& line);
  void headerDirective(const Line& line, const std::string& keyword);
  void beginContent(const Line& line);
  void emitTag(unsigned code, const std::vector<uint8_t>& body, bool forceLong = false);
  void closeFrame();
  void place(const Line& line);
  void rectangle(const Line& line);
  void font(const Line& line);
  void editText(const Line& line);
  void button(const Line& line);
  void endSprite(const Line& line);
  std::vector<uint8_t> actionTagBody(const Line& line);

  // Action stream.
  struct Fixup {
    size_t field;  // where the signed 16-bit offset goes
    size_t from;   // the offset counts from here (end of the branch action)
    std::string label;
    // Source line of the branch, used when its label is unknown or out of reach.
    int line;
  };
  // One block is used per action tag or button condition, and nested function, with and try bodies
  // write into the same block. Labels are therefore shared across those nested bodies, and their
  // offsets are positions in the whole block's code.
  struct ActionBlock {
    Bytes code;
    // Label name to byte offset in code at the point where the label line appeared.
    std::map<std::string, size_t> labels;
    std::vector<Fixup> fixups;
  };
  // Assembles action lines up to the matching "end" (or, with `sections`,
  // a "catch" or "finally" line); returns the index of the line after it
  // and the word that ended the run.
  std::pair<size_t, std::string> actions(ActionBlock& block, size_t index, int openedAt,
                                         bool sections = false);
  size_t tryBlock(ActionBlock& block, size_t index);
  void action(ActionBlock& block, const Line& line);
  void push(Bytes& out, const Line& line, size_t first);
  void resolve(ActionBlock& block);

  // Operand helpers.
  const Token& operand(const Line& line, size_t i, const char* what) const;
  std::string stringOperand(const Line& line, size_t i, const char* what) const;
  int64_t integerOperand(const Line& line, size_t i, const char* what, int64_t min,
                         int64_t max) const;
  std::vector<uint8_t> hexOperands(const Line& line, size_t first) const;
  static void appendString(Bytes& out, const std::string& s, int line);
  static void expectCount(const Line& line, size_t count);

  std::vector<Line> lines_;
  // Index in lines_ of the next top-level line. topLevel advances it by one, while block
  // statements move it past their own closing end.
  size_t index_ = 0;

  // Header.
  unsigned version_ = 6;
  // Stage size in pixels; run multiplies both values by 20 to get twips.
  unsigned width_ = 550;
  unsigned height_ = 400;
  // Frame rate in 8.8 fixed point, so 12 << 8 is 12 frames per second.
  unsigned rate88_ = 12 << 8;
  // A SetBackgroundColor tag is written only when a background directive was given.
  std::optional<uint32_t> background_;
  bool compress_ = false;
  // Whether run appends an End tag after the main timeline's last frame.
  bool endTag_ = true;
  std::optional<uint32_t> fileAttributes_;
  // Tells an explicit "fileattributes off" apart from no directive at all. Without either, version
  // 8 and above get a FileAttributes tag with zero flags.
  bool fileAttributesSet_ = false;

  // The main timeline, and a sprite's while one is being defined.
  struct Timeline {
    Bytes tags;
    // True while a frame has been started but its ShowFrame tag is not yet written.
    bool frameOpen = false;
    // Frames opened so far; it is written as the frame count of the movie or of the sprite.
    unsigned frameCount = 0;
    unsigned spriteId = 0;
    // Line of the sprite statement, reported if the sprite is never closed.
    int openedAt = 0;
  };
  // The sprite being defined if there is one, otherwise the main timeline.
  Timeline& timeline() { return timelines_.back(); }
  // Sprites cannot nest, so timelines_ never holds more than two entries.
  bool inSprite() const { return timelines_.size() > 1; }

  // Set by the first content line; from then on, header directives are refused.
  bool contentStarted_ = false;
  // Starts with a single default Timeline, which is the main timeline.
  std::vector<Timeline> timelines_{1};
};

// Actions without operands (code below 0x80), by lower-cased name: the
// engine's own list of action codes.
const std::map<std::string, unsigned>& simpleActions() {
  // Built once on first use from the engine's action code list. Code 0 and codes for which hasBody
  // reports a body are left out, so every name here is written as a single byte.
  static const std::map<std::string, unsigned> table = [] {
    std::map<std::string, unsigned> t;
// Names are stored lowercased to match the lower() lookup in action().
#define VANTOREL_ASM_ACTION(name, code, handler) \
  if ((code) != 0 && !vantorel::player::avm1::hasBody(code)) t.emplace(lower(#name), code);
    VANTOREL_ACTION_CODES(VANTOREL_ASM_ACTION)
#undef VANTOREL_ASM_ACTION
    return t;
  }();
  return table;
}

const Token& Assembler::operand(const Line& line, size_t i, const char* what) const {
  // Reports a missing operand by its role, for example "missing depth".
  if (i >= line.tokens.size()) fail(line.number, std::string("missing ") + what);
  return line.tokens[i];
}

std::string Assembler::stringOperand(const Line& line, size_t i, const char* what) const {
  const Token& t = operand(line, i, what);
  // Only quoted tokens are accepted, so an unquoted word in a string position fails.
  if (t.kind != Token::String) fail(line.number, std::string(what) + " must be a quoted string");
  return t.text;
}

int64_t Assembler::integerOperand(const Line& line, size_t i, const char* what, int64_t min,
                                  int64_t max) const {
  const Token& t = operand(line, i, what);
  // Only unquoted words are parsed; a quoted number counts as not an integer.
  auto value = t.kind == Token::Word ? parseInteger(t.text) : std::nullopt;
  if (!value) fail(line.number, std::string(what) + " must be an integer, not '" + t.text + "'");
  // Range checks use the caller's bounds, which mirror the width of the field being written, for
  // example 0..0xFFFF for a depth.
  if (*value < min || *value > max) {
    fail(line.number, std::string(what) + " " + std::to_string(*value) + " is out of range " +
                          std::to_string(min) + ".." + std::to_string(max));
  }
  return *value;
}

// Joins all remaining word tokens before pairing the digits, so "0A 0B", "0A0B" and "0 A0B" all
// give the bytes 0A 0B. With no tokens left, the result is empty.
std::vector<uint8_t> Assembler::hexOperands(const Line& line, size_t first) const {
  std::string digits;
  for (size_t i = first; i < line.tokens.size(); ++i) {
    if (line.tokens[i].kind != Token::Word) fail(line.number, "expected hexadecimal bytes");
    digits += line.tokens[i].text;
  }
  if (digits.size() % 2 != 0) fail(line.number, "odd number of hexadecimal digits");
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int hi = hexDigit(digits[i]);
    const int lo = hexDigit(digits[i + 1]);
    if (hi < 0 || lo < 0) fail(line.number, "not a hexadecimal byte: " + digits.substr(i, 2));
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return bytes;
}

// Writes a NUL-terminated string. An embedded NUL is refused because it would end the string early
// for any reader.
void Assembler::appendString(Bytes& out, const std::string& s, int line) {
  if (s.find('\0') != std::string::npos) {
    fail(line, "a string in a movie cannot hold a NUL character (use raw bytes)");
  }
  for (char c : s) out.u8(static_cast<uint8_t>(c));
  out.u8(0);
}

// Only catches surplus tokens; operand() reports missing ones. tokens[count] is the first extra
// token.
void Assembler::expectCount(const Line& line, size_t count) {
  if (line.tokens.size() > count) {
    fail(line.number, "unexpected '" + line.tokens[count].text + "' after " + line.tokens[0].text);
  }
}

// ---------------------------------------------------------------------------
// Tags.

void Assembler::emitTag(unsigned code, const std::vector<uint8_t>& body, bool forceLong) {
  Bytes& tags = timeline().tags;
  // The short header packs the code and a length below 63 into 16 bits: code 9 with a 3-byte body
  // gives 9 << 6 | 3 = 0x243, written 43 02. A length field of 0x3F means a 32-bit length follows,
  // which longtag forces even for small bodies. Codes up to 1023 fit in the upper 10 bits.
  if (body.size() < 0x3F && !forceLong) {
    tags.u16((code << 6) | static_cast<unsigned>(body.size()));
  } else {
    tags.u16((code << 6) | 0x3F);
    tags.u32(static_cast<uint32_t>(body.size()));
  }
  tags.append(body);
}

// On the first content line, this writes FileAttributes (69) and then SetBackgroundColor (9). That
// always happens on the main timeline, because a sprite statement calls this before pushing its
// own timeline. Every call then makes sure a frame is open in the current timeline and counts the
// frame when opening it.
void Assembler::beginContent(const Line& line) {
  if (!contentStarted_) {
    contentStarted_ = true;
    // Flash 8 and later expect FileAttributes as the very first tag.
    if (fileAttributes_ || (!fileAttributesSet_ && version_ >= 8)) {
      Bytes body;
      body.u32(fileAttributes_.value_or(0));
      emitTag(69, body.data);
    }
    if (background_) {
      Bytes body;
      body.u8((*background_ >> 16) & 0xFF);
      body.u8((*background_ >> 8) & 0xFF);
      body.u8(*background_ & 0xFF);
      emitTag(9, body.data);
    }
  }
  Timeline& tl = timeline();
  if (!tl.frameOpen) {
    // The frame count is written as a 16-bit field.
    if (tl.frameCount >= 0xFFFF) fail(line.number, "too many frames");
    tl.frameOpen = true;
    ++tl.frameCount;
  }
}

// Writes ShowFrame (1) only for an open frame, so calling it twice writes one tag.
void Assembler::closeFrame() {
  if (timeline().frameOpen) {
    emitTag(1, {});
    timeline().frameOpen = false;
  }
}

// Changes settings that are only read later, by beginContent and run, which is why these
// directives are refused once content has begun.
void Assembler::headerDirective(const Line& line, const std::string& keyword) {
  if (contentStarted_ || inSprite()) {
    fail(line.number, keyword + " must come before the first frame");
  }
  if (keyword == "version") {
    // The version is written into the header as a single byte.
    version_ = static_cast<unsigned>(integerOperand(line, 1, "version", 1, 255));
    expectCount(line, 2);
  } else if (keyword == "size") {
    // The upper bound of 200000 pixels keeps the twip values within the header's 5-bit field-width
    // scheme (4,000,000 twips needs 23 bits).
    width_ = static_cast<unsigned>(integerOperand(line, 1, "width", 0, 200000));
    height_ = static_cast<unsigned>(integerOperand(line, 2, "height", 0, 200000));
    expectCount(line, 3);
  } else if (keyword == "rate") {
    const Token& t = operand(line, 1, "frame rate");
    auto rate = parseReal(t.text);
    // !(*rate >= 0) also rejects NaN, which strtod can produce from "nan".
    if (t.kind != Token::Word || !rate || !(*rate >= 0) || *rate >= 256) {
      fail(line.number, "frame rate must be a number from 0 to below 256");
    }
    // Converts the rate to 8.8 fixed point with rounding: 29.97 * 256 = 7672.32, stored as 7672
    // (0x1DF8).
    rate88_ = static_cast<unsigned>(std::lround(*rate * 256)) & 0xFFFF;
    expectCount(line, 2);
  } else if (keyword == "background") {
    const Token& t = operand(line, 1, "colour");
    std::string text = t.text;
    // The leading '#' is optional here, so 336699 and #336699 are both accepted.
    if (!text.empty() && text[0] == '#') text.erase(0, 1);
    if (text.size() != 6 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return hexDigit(c) >= 0; })) {
      fail(line.number, "background colour must be written #RRGGBB");
    }
    // Stored as 0xRRGGBB; beginContent splits it back into three bytes.
    background_ = static_cast<uint32_t>(std::stoul(text, nullptr, 16));
    expectCount(line, 2);
  } else if (keyword == "compress" || keyword == "endtag") {
    const std::string value = lower(operand(line, 1, "on or off").text);
    if (value != "on" && value != "off") fail(line.number, keyword + " takes on or off");
    (keyword == "compress" ? compress_ : endTag_) = value == "on";
    expectCount(line, 2);
  } else if (keyword == "fileattributes") {
    fileAttributesSet_ = true;
    // "off" clears any earlier flags and, because fileAttributesSet_ is now true, also suppresses
    // the default tag for version 8 and later.
    if (lower(operand(line, 1, "flags or off").text) == "off") {
      fileAttributes_.reset();
    } else {
      // Flags are any unsigned 32-bit value and are written as-is into the tag body.
      fileAttributes_ = static_cast<uint32_t>(integerOperand(line, 1, "flags", 0, 0xFFFFFFFF));
    }
    expectCount(line, 2);
  }
}

// Handles one top-level line. Single-line statements advance index_ by one. doaction, initaction
// and button instead leave index_ after their block's end, through actionTagBody or button.
void Assembler::topLevel(const Line& line) {
  const Token& first = line.tokens[0];
  // Content-only lines were already dropped by splitLines, so tokens[0] exists; it just has to be
  // unquoted.
  if (first.kind != Token::Word) fail(line.number, "a line must start with a keyword");
  const std::string keyword = lower(first.text);
  if (keyword == "version" || keyword == "size" || keyword == "rate" || keyword == "background" ||
      keyword == "compress" || keyword == "endtag" || keyword == "fileattributes") {
    headerDirective(line, keyword);
    ++index_;
  } else if (keyword == "frame") {
    // Closes the current frame and opens a new one, so consecutive frame lines produce empty
    // frames. An optional label becomes a FrameLabel tag (43) at the start of the new frame.
    closeFrame();
    beginContent(line);
    if (line.tokens.size() > 1) {
      Bytes body;
      appendString(body, stringOperand(line, 1, "frame label"), line.number);
      emitTag(43, body.data);
    }
    expectCount(line, 2);
    ++index_;
  } else if (keyword == "label") {
    beginContent(line);
    Bytes body;
    appendString(body, stringOperand(line, 1, "frame label"), line.number);
    emitTag(43, body.data);
    expectCount(line, 2);
    ++index_;
  } else if (keyword == "doaction") {
    // doaction takes no operands; its action lines follow up to a matching end and become a
    // DoAction tag (12).
    expectCount(line, 1);
    beginContent(line);
    emitTag(12, actionTagBody(line));
  } else if (keyword == "initaction") {
    // DoInitAction (59) is a sprite id followed by action code. Here the id may be 0, while sprite
    // definitions need 1 or more.
    if (inSprite()) fail(line.number, "initaction belongs to the main timeline");
    beginContent(line);
    Bytes body;
    body.u16(static_cast<unsigned>(integerOperand(line, 1, "sprite id", 0, 0xFFFF)));
    expectCount(line, 2);
    body.append(actionTagBody(line));
    emitTag(59, body.data);
  } else if (keyword == "sprite") {
    // The id is checked before beginContent, so the DefineSprite tag written by endSprite lands in
    // an open frame of the main timeline.
    if (inSprite()) fail(line.number, "a sprite cannot be defined inside another");
    const auto id = static_cast<unsigned>(integerOperand(line, 1, "sprite id", 1, 0xFFFF));
    expectCount(line, 2);
    beginContent(line);
    // Tags from here until end go into this fresh timeline with its own frame count.
    timelines_.push_back(Timeline{});
    timeline().spriteId = id;
    timeline().openedAt = line.number;
    ++index_;
  } else if (keyword == "place") {
    beginContent(line);
    place(line);
    ++index_;
  } else if (keyword == "remove") {
    beginContent(line);
    Bytes body;
    body.u16(static_cast<unsigned>(integerOperand(line, 1, "depth", 0, 0xFFFF)));
    expectCount(line, 2);
    emitTag(28, body.data);
    ++index_;
  } else if (keyword == "rect") {
    beginContent(line);
    rectangle(line);
    ++index_;
  } else if (keyword == "font") {
    beginContent(line);
    font(line);
    ++index_;
  } else if (keyword == "edittext") {
    beginContent(line);
    editText(line);
    ++index_;
  } else if (keyword == "button") {
    if (inSprite()) fail(line.number, "a button is defined in the main timeline");
    beginContent(line);
    button(line);
  } else if (keyword == "tag" || keyword == "longtag") {
    beginContent(line);
    const auto code = static_cast<unsigned>(integerOperand(line, 1, "tag code", 0, 1023));
    emitTag(code, hexOperands(line, 2), keyword == "longtag");
    ++index_;
  } else if (keyword == "bytes") {
    beginContent(line);
    // Appended verbatim, with no tag header, into the current timeline.
    timeline().tags.append(hexOperands(line, 1));
    ++index_;
  } else if (keyword == "end") {
    // At top level, end only closes a sprite. The end lines of action blocks and buttons are
    // consumed by their own parsers and never reach here.
    if (!inSprite()) fail(line.number, "'end' without an open block");
    expectCount(line, 1);
    endSprite(line);
    ++index_;
  } else {
    fail(line.number, "unknown statement '" + first.text + "'");
  }
}

// Assembles the lines after the directive up to the matching end, adds the end flag, and resolves
// labels. index_ is left on the line after that end.
std::vector<uint8_t> Assembler::actionTagBody(const Line& line) {
  ActionBlock block;
  // Error messages for an unclosed block point back to the directive's line.
  index_ = actions(block, index_ + 1, line.number).first;
  block.code.u8(0);  // ActionEndFlag
  resolve(block);
  return std::move(block.code.data);
}

// Order matters. The sprite's own open frame is closed and its End tag written while timeline() is
// still the sprite; only then is it popped, so the DefineSprite tag (39) with id, frame count and
// tags goes to the main timeline.
void Assembler::endSprite(const Line&) {
  closeFrame();
  emitTag(0, {});
  Timeline sprite = std::move(timeline());
  timelines_.pop_back();
  Bytes body;
  body.u16(sprite.spriteId);
  body.u16(sprite.frameCount);
  body.append(sprite.tags.data);
  emitTag(39, body.data);
}

// Bit fields as SWF stores them: most significant bit first, signed fields
// in two's complement, the record padded to whole bytes.
class BitWriter {
 public:
  // Writes the low count bits of value, most significant first, flushing each full byte.
  void put(uint64_t value, unsigned count) {
    for (int b = static_cast<int>(count) - 1; b >= 0; --b) {
      acc_ = static_cast<uint8_t>((acc_ << 1) | ((value >> b) & 1));
      if (++used_ == 8) flushByte();
    }
  }
  // Two's complement comes from the unsigned cast; put keeps only the low count bits, so -1 in 6
  // bits becomes 111111.
  void putSigned(int64_t value, unsigned count) { put(static_cast<uint64_t>(value), count); }
  std::vector<uint8_t> finish() {
    // Pads the last byte with zero bits and hands over the bytes; the writer is meant to be
    // finished once.
    if (used_ > 0) put(0, 8 - used_);
    return std::move(bytes_);
  }
  // Bits a signed field needs to hold every value given.
  static unsigned signedBits(std::initializer_list<int64_t> values) {
    // Starts at 1, so an empty list or all-zero values still get a one-bit field.
    unsigned bits = 1;
    for (int64_t v : values) {
      // A negative v is measured through ~v, so -20 gives 19. In both cases n ends at the
      // magnitude's bit length plus one sign bit: 11000 and -11001 need 15 bits, and 0 or -1 need
      // 1.
      const uint64_t magnitude = static_cast<uint64_t>(v < 0 ? ~v : v);
      unsigned n = 1;
      while (n < 64 && (magnitude >> (n - 1)) != 0) ++n;
      bits = std::max(bits, n);
    }
    return bits;
  }

 private:
  void flushByte() {
    bytes_.push_back(acc_);
    acc_ = 0;
    used_ = 0;
  }
  std::vector<uint8_t> bytes_;
  uint8_t acc_ = 0;
  unsigned used_ = 0;
};

// A RECT record from (0, 0) to (w, h) twips.
std::vector<uint8_t> boundsFrom0(int64_t w, int64_t h) {
  BitWriter bits;
  const unsigned n = BitWriter::signedBits({w, h});
  // The 5-bit Nbits field comes first, then xmin, xmax, ymin and ymax, all Nbits wide.
  bits.put(n, 5);
  bits.putSigned(0, n);
  bits.putSigned(w, n);
  bits.putSigned(0, n);
  bits.putSigned(h, n);
  return bits.finish();
}

// A MATRIX record that only moves by (x, y) twips.
std::vector<uint8_t> translation(std::optional<std::pair<int64_t, int64_t>> at) {
  BitWriter bits;
  bits.put(0, 1);  // no scale
  bits.put(0, 1);  // no rotation
  if (at) {
    const unsigned n = BitWriter::signedBits({at->first, at->second});
    bits.put(n, 5);
    bits.putSigned(at->first, n);
    bits.putSigned(at->second, n);
  } else {
    bits.put(0, 5);
  }
  return bits.finish();
}

// Accepts RRGGBB with or without a leading '#' and returns 0xRRGGBB; quoted colours are accepted
// too, since only the text is checked.
uint32_t colourOperand(const Token& token, int line) {
  std::string colour = token.text;
  if (!colour.empty() && colour[0] == '#') colour.erase(0, 1);
  if (colour.size() != 6 ||
      !std::all_of(colour.begin(), colour.end(), [](char c) { return hexDigit(c) >= 0; })) {
    fail(line, "colour must be written #RRGGBB");
  }
  return static_cast<uint32_t>(std::stoul(colour, nullptr, 16));
}

// place ID DEPTH ["name"] [at X Y]: PlaceObject2 of a character.
void Assembler::place(const Line& line) {
  // Character id 0 is allowed here, unlike the definitions, which start at 1.
  const auto id = static_cast<unsigned>(integerOperand(line, 1, "character id", 0, 0xFFFF));
  const auto depth = static_cast<unsigned>(integerOperand(line, 2, "depth", 0, 0xFFFF));
  std::optional<std::string> name;
  std::optional<std::pair<int64_t, int64_t>> at;
  for (size_t i = 3; i < line.tokens.size(); ++i) {
    // The first quoted token is taken as the instance name; a second one falls through to the
    // error.
    if (line.tokens[i].kind == Token::String && !name) {
      name = line.tokens[i].text;
    } else if (lower(line.tokens[i].text) == "at" && !at) {
      // Positions are given in pixels and stored in twips, so at 10 -5 becomes (200, -100).
      at = std::pair{integerOperand(line, i + 1, "x", -100000, 100000) * 20,
                     integerOperand(line, i + 2, "y", -100000, 100000) * 20};
      i += 2;
    } else {
      fail(line.number,
           "place takes ID DEPTH [\"name\"] [at X Y], not '" + line.tokens[i].text + "'");
    }
  }
  Bytes body;
  // PlaceObject2 flags: 0x02 has a character, 0x04 has a matrix, 0x20 has a name. The optional
  // fields that follow appear in that same order.
  body.u8(0x02 | (at ? 0x04 : 0) | (name ? 0x20 : 0));
  body.u16(depth);
  body.u16(id);
  if (at) body.append(translation(at));
  if (name) appendString(body, *name, line.number);
  emitTag(26, body.data);
}

// rect ID W H #RRGGBB: DefineShape of a filled rectangle from (0,0), in pixels.
void Assembler::rectangle(const Line& line) {
  const auto id = static_cast<unsigned>(integerOperand(line, 1, "character id", 1, 0xFFFF));
  // 3276 pixels is 65520 twips. That needs 17 signed bits, the most a straight edge's 4-bit
  // NumBits field (n - 2) can describe; 3277 pixels would need 18.
  const int64_t w = integerOperand(line, 2, "width", 1, 3276) * 20;
  const int64_t h = integerOperand(line, 3, "height", 1, 3276) * 20;
  const uint32_t rgb = colourOperand(operand(line, 4, "colour"), line.number);
  expectCount(line, 5);

  Bytes body;
  body.u16(id);
  body.append(boundsFrom0(w, h));
  // Fill style array: count 1, type 0x00 for a solid fill, then the RGB colour.
  body.u8(1);  // one solid fill
  body.u8(0x00);
  body.u8((rgb >> 16) & 0xFF);
  body.u8((rgb >> 8) & 0xFF);
  body.u8(rgb & 0xFF);
  body.u8(0);  // no line styles
  BitWriter shape;
  // NumFillBits is 1, enough for fill index 1, and NumLineBits is 0 because there are no line
  // styles.
  shape.put(1, 4);  // fill index bits
  shape.put(0, 4);  // line index bits
  // Style change: select fill 1 and move to the origin.
  shape.put(0b000101, 6);
  // Move-to with 1-bit deltas of 0, then fill style 1 as the 1-bit index 1, matching NumFillBits
  // above.
  shape.put(1, 5);
  shape.putSigned(0, 1);
  shape.putSigned(0, 1);
  shape.put(1, 1);
  // Four straight edges, clockwise.
  const unsigned n = BitWriter::signedBits({w, h, -w, -h});
  auto edge = [&](bool vertical, int64_t delta) {
    shape.put(0b11, 2);  // edge record, straight
    shape.put(n - 2, 4);
    shape.put(0, 1);  // not a general line
    shape.put(vertical ? 1 : 0, 1);
    shape.putSigned(delta, n);
  };
  edge(false, w);
  edge(true, h);
  edge(false, -w);
  edge(true, -h);
  // Six zero bits: the type bit plus five clear style-change flags mark the end of the shape.
  shape.put(0, 6);  // end of shape
  body.append(shape.finish());
  emitTag(2, body.data);
}

// font ID "name" [bold] [italic]: DefineFont2 without glyphs, so text in it
// is drawn with the desktop's font of that name ("_sans", "_serif",
// "_typewriter" or a family name).
void Assembler::font(const Line& line) {
  // Font ids share the character id range, 1..0xFFFF.
  const auto id = static_cast<unsigned>(integerOperand(line, 1, "font id", 1, 0xFFFF));
  const std::string name = stringOperand(line, 2, "font name");
  // The name length is written as one byte, hence the 1..255 limit.
  if (name.empty() || name.size() > 255) fail(line.number, "a font name has 1 to 255 bytes");
  unsigned flags = 0;
  for (size_t i = 3; i < line.tokens.size(); ++i) {
    const std::string word = lower(line.tokens[i].text);
    if (word == "bold") {
      // Bit 0x01 is bold and 0x02 is italic; repeating a word has no further effect.
      flags |= 0x01;
    } else if (word == "italic") {
      flags |= 0x02;
    } else {
      fail(line.number,
           "font takes ID \"name\" [bold] [italic], not '" + line.tokens[i].text + "'");
    }
  }
  Bytes body;
  body.u16(id);
  body.u8(flags);
  body.u8(0);  // language
  // The name is written length-prefixed without a terminating NUL, so appendString is not used
  // here.
  body.u8(static_cast<unsigned>(name.size()));
  for (char c : name) body.u8(static_cast<unsigned char>(c));
  // Zero glyphs, so there are no offset, shape or code tables.
  body.u16(0);  // no glyphs
  body.u16(0);  // code table offset, kept for readers that always expect it
  emitTag(48, body.data);
}

// edittext ID W H [option]...: DefineEditText of a W by H pixel field.
// Options: font ID SIZE, color #RRGGBB, var "name", text "initial",
// align left|right|center, maxchars N, and the flags input, border,
// multiline, wordwrap, password, html, noselect. Fields are read-only
// unless marked input.
void Assembler::editText(const Line& line) {
  const auto id = static_cast<unsigned>(integerOperand(line, 1, "character id", 1, 0xFFFF));
  const int64_t w = integerOperand(line, 2, "width", 1, 3276) * 20;
  const int64_t h = integerOperand(line, 3, "height", 1, 3276) * 20;
  // The size is given in pixels and stored here already multiplied by 20.
  std::optional<std::pair<unsigned, unsigned>> font;  // id, height in twips
  std::optional<uint32_t> colour;
  std::optional<unsigned> align, maxChars;
  std::string variable, text;
  bool hasText = false;
  unsigned flags1 = 0x08, flags2 = 0;  // read-only until marked input
  for (size_t i = 4; i < line.tokens.size(); ++i) {
    const std::string word = lower(line.tokens[i].text);
    // Option words must be unquoted; only the arguments of var and text are strings.
    if (line.tokens[i].kind != Token::Word) {
      fail(line.number, "expected an edittext option, not \"" + line.tokens[i].text + "\"");
    } else if (word == "font") {
      const auto fid = static_cast<unsigned>(integerOperand(line, i + 1, "font id", 1, 0xFFFF));
      const auto size = static_cast<unsigned>(integerOperand(line, i + 2, "font size", 1, 3276));
      font = std::pair{fid, size * 20};
      i += 2;
    } else if (word == "color") {
      // Each valued option consumes its arguments by advancing i. Repeating an option keeps the
      // last value.
      colour = colourOperand(operand(line, ++i, "colour"), line.number);
    } else if (word == "var") {
      variable = stringOperand(line, ++i, "variable name");
    } else if (word == "text") {
      text = stringOperand(line, ++i, "initial text");
      hasText = true;
    } else if (word == "align") {
      const std::string how = lower(operand(line, ++i, "alignment").text);
      if (how == "left") {
        align = 0;
      } else if (how == "right") {
        align = 1;
      } else if (how == "center") {
        align = 2;
      } else {
        fail(line.number, "align takes left, right or center, not '" + how + "'");
      }
    } else if (word == "maxchars") {
      maxChars = static_cast<unsigned>(integerOperand(line, ++i, "maxchars", 0, 0xFFFF));
    } else if (word == "input") {
      // Clearing 0x08 removes the read-only flag that every field starts with.
      flags1 &= ~0x08u;
    } else if (word == "wordwrap") {
      flags1 |= 0x40;
    } else if (word == "multiline") {
      flags1 |= 0x20;
    } else if (word == "password") {
      flags1 |= 0x10;
    } else if (word == "noselect") {
      flags2 |= 0x10;
    } else if (word == "border") {
      flags2 |= 0x08;
    } else if (word == "html") {
      flags2 |= 0x02;
    } else {
      fail(line.number, "unknown edittext option '" + line.tokens[i].text + "'");
    }
  }
  // The has-flags are derived after parsing, so options may come in any order, while the body
  // fields below always follow the flag order: font, colour, max length, layout, variable, text.
  if (hasText) flags1 |= 0x80;
  if (colour) flags1 |= 0x04;
  if (maxChars) flags1 |= 0x02;
  if (font) flags1 |= 0x01;
  if (align) flags2 |= 0x20;

  Bytes body;
  body.u16(id);
  body.append(boundsFrom0(w, h));
  body.u8(flags1);
  body.u8(flags2);
  if (font) {
    body.u16(font->first);
    body.u16(font->second);
  }
  if (colour) {
    body.u8((*colour >> 16) & 0xFF);
    body.u8((*colour >> 8) & 0xFF);
    body.u8(*colour & 0xFF);
    // The text colour is RGBA, and alpha is always opaque.
    body.u8(0xFF);
  }
  if (maxChars) body.u16(*maxChars);
  if (align) {
    // Layout is written only with an align option, and margins, indent and leading are all zero.
    body.u8(*align);
    body.u16(0);  // left margin
    body.u16(0);  // right margin
    body.u16(0);  // indent
    body.u16(0);  // leading
  }
  // The variable name is always written, as an empty string when var was not given.
  appendString(body, variable, line.number);
  if (hasText) appendString(body, text, line.number);
  emitTag(37, body.data);
}

// button ID ... end: DefineButton2. Inside, one line per record,
//   record CHAR STATE... [at X Y]      (states: up over down hit)
// drawn in the order given, and condition action blocks,
//   on CONDITION... ... end            (press release rollover rollout
//                                       releaseoutside dragover dragout,
//                                       key N)
void Assembler::button(const Line& line) {
  const auto id = static_cast<unsigned>(integerOperand(line, 1, "button id", 1, 0xFFFF));
  expectCount(line, 2);
  Bytes records;
  // Each entry holds the two condition bytes and that condition's finished action code.
  std::vector<std::pair<std::array<unsigned, 2>, std::vector<uint8_t>>> conditions;
  // Each record gets the next depth, starting at 1, so depth also counts the records.
  unsigned depth = 0;
  size_t i = index_ + 1;
  for (;;) {
    if (i >= lines_.size()) fail(line.number, "button is not closed with 'end'");
    const Line& inner = lines_[i];
    // Button lines are matched by their lowered first token, quoted or not.
    const std::string word = lower(inner.tokens[0].text);
    if (word == "end") {
      expectCount(inner, 1);
      ++i;
      break;
    }
    if (word == "record") {
      const auto character =
          static_cast<unsigned>(integerOperand(inner, 1, "character id", 1, 0xFFFF));
      unsigned states = 0;
      std::optional<std::pair<int64_t, int64_t>> at;
      for (size_t k = 2; k < inner.tokens.size(); ++k) {
        const std::string state = lower(inner.tokens[k].text);
        if (state == "up") {
          states |= 0x01;
        } else if (state == "over") {
          states |= 0x02;
        } else if (state == "down") {
          states |= 0x04;
        } else if (state == "hit") {
          states |= 0x08;
        } else if (state == "at" && !at) {
          at = std::pair{integerOperand(inner, k + 1, "x", -100000, 100000) * 20,
                         integerOperand(inner, k + 2, "y", -100000, 100000) * 20};
          k += 2;
        } else {
          fail(inner.number, "record takes CHAR up|over|down|hit... [at X Y], not '" +
                                 inner.tokens[k].text + "'");
        }
      }
      if (states == 0) fail(inner.number, "a record shows in at least one state");
      // Button record: state flags, character id, depth, placement matrix, then an empty colour
      // transform.
      records.u8(states);
      records.u16(character);
      records.u16(++depth);
      records.append(translation(at));
      records.u8(0);  // colour transform without terms
      ++i;
    } else if (word == "on") {
      std::array<unsigned, 2> flags{0, 0};
      for (size_t k = 1; k < inner.tokens.size(); ++k) {
        const std::string when = lower(inner.tokens[k].text);
        // Each mouse condition sets one bit of the first byte; several may be combined on one on
        // line.
        static const std::map<std::string, unsigned> kFirstByte = {
            {"rollover", 0x01}, {"rollout", 0x02},  {"press", 0x04},          {"release", 0x08},
            {"dragout", 0x10},  {"dragover", 0x20}, {"releaseoutside", 0x40},
        };
        if (auto it = kFirstByte.find(when); it != kFirstByte.end()) {
          flags[0] |= it->second;
        } else if (when == "key") {
          // The key code goes into the upper 7 bits of the second byte and the low bit stays
          // clear: key 13 becomes 26.
          flags[1] |= static_cast<unsigned>(integerOperand(inner, ++k, "key code", 1, 127)) << 1;
        } else {
          fail(inner.number, "unknown button condition '" + inner.tokens[k].text + "'");
        }
      }
      if (flags[0] == 0 && flags[1] == 0) fail(inner.number, "'on' needs a condition");
      ActionBlock block;
      // Each condition gets its own ActionBlock, so labels cannot be shared between conditions or
      // with other action tags.
      i = actions(block, i + 1, inner.number).first;
      block.code.u8(0);  // ActionEndFlag
      resolve(block);
      conditions.emplace_back(flags, std::move(block.code.data));
    } else {
      fail(inner.number,
           "a button holds 'record' and 'on' lines, not '" + inner.tokens[0].text + "'");
    }
  }
  // The top-level button branch does not advance index_, so it is set here to the line after the
  // button's end.
  index_ = i;
  if (depth == 0) fail(line.number, "a button needs at least one record");

  Bytes body;
  body.u16(id);
  body.u8(0);  // pushes like a button, not a menu item
  // Placeholder for the offset to the first condition record. It is patched only when conditions
  // exist, so a button without them keeps 0.
  const size_t actionOffsetAt = body.size();
  body.u16(0);
  body.append(records.data);
  body.u8(0);  // end of records
  if (!conditions.empty())
    body.patch16(actionOffsetAt, static_cast<unsigned>(body.size() - actionOffsetAt));
  for (size_t k = 0; k < conditions.size(); ++k) {
    const auto& [flags, code] = conditions[k];
    // Each condition record is a 2-byte size, two flag bytes and the code. The last record stores
    // size 0 instead, which marks the end of the list.
    const size_t size = 4 + code.size();
    if (size > 0xFFFF) fail(line.number, "button actions are longer than 65535 bytes");
    body.u16(k + 1 == conditions.size() ? 0 : static_cast<unsigned>(size));
    body.u8(flags[0]);
    body.u8(flags[1]);
    body.append(code);
  }
  emitTag(34, body.data);
}

// ---------------------------------------------------------------------------
// Actions.

std::pair<size_t, std::string> Assembler::actions(ActionBlock& block, size_t index, int openedAt,
                                                  bool sections) {
  // Runs until a terminator returns; running out of lines reports the line that opened the block.
  while (index < lines_.size()) {
    const Line& line = lines_[index];
    const Token& first = line.tokens[0];
    if (first.kind != Token::Word) fail(line.number, "an action line must start with a name");
    const std::string name = lower(first.text);
    // Only tryBlock passes sections = true, so catch or finally anywhere else fails.
    if (name == "end" || name == "catch" || name == "finally") {
      if (name != "end" && !sections) fail(line.number, "'" + name + "' outside a try block");
      expectCount(line, 1);
      return {index + 1, name};
    }
    if (name == "try") {
      index = tryBlock(block, index);
      continue;
    }
    // A label is a single word ending in ':' alone on its line, for example "loop:". It records
    // the current offset in the whole block. "loop: push 1" is instead read as an unknown action
    // "loop:".
    if (line.tokens.size() == 1 && first.text.size() > 1 && first.text.back() == ':') {
      const std::string label = first.text.substr(0, first.text.size() - 1);
      if (!block.labels.emplace(label, block.code.size()).second) {
        fail(line.number, "label '" + label + "' is defined twice");
      }
      ++index;
      continue;
    }
    // These actions open a nested body. Each header ends with a 16-bit body size that is written
    // as 0 and patched once the body has been assembled into the same buffer.
    if (name == "function" || name == "function2" || name == "with") {
      Bytes& out = block.code;
      size_t sizeField = 0;
      if (name == "with") {
        expectCount(line, 1);
        // With carries a 2-byte payload: the size of the code block that follows it.
        out.u8(codeOf(ActionCode::With));
        out.u16(2);
        sizeField = out.size();
        out.u16(0);
      } else if (name == "function") {
        // function NAME [PARAM]...
        Bytes body;
        const Token& fn = operand(line, 1, "function name");
        appendString(body, fn.text, line.number);
        // operand(line, 1) already guaranteed two tokens, so this count cannot underflow; each
        // remaining token, quoted or not, is a parameter name.
        const size_t params = line.tokens.size() - 2;
        if (params > 0xFFFF) fail(line.number, "too many parameters");
        body.u16(static_cast<unsigned>(params));
        for (size_t i = 2; i < line.tokens.size(); ++i) {
          appendString(body, line.tokens[i].text, line.number);
        }
        // sizeField is first an offset inside body and is shifted by the header bytes once they
        // are written. With "f" as the name and no parameters, it is 4 in body and 3 + 4 = 7 in
        // out.
        sizeField = body.size();
        body.u16(0);
        out.u8(codeOf(ActionCode::DefineFunction));
        out.u16(static_cast<unsigned>(body.size()));
        sizeField += out.size();
        out.append(body.data);
      } else {
        // function2 NAME REGISTERS FLAGS [REG:PARAM]...
        Bytes body;
        const Token& fn = operand(line, 1, "function name");
        appendString(body, fn.text, line.number);
        // Tokens after the fixed four are parameters. With fewer than four tokens, the integer
        // operands below fail anyway.
        const size_t params = line.tokens.size() > 4 ? line.tokens.size() - 4 : 0;
        body.u16(static_cast<unsigned>(params));
        body.u8(static_cast<unsigned>(integerOperand(line, 2, "register count", 0, 255)));
        body.u16(static_cast<unsigned>(integerOperand(line, 3, "flags", 0, 0xFFFF)));
        for (size_t i = 4; i < line.tokens.size(); ++i) {
          const std::string& p = line.tokens[i].text;
          const size_t colon = p.find(':');
          // Each parameter is REGISTER:NAME, for example 1:x gives register byte 1 and the name x.
          // A token without a colon, or with a non-integer before it, fails.
          auto reg = colon == std::string::npos ? std::nullopt : parseInteger(p.substr(0, colon));
          if (!reg || *reg < 0 || *reg > 255) {
            fail(line.number, "a function2 parameter is written REGISTER:NAME, not '" + p + "'");
          }
          body.u8(static_cast<unsigned>(*reg));
          appendString(body, p.substr(colon + 1), line.number);
        }
        sizeField = body.size();
        body.u16(0);
        out.u8(codeOf(ActionCode::DefineFunction2));
        if (body.size() > 0xFFFF) fail(line.number, "function header too long");
        out.u16(static_cast<unsigned>(body.size()));
        sizeField += out.size();
        out.append(body.data);
      }
      // The nested body shares block, so labels and jumps inside it use offsets in the whole block
      // and can cross the body's edges.
      const size_t bodyStart = out.size();
      index = actions(block, index + 1, line.number).first;
      const size_t bodySize = out.size() - bodyStart;
      if (bodySize > 0xFFFF) fail(line.number, "block body is longer than 65535 bytes");
      // Fills the header's size field with the body length now that the closing end has been
      // consumed.
      out.patch16(sizeField, static_cast<unsigned>(bodySize));
      continue;
    }
    action(block, line);
    ++index;
  }
  // Reached only when the lines run out before a terminator.
  fail(openedAt, "block is not closed with 'end'");
}

// try [NAME|r:N] ... [catch ...] [finally ...] end
size_t Assembler::tryBlock(ActionBlock& block, size_t index) {
  const Line& line = lines_[index];
  Bytes& out = block.code;
  // Try header: length, flags byte, the three section sizes (try, catch, finally), then either a
  // register byte or a catch variable name. All are placeholders until the sections are known.
  out.u8(codeOf(ActionCode::Try));
  const size_t lengthField = out.size();
  out.u16(0);
  const size_t flagsField = out.size();
  out.u8(0);
  const size_t sizesField = out.size();
  out.u16(0);
  out.u16(0);
  out.u16(0);
  unsigned flags = 0;
  // With no operand, the catch name is empty, and appendString writes a single NUL.
  const std::string catchName = line.tokens.size() > 1 ? line.tokens[1].text : "";
  expectCount(line, 2);
  if (line.tokens.size() > 1 && line.tokens[1].kind == Token::Word &&
      lower(catchName).rfind("r:", 0) == 0) {
    flags |= 0x04;
    out.u8(static_cast<unsigned>([&] {
      auto reg = parseInteger(catchName.substr(2));
      if (!reg || *reg < 0 || *reg > 255) fail(line.number, "register must be 0..255");
      return *reg;
    }()));
  } else {
    appendString(out, catchName, line.number);
  }
  // The length counts everything after the length field: with catch name "e", that is 1 + 6 + 2 =
  // 9.
  out.patch16(lengthField, static_cast<unsigned>(out.size() - lengthField - 2));

  // The try, catch and finally bodies follow the action, in that order.
  unsigned sizes[3] = {0, 0, 0};
  int section = 0;
  for (;;) {
    const size_t start = out.size();
    // Each call assembles one section and stops at end, catch or finally. Setting index to next -
    // 1 leaves it on that terminator, so the next section starts after it and out-of-order errors
    // report it.
    auto [next, word] = actions(block, index + 1, line.number, true);
    if (out.size() - start > 0xFFFF) fail(line.number, "try section longer than 65535 bytes");
    sizes[section] = static_cast<unsigned>(out.size() - start);
    index = next - 1;
    if (word == "end") break;
    const int nextSection = word == "catch" ? 1 : 2;
    // Sections must come in order, and each only once: finally followed by catch, or a second
    // catch, fails.
    if (nextSection <= section) fail(lines_[index].number, "'" + word + "' out of order");
    // Flag 0x01 marks a catch section and 0x02 a finally section.
    flags |= word == "catch" ? 0x01 : 0x02;
    section = nextSection;
  }
  out.data[flagsField] = static_cast<uint8_t>(flags);
  out.patch16(sizesField, sizes[0]);
  out.patch16(sizesField + 2, sizes[1]);
  out.patch16(sizesField + 4, sizes[2]);
  // The line after the try's end, where actions() continues.
  return index + 1;
}

// Each value is a type byte followed by its data. A quoted token is always a string, and unquoted
// words are matched against keywords, then prefixes, then plain numbers.
void Assembler::push(Bytes& out, const Line& line, size_t first) {
  if (first >= line.tokens.size()) fail(line.number, "push needs at least one value");
  for (size_t i = first; i < line.tokens.size(); ++i) {
    const Token& t = line.tokens[i];
    if (t.kind == Token::String) {
      out.u8(0);
      appendString(out, t.text, line.number);
      continue;
    }
    const std::string word = lower(t.text);
    // The prefix matches case-insensitively and needs a non-empty rest, which is returned from the
    // original text, so "R:3" gives "3".
    auto prefixed = [&](std::string_view prefix) -> std::optional<std::string> {
      if (word.size() > prefix.size() && word.compare(0, prefix.size(), prefix) == 0) {
        return t.text.substr(prefix.size());
      }
      return std::nullopt;
    };
    auto real = [&](const std::string& text) {
      auto v = parseReal(text);
      if (!v) fail(line.number, "not a number: '" + text + "'");
      return *v;
    };
    auto writeDouble = [&](double d) {
      // Doubles are stored as two little-endian 32-bit halves, high half first.
      const auto bits = std::bit_cast<uint64_t>(d);
      out.u8(6);
      out.u32(static_cast<uint32_t>(bits >> 32));
      out.u32(static_cast<uint32_t>(bits));
    };
    if (word == "true" || word == "false") {
      out.u8(5);
      out.u8(word == "true" ? 1 : 0);
    } else if (word == "null") {
      out.u8(2);
    } else if (word == "undefined") {
      out.u8(3);
    } else if (auto reg = prefixed("r:")) {
      auto n = parseInteger(*reg);
      if (!n || *n < 0 || *n > 255) fail(line.number, "register must be 0..255: '" + t.text + "'");
      out.u8(4);
      out.u8(static_cast<unsigned>(*n));
    } else if (auto c = prefixed("c:")) {
      auto n = parseInteger(*c);
      if (!n || *n < 0 || *n > 0xFFFF) {
        fail(line.number, "constant index must be 0..65535: '" + t.text + "'");
      }
      // Constant indexes below 256 use the one-byte form (type 8); larger ones use type 9 with 16
      // bits.
      if (*n < 256) {
        out.u8(8);
        out.u8(static_cast<unsigned>(*n));
      } else {
        out.u8(9);
        out.u16(static_cast<unsigned>(*n));
      }
    } else if (auto f = prefixed("float:")) {
      out.u8(1);
      // float: values are rounded to single precision and stored as their 32-bit pattern.
      out.u32(std::bit_cast<uint32_t>(static_cast<float>(real(*f))));
    } else if (auto d = prefixed("double:")) {
      writeDouble(real(*d));
    } else if (auto n = prefixed("int:")) {
      auto v = parseInteger(*n);
      if (!v || *v < INT32_MIN || *v > INT32_MAX) {
        fail(line.number, "int: needs a 32-bit integer, not '" + *n + "'");
      }
      out.u8(7);
      out.u32(static_cast<uint32_t>(static_cast<int32_t>(*v)));
    } else if (auto v = parseInteger(t.text); v && *v >= INT32_MIN && *v <= INT32_MAX) {
      out.u8(7);
      out.u32(static_cast<uint32_t>(static_cast<int32_t>(*v)));
    } else if (auto r = parseReal(t.text)) {
      writeDouble(*r);
    } else {
      fail(line.number, "cannot push '" + t.text + "' (strings need quotes)");
    }
  }
}

void Assembler::action(ActionBlock& block, const Line& line) {
  Bytes& out = block.code;
  const std::string name = lower(line.tokens[0].text);

  // Names in the simple table take no operands and are written as one byte.
  auto simple = simpleActions().find(name);
  if (simple != simpleActions().end()) {
    expectCount(line, 1);
    out.u8(simple->second);
    return;
  }
  // Everything else carries a length: build the body, then write it.
  Bytes body;
  unsigned code = 0;
  if (name == "push") {
    code = codeOf(ActionCode::Push);
    push(body, line, 1);
  } else if (name == "jump" || name == "if") {
    code = name == "jump" ? codeOf(ActionCode::Jump) : codeOf(ActionCode::If);
    expectCount(line, 2);
    const Token& target = operand(line, 1, "jump target");
    out.u8(code);
    out.u16(2);
    const size_t field = out.size();
    out.u16(0);
    // An unquoted integer is used as the offset itself, so "jump 0" continues with the next
    // action. Any other target, quoted or not, names a label.
    if (auto raw = target.kind == Token::Word ? parseInteger(target.text) : std::nullopt) {
      // A number is a raw byte offset, for movies that jump somewhere odd.
      if (*raw < INT16_MIN || *raw > INT16_MAX) fail(line.number, "jump offset out of range");
      out.patch16(field, static_cast<unsigned>(*raw) & 0xFFFF);
    } else {
      // from is out.size() after the placeholder, which is the end of this branch action.
      block.fixups.push_back({field, out.size(), target.text, line.number});
    }
    return;
  } else if (name == "call") {
    code = codeOf(ActionCode::Call);
    // Call has a code of 0x80 or more, so it is written with a length field of 0 and no body.
    expectCount(line, 1);
  } else if (name == "gotoframe") {
    code = codeOf(ActionCode::GotoFrame);
    body.u16(static_cast<unsigned>(integerOperand(line, 1, "frame index", 0, 0xFFFF)));
    expectCount(line, 2);
  } else if (name == "gotolabel" || name == "settarget") {
    code = name == "gotolabel" ? codeOf(ActionCode::GoToLabel) : codeOf(ActionCode::SetTarget);
    appendString(body, stringOperand(line, 1, name == "gotolabel" ? "label" : "target"),
                 line.number);
    expectCount(line, 2);
  } else if (name == "geturl" || name == "fscommand") {
    code = codeOf(ActionCode::GetURL);
    std::string url = stringOperand(line, 1, name == "geturl" ? "url" : "command name");
    // fscommand is GetURL with the command behind the "FSCommand:" prefix.
    if (name == "fscommand") url = "FSCommand:" + url;
    appendString(body, url, line.number);
    // The window target is optional and written as an empty string when absent.
    appendString(body, line.tokens.size() > 2 ? stringOperand(line, 2, "target") : "", line.number);
    expectCount(line, 3);
  } else if (name == "waitforframe") {
    code = codeOf(ActionCode::WaitForFrame);
    body.u16(static_cast<unsigned>(integerOperand(line, 1, "frame index", 0, 0xFFFF)));
    body.u8(static_cast<unsigned>(integerOperand(line, 2, "skip count", 0, 255)));
    expectCount(line, 3);
  } else if (name == "waitforframe2" || name == "storeregister") {
    code = name == "waitforframe2" ? codeOf(ActionCode::WaitForFrame2)
                                   : codeOf(ActionCode::StoreRegister);
    body.u8(static_cast<unsigned>(
        integerOperand(line, 1, name == "waitforframe2" ? "skip count" : "register", 0, 255)));
    expectCount(line, 2);
  } else if (name == "geturl2") {
    code = codeOf(ActionCode::GetURL2);
    unsigned flags = 0;
    for (size_t i = 1; i < line.tokens.size(); ++i) {
      const std::string word = lower(line.tokens[i].text);
      if (word == "get") {
        // get and post are bits 1 and 2, so giving both sets the value 3.
        flags |= 1;
      } else if (word == "post") {
        flags |= 2;
      } else if (word == "target") {
        flags |= 0x40;
      } else if (word == "variables") {
        flags |= 0x80;
      } else {
        fail(line.number, "getURL2 takes get, post, target, variables; not '" + word + "'");
      }
    }
    body.u8(flags);
  } else if (name == "gotoframe2") {
    code = codeOf(ActionCode::GotoFrame2);
    unsigned flags = 0;
    std::optional<unsigned> bias;
    for (size_t i = 1; i < line.tokens.size(); ++i) {
      const std::string word = lower(line.tokens[i].text);
      if (word == "play") {
        flags |= 1;
      } else if (word == "bias") {
        bias = static_cast<unsigned>(integerOperand(line, ++i, "scene bias", 0, 0xFFFF));
        // The scene bias is written after the flags byte only when given, and flag 2 announces it.
        flags |= 2;
      } else {
        fail(line.number, "gotoFrame2 takes play and bias N; not '" + word + "'");
      }
    }
    body.u8(flags);
    if (bias) body.u16(*bias);
  } else if (name == "constantpool") {
    code = codeOf(ActionCode::ConstantPool);
    // With no operands, the pool is written with a count of 0 and no strings.
    const size_t count = line.tokens.size() - 1;
    if (count > 0xFFFF) fail(line.number, "too many constants");
    body.u16(static_cast<unsigned>(count));
    for (size_t i = 1; i < line.tokens.size(); ++i) {
      appendString(body, stringOperand(line, i, "constant"), line.number);
    }
  } else if (name == "raw") {
    // Codes of 0x80 or more get a length and the hex body; lower codes are a single byte and must
    // not carry bytes.
    code = static_cast<unsigned>(integerOperand(line, 1, "action code", 0, 255));
    body.data = hexOperands(line, 2);
    if (code < 0x80) {
      if (!body.data.empty()) fail(line.number, "actions below 0x80 carry no bytes (use 'bytes')");
      out.u8(code);
      return;
    }
  } else if (name == "bytes") {
    // Inserted verbatim, with no action header; labels after it still count these bytes.
    out.append(hexOperands(line, 1));
    return;
  } else {
    fail(line.number, "unknown action '" + line.tokens[0].text + "'");
  }
  if (body.size() > 0xFFFF) fail(line.number, "action is longer than 65535 bytes");
  // All long-form actions share this header: code byte, 16-bit body length, then the body.
  out.u8(code);
  out.u16(static_cast<unsigned>(body.size()));
  out.append(body.data);
}

void Assembler::resolve(ActionBlock& block) {
  // Patches each branch once the whole block is assembled, so forward and backward labels work
  // alike. The offset is the label's position minus the end of the branch: a label at 10 and a
  // branch ending at 25 give -15, stored as 0xFFF1.
  for (const Fixup& fix : block.fixups) {
    auto it = block.labels.find(fix.label);
    // Labels are looked up only in the branch's own block, and errors report the branch's line.
    if (it == block.labels.end()) fail(fix.line, "unknown label '" + fix.label + "'");
    const int64_t offset = static_cast<int64_t>(it->second) - static_cast<int64_t>(fix.from);
    if (offset < INT16_MIN || offset > INT16_MAX) {
      fail(fix.line, "label '" + fix.label + "' is too far away for a branch");
    }
    block.code.patch16(fix.field, static_cast<unsigned>(offset) & 0xFFFF);
  }
}

// ---------------------------------------------------------------------------
// The whole movie.

std::vector<uint8_t> Assembler::run() {
  while (index_ < lines_.size()) topLevel(lines_[index_]);
  // The open sprite is reported at its sprite line.
  if (inSprite()) fail(timeline().openedAt, "sprite is not closed with 'end'");
  // With no content at all, no frame was opened, so the frame count stays 0 and no ShowFrame is
  // written.
  closeFrame();
  if (endTag_) emitTag(0, {});

  // Frame rectangle in twips, as a bit field with the smallest field width.
  const int64_t xmax = static_cast<int64_t>(width_) * 20;
  const int64_t ymax = static_cast<int64_t>(height_) * 20;
  unsigned nbits = 1;  // sign bit
  while ((int64_t{1} << (nbits - 1)) <= std::max(xmax, ymax)) ++nbits;
  std::vector<uint8_t> rect;
  uint64_t acc = 0;
  int accBits = 0;
  // Writes MSB first into the same five-field RECT layout that BitWriter produces for boundsFrom0.
  auto putBits = [&](uint64_t value, unsigned count) {
    for (int b = static_cast<int>(count) - 1; b >= 0; --b) {
      acc = (acc << 1) | ((value >> b) & 1);
      if (++accBits == 8) {
        rect.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        accBits = 0;
      }
    }
  };
  putBits(nbits, 5);
  putBits(0, nbits);
  putBits(static_cast<uint64_t>(xmax), nbits);
  putBits(0, nbits);
  putBits(static_cast<uint64_t>(ymax), nbits);
  // Pads the rectangle to whole bytes with zero bits.
  if (accBits > 0) putBits(0, 8 - accBits);

  Bytes rest;  // everything after the 8-byte file header
  rest.append(rect);
  // The 8.8 rate is little-endian, so its fractional byte comes first.
  rest.u16(rate88_);
  // Only the main timeline's frame count goes into the header; sprite counts live in their
  // DefineSprite tags.
  rest.u16(timeline().frameCount);
  rest.append(timeline().tags.data);

  // The file length always counts the 8-byte header plus the uncompressed rest, even when the rest
  // is stored compressed.
  const uint64_t length = 8 + rest.size();
  if (length > UINT32_MAX) throw std::runtime_error("movie is larger than 4 GiB");
  Bytes file;
  // 'C' marks a zlib-compressed body after the header and 'F' a plain one.
  file.u8(compress_ ? 'C' : 'F');
  file.u8('W');
  file.u8('S');
  file.u8(version_);
  file.u32(static_cast<uint32_t>(length));
  if (!compress_) {
    file.append(rest.data);
    return std::move(file.data);
  }
  // compressBound gives the largest possible zlib output; the buffer is cut to the real size after
  // compress2.
  uLongf packedSize = compressBound(static_cast<uLong>(rest.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, rest.data.data(), static_cast<uLong>(rest.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    throw std::runtime_error("cannot compress the movie");
  }
  packed.resize(packedSize);
  file.append(packed);
  return std::move(file.data);
}

}  // namespace

// Builds a fresh Assembler for each source and returns the whole file, either plain or compressed.
// Any source error is thrown as std::runtime_error with a "line N: " prefix.
std::vector<uint8_t> assemble(const std::string& source) {
  return Assembler(source).run();
}

}  // namespace vantorel::swfasm
