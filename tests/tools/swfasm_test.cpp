// Checks the bytes the movie assembler produces: header, tag layout, action
// encoding, branch offsets and compression.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "swfasm/assembler.h"

namespace {

using vantorel::swfasm::assemble;
using Bytes = std::vector<uint8_t>;

// Turns hex text into bytes for comparing with tag bodies. Spaces are dropped first, so "73746172
// 7400" reads as 73 74 61 72 74 00; a lone trailing digit is ignored because each byte needs two
// digits.
Bytes hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Renders bytes as lowercase two-digit hex joined by single spaces, the form every expected string
// in these tests uses; an empty vector gives an empty string.
std::string toHex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// One tag as read back: code is the upper ten bits of the header, body the payload, and longForm
// whether the length came from the separate 32-bit field rather than the header's low six bits.
struct Tag {
  unsigned code;
  Bytes body;
  bool longForm;
};

// rate88 holds the frame rate as 8.8 fixed point, so the default rate 12 reads as 12 << 8. The
// bounds are in twips, 20 to a pixel, as the 550 * 20 default shows.
struct Movie {
  char signature;
  unsigned version;
  uint32_t length;
  int nbits;
  int64_t xmin, xmax, ymin, ymax;
  unsigned rate88;
  unsigned frames;
  std::vector<Tag> tags;
};

// Reads back an uncompressed movie with an independent, minimal reader.
Movie parse(const Bytes& file) {
  Movie m{};
  EXPECT_GE(file.size(), 8u);
  m.signature = static_cast<char>(file[0]);
  m.version = file[3];
  // The length is little-endian. The top byte is widened before its shift so bit 31 does not land
  // in a signed int.
  m.length = file[4] | file[5] << 8 | file[6] << 16 | static_cast<uint32_t>(file[7]) << 24;
  // The rectangle starts right after the 8-byte header and is read bit by bit, most significant
  // bit first within each byte.
  size_t bit = 8 * 8;
  // Reads n bits as an unsigned field, without sign extension; file.at throws on a truncated file,
  // which fails the test instead of reading past the end.
  auto bits = [&](int n) {
    int64_t v = 0;
    for (int i = 0; i < n; ++i, ++bit) v = (v << 1) | ((file.at(bit / 8) >> (7 - bit % 8)) & 1);
    return v;
  };
  // The first five bits give the width shared by all four bound fields.
  m.nbits = static_cast<int>(bits(5));
  m.xmin = bits(m.nbits);
  m.xmax = bits(m.nbits);
  m.ymin = bits(m.nbits);
  m.ymax = bits(m.nbits);
  // Rounds up to the next whole byte after the rectangle. With nbits 14 it spans 5 + 4 * 14 = 61
  // bits and ends at bit 125, so the rate starts at byte 16.
  size_t pos = (bit + 7) / 8;
  m.rate88 = file.at(pos) | file.at(pos + 1) << 8;
  m.frames = file.at(pos + 2) | file.at(pos + 3) << 8;
  pos += 4;
  while (pos < file.size()) {
    // Each tag header is a little-endian 16-bit word. Code 12 with a two-byte body gives 12 << 6 |
    // 2 = 0x0302, stored as 02 03.
    const unsigned head = file.at(pos) | file.at(pos + 1) << 8;
    pos += 2;
    Tag t{head >> 6, {}, false};
    size_t len = head & 0x3F;
    // All six low bits set mean the real length follows as 32 bits. A body of exactly 63 bytes
    // therefore can only be written in this long form.
    if (len == 0x3F) {
      len = file.at(pos) | file.at(pos + 1) << 8 | file.at(pos + 2) << 16 |
            static_cast<size_t>(file.at(pos + 3)) << 24;
      pos += 4;
      t.longForm = true;
    }
    EXPECT_LE(pos + len, file.size());
    t.body.assign(file.begin() + pos, file.begin() + pos + len);
    pos += len;
    m.tags.push_back(t);
  }
  return m;
}

// The action bytes of the first DoAction tag of a one-block program.
std::string actionsOf(const std::string& body) {
  // The closing 00 of the action list stays in the returned text, which is why the cases below
  // append " 00".
  Movie m = parse(assemble("doaction\n" + body + "\nend\n"));
  for (const Tag& t : m.tags) {
    if (t.code == 12) return toHex(t.body);
  }
  // With no tag of code 12 the failure is recorded and the empty result then matches no expected
  // text.
  ADD_FAILURE() << "no DoAction tag";
  return {};
}

TEST(SwfAsm, HeaderAndTagLayout) {
  const Bytes file = assemble(R"(; a two-frame movie
version 7
size 384 288
rate 12.5
background #336699
frame "start"
doaction
  stop
end
frame
label 'second'
)");
  Movie m = parse(file);
  EXPECT_EQ(m.signature, 'F');
  EXPECT_EQ(m.version, 7u);
  EXPECT_EQ(m.length, file.size());
  EXPECT_EQ(m.xmin, 0);
  // 384 pixels x 20 = 7680 twips wide; 288 x 20 = 5760 high.
  EXPECT_EQ(m.xmax, 7680);
  EXPECT_EQ(m.ymin, 0);
  EXPECT_EQ(m.ymax, 5760);
  EXPECT_EQ(m.nbits, 14);  // 7680 needs 13 bits plus the sign
  // 12.5 in 8.8 fixed point: the whole part 12 = 0x0C is the high byte and the fraction 0.5 x 256
  // = 0x80 the low byte.
  EXPECT_EQ(m.rate88, 0x0C80u);
  EXPECT_EQ(m.frames, 2u);
  std::vector<unsigned> codes;
  for (const Tag& t : m.tags) codes.push_back(t.code);
  // Background colour, the label from frame "start", the DoAction, ShowFrame closing frame one,
  // the label from the label line, ShowFrame closing frame two, then End.
  EXPECT_EQ(codes, (std::vector<unsigned>{9, 43, 12, 1, 43, 1, 0}));
  EXPECT_EQ(toHex(m.tags[0].body), "33 66 99");
  EXPECT_EQ(m.tags[1].body, hex("73746172 7400"));  // "start"
  // stop encodes as 07 and the action list ends with 00.
  EXPECT_EQ(toHex(m.tags[2].body), "07 00");
  EXPECT_EQ(m.tags[4].body, hex("7365636f6e6400"));  // "second"
}

TEST(SwfAsm, DefaultsLongTagsRawTagsAndFileAttributes) {
  // Empty source: every setting takes its default and the movie holds only the End tag, with zero
  // frames.
  Movie plain = parse(assemble(""));
  EXPECT_EQ(plain.version, 6u);
  EXPECT_EQ(plain.xmax, 550 * 20);
  EXPECT_EQ(plain.ymax, 400 * 20);
  EXPECT_EQ(plain.rate88, 12u << 8);
  EXPECT_EQ(plain.frames, 0u);
  ASSERT_EQ(plain.tags.size(), 1u);
  EXPECT_EQ(plain.tags[0].code, 0u);

  // Flash 8 movies start with FileAttributes; bodies of 63 bytes or more
  // need the long header; longtag forces it; bytes goes in verbatim.
  std::string big(63 * 2, 'a');
  // endtag off drops the final code 0 tag, so the code 0 tag checked below can only come from the
  // verbatim bytes. The 126 hex digits give a 63-byte body, one byte too many for the short
  // header.
  Movie m = parse(assemble("version 8\nendtag off\ntag 777 " + big +
                           "\nlongtag 2 0102\n"
                           "tag 40\nbytes 0000\n"));
  ASSERT_EQ(m.tags.size(), 6u);
  // With version 8 a tag of code 69 with four zero bytes comes first.
  EXPECT_EQ(m.tags[0].code, 69u);
  EXPECT_EQ(toHex(m.tags[0].body), "00 00 00 00");
  EXPECT_EQ(m.tags[1].code, 777u);
  EXPECT_TRUE(m.tags[1].longForm);
  EXPECT_EQ(m.tags[1].body.size(), 63u);
  EXPECT_EQ(m.tags[2].code, 2u);
  EXPECT_TRUE(m.tags[2].longForm);
  EXPECT_EQ(toHex(m.tags[2].body), "01 02");
  EXPECT_EQ(m.tags[3].code, 40u);
  // A tag line with no hex digits gives an empty body.
  EXPECT_TRUE(m.tags[3].body.empty());
  EXPECT_EQ(m.tags[4].code, 0u);  // from "bytes 0000"
  EXPECT_EQ(m.tags[5].code, 1u);  // ShowFrame closing the frame; no End tag
  // The closing ShowFrame counts as a frame even though the source has no frame line.
  EXPECT_EQ(m.frames, 1u);

  Movie noAttributes = parse(assemble("version 8\nfileattributes off\nframe\n"));
  // fileattributes off removes the leading tag, so the closing ShowFrame comes first.
  EXPECT_EQ(noAttributes.tags[0].code, 1u);
}

TEST(SwfAsm, ActionEncoding) {
  struct Case {
    const char* source;
    const char* bytes;  // DoAction body without the closing 00
  };
  // push is 96 with a little-endian 16-bit length. 'hi' is type 00 with "hi" NUL (4 bytes) and
  // "a\"b" is 5, total 09. Integers are type 07 in four bytes, -2 as fe ff ff ff. Doubles are type
  // 06 with the high 32-bit word first, each half little-endian: 1.5 is 3ff8000000000000, so 00 00
  // f8 3f 00 00 00 00. r:3 is 04 03; c:4 fits one byte as 08 04; c:300 needs two, 09 2c 01.
  const Case cases[] = {
      {"push 'hi', \"a\\\"b\"", "96 09 00 00 68 69 00 00 61 22 62 00"},
      {"push 1, -2", "96 0a 00 07 01 00 00 00 07 fe ff ff ff"},
      {"push 1.5", "96 09 00 06 00 00 f8 3f 00 00 00 00"},
      {"push float:1.5, int:7", "96 0a 00 01 00 00 c0 3f 07 07 00 00 00"},
      {"push double:3", "96 09 00 06 00 00 08 40 00 00 00 00"},
      {"push true false null undefined", "96 06 00 05 01 05 00 02 03"},
      {"push r:3 c:4 c:300", "96 07 00 04 03 08 04 09 2c 01"},
      {"getVariable\nsetvariable\nTRACE\ngetTime\nmbAsciiToChar", "1c 1d 26 34 37"},
      {"nextFrame\nprevFrame\nplay\nstop\ntoggleQuality\nstopSounds", "04 05 06 07 08 09"},
      {"add\nsubtract\nmultiply\ndivide\nequals\nless\nand\nor\nnot", "0a 0b 0c 0d 0e 0f 10 11 12"},
      {"stringEquals\nstringLength\nstringExtract\npop\ntoInteger\nstringAdd\nstringLess",
       "13 14 15 17 18 21 29"},
      {"setTarget2\ngetProperty\nsetProperty\ncloneSprite\nremoveSprite\nstartDrag\nendDrag",
       "20 22 23 24 25 27 28"},
      {"randomNumber\nmbStringLength\ncharToAscii\nasciiToChar\nmbStringExtract\nmbCharToAscii",
       "30 31 32 33 35 36"},
      {"callFunction\ncallMethod\nnewObject\ninitObject\ninitArray\ngetMember\nsetMember",
       "3d 52 40 43 42 4e 4f"},
      {"defineLocal\nreturn\nadd2\nequals2\nless2\ntypeof\nstrictEquals", "3c 3e 47 49 48 44 66"},
      {"call", "9e 00 00"},
      {"gotoFrame 5", "81 02 00 05 00"},
      {"gotoLabel 'end'", "8c 04 00 65 6e 64 00"},
      {"setTarget '/a'", "8b 03 00 2f 61 00"},
      {"getURL 'u' '_self'", "83 08 00 75 00 5f 73 65 6c 66 00"},
      {"fscommand 'quit' ''", "83 10 00 46 53 43 6f 6d 6d 61 6e 64 3a 71 75 69 74 00 00"},
      {"waitForFrame 3 2", "8a 03 00 03 00 02"},
      {"waitForFrame2 4", "8d 01 00 04"},
      {"storeRegister 1", "87 01 00 01"},
      {"getURL2", "9a 01 00 00"},
      {"getURL2 post target variables", "9a 01 00 c2"},
      {"getURL2 get", "9a 01 00 01"},
      {"gotoFrame2 play", "9f 01 00 01"},
      {"gotoFrame2 play bias 10", "9f 03 00 03 0a 00"},
      {"constantPool 'a' 'bc'", "88 07 00 02 00 61 00 62 63 00"},
      {"raw 0x96 00 41 00", "96 03 00 00 41 00"},
      {"raw 0x2a", "2a"},
      {"bytes ff ff", "ff ff"},
  };
  // Action names match in any case. Actions of code 0x80 and up carry a 16-bit length: gotoFrame 5
  // is 81 02 00 05 00. fscommand becomes getURL 83 with the url "FSCommand:quit" and an empty
  // target. raw of a code 0x80 or above gets a computed length (three bytes here). raw 0x2a emits
  // a single byte.
  for (const Case& c : cases) {
    // The source is printed with any mismatch.
    EXPECT_EQ(actionsOf(c.source), std::string(c.bytes) + " 00") << c.source;
  }
}

TEST(SwfAsm, BranchOffsetsAndBlocks) {
  // Offsets count from the end of the branch action.
  EXPECT_EQ(actionsOf("top:\nstop\njump top\nif out\nplay\nout:"),
            "07 99 02 00 fa ff 9d 02 00 01 00 06 00");
  // Raw numeric offsets are taken as they are.
  EXPECT_EQ(actionsOf("jump -3"), "99 02 00 fd ff 00");
  // A function body's size covers the nested actions; a branch may jump over it.
  EXPECT_EQ(actionsOf("jump past\nfunction f a\n  push r:1\n  return\nend\npast:\nstop"),
            "99 02 00 11 00 9b 08 00 66 00 01 00 61 00 06 00 96 02 00 04 01 3e 07 00");
  // An empty name is just its NUL; with no parameters and no body the length is 5.
  EXPECT_EQ(actionsOf("function '' \nend"), "9b 05 00 00 00 00 00 00 00");
  // Name g, 2 parameters, 3 registers, flags 02 00, then each parameter as register byte plus
  // name, and code size 1 for the pop (17); 15 header bytes.
  EXPECT_EQ(actionsOf("function2 g 3 0x0002 1:x 2:y\n  pop\nend"),
            "8e 0f 00 67 00 02 00 03 02 00 01 78 00 02 79 00 01 00 17 00");
  // with carries the 2-byte size of its body, here the one-byte stop.
  EXPECT_EQ(actionsOf("with\n  stop\nend"), "94 02 00 01 00 07 00");
}

TEST(SwfAsm, TryBlocks) {
  // Flags 03, then the try, catch and finally sizes of 1 each (01 00), then the catch name "e"
  // NUL: 9 header bytes, followed by throw 2a, pop 17 and stop 07.
  EXPECT_EQ(actionsOf("try e\n  throw\ncatch\n  pop\nfinally\n  stop\nend"),
            "8f 09 00 03 01 00 01 00 01 00 65 00 2a 17 07 00");
  // Catch into a register, finally only.
  EXPECT_EQ(actionsOf("try r:1\n  stop\nfinally\n  play\nend"),
            "8f 08 00 06 01 00 00 00 01 00 01 07 06 00");
}

TEST(SwfAsm, SpritesPlacementAndShapes) {
  Movie m = parse(assemble(R"(sprite 5
  frame
  doaction
    stop
  end
  frame "two"
end
rect 3 2 1 #FF0000
place 5 1 "clip" at 10 -2
place 3 2
remove 1
initaction 5
  play
end
)"));
  // The sprite's two frames count only inside it; the main timeline has just its closing
  // ShowFrame.
  EXPECT_EQ(m.frames, 1u);
  ASSERT_EQ(m.tags.size(), 8u);
  // DefineSprite: id, frame count, then its own tags ending with End.
  EXPECT_EQ(m.tags[0].code, 39u);
  // Inner tags use the same header: 02 03 is code 12 of length 2 (stop, 00); 40 00 is ShowFrame;
  // c4 0a is 0x0ac4, code 43 of length 4 carrying "two" NUL; 00 00 is End.
  EXPECT_EQ(toHex(m.tags[0].body), "05 00 02 00 02 03 07 00 40 00 c4 0a 74 77 6f 00 40 00 00 00");
  // DefineShape: id, bounds 0..40 x 0..20 twips, one red fill, no lines, and
  // a style change plus four straight edges.
  EXPECT_EQ(m.tags[1].code, 2u);
  EXPECT_EQ(toHex(m.tags[1].body),
            "03 00 38 05 00 0a 00 01 00 ff 00 00 00 10 14 27 51 46 a9 4d 4b 1a bb 00");
  // PlaceObject2 with character, matrix (translate 200, -40 twips) and name.
  EXPECT_EQ(m.tags[2].code, 26u);
  // 10 and -2 pixels scale by 20 to 200 and -40 twips in the matrix; the body ends with "clip" and
  // NUL.
  EXPECT_EQ(toHex(m.tags[2].body), "26 01 00 05 00 12 c8 ec 00 63 6c 69 70 00");
  // Without name or position the flag byte is 02 alone, then depth 2 and id 3.
  EXPECT_EQ(toHex(m.tags[3].body), "02 02 00 03 00");
  EXPECT_EQ(m.tags[4].code, 28u);
  // The removal names only the depth, 01 00.
  EXPECT_EQ(toHex(m.tags[4].body), "01 00");
  EXPECT_EQ(m.tags[5].code, 59u);
  // The sprite id comes first, then play 06 and the closing 00.
  EXPECT_EQ(toHex(m.tags[5].body), "05 00 06 00");
  EXPECT_EQ(m.tags[6].code, 1u);
  EXPECT_EQ(m.tags[7].code, 0u);
}

TEST(SwfAsm, FontsEditTextAndButtons) {
  Movie m = parse(assemble(R"(font 1 "_sans" bold
edittext 2 100 20 font 1 12 color #102030 var "out" text "hi" align center maxchars 8 input border noselect
edittext 6 10 10
button 3
  record 4 up over at 1 2
  record 5 hit
  on release key 13
    stop
  end
end
)"));
  ASSERT_GE(m.tags.size(), 4u);
  // DefineFont2 without glyphs: a device font.
  EXPECT_EQ(m.tags[0].code, 48u);
  // The font name is length-prefixed, 05 then "_sans", with no NUL.
  EXPECT_EQ(toHex(m.tags[0].body), "01 00 01 00 05 5f 73 61 6e 73 00 00 00 00");
  // DefineEditText: bounds 0..2000 x 0..400 twips; has text, colour, max
  // length and font, not read-only; layout, no-select and border; font 1 at
  // 240 twips, colour, max 8, centred, variable and initial text.
  EXPECT_EQ(m.tags[1].code, 37u);
  EXPECT_EQ(toHex(m.tags[1].body),
            "02 00 60 00 3e 80 00 0c 80 87 38 01 00 f0 00 10 20 30 ff 08 00 "
            "02 00 00 00 00 00 00 00 00 6f 75 74 00 68 69 00");
  // Without options a field is read-only, with an empty variable name.
  EXPECT_EQ(toHex(m.tags[2].body), "06 00 48 01 90 00 64 00 08 00 00");
  // DefineButton2: records for up+over (moved 20, 40 twips) and hit, then
  // one condition (release, key 13) that stops.
  EXPECT_EQ(m.tags[3].code, 34u);
  EXPECT_EQ(toHex(m.tags[3].body),
            "03 00 00 13 00 03 04 00 01 00 0e 51 40 00 08 05 00 02 00 00 00 00 "
            "00 00 08 1a 07 00");
}

TEST(SwfAsm, CompressedOutputInflatesToTheSameMovie) {
  const std::string source = "rate 24\nframe\ndoaction\n  push 'x'\n  trace\nend\nframe\n";
  const Bytes plain = assemble(source);
  const Bytes packed = assemble("compress on\n" + source);
  ASSERT_GT(packed.size(), 8u);
  // Only the signature differs; the version byte stays.
  EXPECT_EQ(std::string(packed.begin(), packed.begin() + 3), "CWS");
  EXPECT_EQ(packed[3], plain[3]);
  // The length field gives the uncompressed size.
  EXPECT_TRUE(std::equal(packed.begin() + 4, packed.begin() + 8, plain.begin() + 4));
  // The buffer is exactly the uncompressed size minus the 8 header bytes, so uncompress fails on a
  // longer stream and the size check catches a shorter one.
  Bytes inflated(plain.size() - 8);
  uLongf size = inflated.size();
  ASSERT_EQ(uncompress(inflated.data(), &size, packed.data() + 8, packed.size() - 8), Z_OK);
  EXPECT_EQ(size, inflated.size());
  EXPECT_TRUE(std::equal(inflated.begin(), inflated.end(), plain.begin() + 8));
}

TEST(SwfAsm, BadSourceNamesTheLine) {
  struct Case {
    const char* source;
    const char* message;
  };
  // Errors name the line where the problem shows: an unclosed block at its opening line, a second
  // label definition at the second line, an empty button at its opening line.
  const Case cases[] = {
      {"bogus", "line 1: unknown statement 'bogus'"},
      {"frame\nversion 5", "line 2: version must come before the first frame"},
      {"version 0", "line 1: version 0 is out of range 1..255"},
      {"background red", "line 1: background colour must be written #RRGGBB"},
      {"doaction\n  frobnicate\nend", "line 2: unknown action 'frobnicate'"},
      {"doaction\n  jump nowhere\nend", "line 2: unknown label 'nowhere'"},
      {"doaction\n\n  stop\n", "line 1: block is not closed with 'end'"},
      {"doaction\n a:\n a:\nend", "line 3: label 'a' is defined twice"},
      {"doaction\n push\nend", "line 2: push needs at least one value"},
      {"doaction\n push bare\nend", "line 2: cannot push 'bare' (strings need quotes)"},
      {"doaction\n stop now\nend", "line 2: unexpected 'now' after stop"},
      {"doaction\n push 'a\nend", "line 2: string is not closed"},
      {"doaction\n push 'a\\x00'\nend", "line 2: a string in a movie cannot hold a NUL"},
      {"tag 2 abc", "line 1: odd number of hexadecimal digits"},
      {"end", "line 1: 'end' without an open block"},
      {"doaction\n catch\nend", "line 2: 'catch' outside a try block"},
      {"doaction\n try\n finally\n catch\n end\nend", "line 4: 'catch' out of order"},
      {"frame\nsprite 2\n frame", "line 2: sprite is not closed with 'end'"},
      {"sprite 2\nsprite 3\nend\nend", "line 2: a sprite cannot be defined inside another"},
      {"sprite 2\ninitaction 2\nend\nend", "line 2: initaction belongs to the main timeline"},
      {"sprite 2\nrate 3\nend", "line 2: rate must come before the first frame"},
      {"place 1 1 'a' 'b'", "line 1: place takes ID DEPTH"},
      {"rect 1 4000 10 #000000", "line 1: width 4000 is out of range 1..3276"},
      {"edittext 1 10 10 bold", "line 1: unknown edittext option 'bold'"},
      {"edittext 1 10 10 align top", "line 1: align takes left, right or center"},
      {"font 1 \"\"", "line 1: a font name has 1 to 255 bytes"},
      {"button 2\n record 1\nend", "line 2: a record shows in at least one state"},
      {"button 2\n on\n end\nend", "line 2: 'on' needs a condition"},
      {"button 2\nend", "line 1: a button needs at least one record"},
      {"button 2\n record 1 up", "line 1: button is not closed with 'end'"},
      {"button 2\n place 1 1\nend", "line 2: a button holds 'record' and 'on' lines"},
      {"sprite 4\nbutton 2\nend", "line 2: a button is defined in the main timeline"},
  };
  for (const Case& c : cases) {
    try {
      assemble(c.source);
      // Reached only when assemble returns instead of throwing.
      ADD_FAILURE() << "no error for: " << c.source;
    } catch (const std::runtime_error& e) {
      // rfind at position 0 tests for a prefix, so the message may go on past the expected text.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u)
          << "source: " << c.source << "\nmessage: " << e.what();
    }
  }
}

}  // namespace
