/*
 * Assembles SWF movie bytes for the engine tests in three layers. Actions collects action
 * bytecode, and Tags wraps bodies, including an Actions list through doAction, in tag headers.
 * movie then puts a tag list behind the SWF header, stage rectangle, frame rate and frame count,
 * and can zlib-compress everything after the first eight bytes. Integers are written little-endian
 * byte by byte, and builders return *this so calls chain. The bytes members are public so one list
 * can be spliced into another.
 */
#pragma once
// Builds small SWF movies byte by byte for the engine tests.

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vantorel::player::test {

class Actions {
 public:
  // For actions with no body; record is for those that carry a 16-bit length and a body.
  Actions& op(uint8_t code) {
    bytes.push_back(code);
    return *this;
  }
  Actions& record(uint8_t code, const std::vector<uint8_t>& body) {
    bytes.push_back(code);
    u16(uint16_t(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return *this;
  }
  Actions& push(const std::string& s) {
    std::vector<uint8_t> b{0};
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return record(0x96, b);
  }
  // SWF stores a double as two little-endian 32-bit words, high word first, so the host's upper
  // four bytes are written before its lower four.
  Actions& push(double d) {
    std::vector<uint8_t> b{6};
    uint8_t raw[8];
    std::memcpy(raw, &d, 8);
    b.insert(b.end(), raw + 4, raw + 8);
    b.insert(b.end(), raw, raw + 4);
    return record(0x96, b);
  }
  Actions& pushInt(int32_t v) {
    std::vector<uint8_t> b{7};
    uint8_t raw[4];
    std::memcpy(raw, &v, 4);
    b.insert(b.end(), raw, raw + 4);
    return record(0x96, b);
  }
  Actions& pushBool(bool v) { return record(0x96, {5, uint8_t(v)}); }
  Actions& pushUndefined() { return record(0x96, {3}); }
  Actions& pushNull() { return record(0x96, {2}); }
  Actions& trace() { return op(0x26); }
  Actions& getVar() { return op(0x1C); }
  Actions& setVar() { return op(0x1D); }
  // trace(<name>)
  Actions& traceVar(const std::string& name) { return push(name).getVar().trace(); }
  // name = value
  Actions& set(const std::string& name, const std::string& value) {
    return push(name).push(value).setVar();
  }
  Actions& set(const std::string& name, double value) { return push(name).push(value).setVar(); }
  Actions& getUrl(const std::string& url, const std::string& target) {
    std::vector<uint8_t> b(url.begin(), url.end());
    b.push_back(0);
    b.insert(b.end(), target.begin(), target.end());
    b.push_back(0);
    return record(0x83, b);
  }
  Actions& getUrl2(uint8_t flags = 0) { return record(0x9A, {flags}); }
  // The offset is signed 16-bit little-endian, so -1 is written as ff ff.
  Actions& jump(int16_t offset) {
    return record(0x99, {uint8_t(offset & 0xff), uint8_t((offset >> 8) & 0xff)});
  }
  Actions& ifJump(int16_t offset) {
    return record(0x9D, {uint8_t(offset & 0xff), uint8_t((offset >> 8) & 0xff)});
  }
  Actions& gotoFrame(uint16_t frame) {
    return record(0x81, {uint8_t(frame & 0xff), uint8_t(frame >> 8)});
  }
  Actions& gotoLabel(const std::string& label) {
    std::vector<uint8_t> b(label.begin(), label.end());
    b.push_back(0);
    return record(0x8C, b);
  }
  Actions& setTarget(const std::string& target) {
    std::vector<uint8_t> b(target.begin(), target.end());
    b.push_back(0);
    return record(0x8B, b);
  }
  // function name(params) { body } (DefineFunction)
  Actions& defineFunction(const std::string& name, const std::vector<std::string>& params,
                          const Actions& body) {
    std::vector<uint8_t> b(name.begin(), name.end());
    b.push_back(0);
    b.push_back(uint8_t(params.size()));
    b.push_back(0);
    for (auto& p : params) {
      b.insert(b.end(), p.begin(), p.end());
      b.push_back(0);
    }
    // The record covers only the name, parameters and this code size; the function's code follows
    // the record in the outer list, and its size here tells the reader where the function ends.
    b.push_back(uint8_t(body.bytes.size() & 0xff));
    b.push_back(uint8_t(body.bytes.size() >> 8));
    record(0x9B, b);
    bytes.insert(bytes.end(), body.bytes.begin(), body.bytes.end());
    return *this;
  }
  Actions& append(const Actions& other) {
    bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
    return *this;
  }
  size_t size() const { return bytes.size(); }
  // The trailing zero ends the action list; doAction uses this copy, so the builder itself stays
  // open for more actions.
  std::vector<uint8_t> end() const {
    auto b = bytes;
    b.push_back(0);
    return b;
  }

  std::vector<uint8_t> bytes;

 private:
  void u16(uint16_t v) {
    bytes.push_back(uint8_t(v & 0xff));
    bytes.push_back(uint8_t(v >> 8));
  }
};

class Tags {
 public:
  // Bodies under 63 bytes fit their length into the low six bits of the header; longer ones set
  // those bits to 0x3f and add a 32-bit length. showFrame (code 1, empty) thus gives 40 00.
  Tags& tag(uint16_t code, const std::vector<uint8_t>& body) {
    if (body.size() < 63) {
      u16(uint16_t((code << 6) | body.size()));
    } else {
      u16(uint16_t((code << 6) | 0x3f));
      u32(uint32_t(body.size()));
    }
    bytes.insert(bytes.end(), body.begin(), body.end());
    return *this;
  }
  Tags& doAction(const Actions& a) { return tag(12, a.end()); }
  Tags& showFrame() { return tag(1, {}); }
  Tags& label(const std::string& l) {
    std::vector<uint8_t> b(l.begin(), l.end());
    b.push_back(0);
    return tag(43, b);
  }
  Tags& background(uint8_t r, uint8_t g, uint8_t b) { return tag(9, {r, g, b}); }
  // A sprite with its own tags (ShowFrame and End included by the caller's tags).
  Tags& sprite(uint16_t id, uint16_t frames, const Tags& inner) {
    std::vector<uint8_t> b{uint8_t(id & 0xff), uint8_t(id >> 8), uint8_t(frames & 0xff),
                           uint8_t(frames >> 8)};
    b.insert(b.end(), inner.bytes.begin(), inner.bytes.end());
    // These two zero bytes close the sprite's inner tag list with an End tag.
    b.push_back(0);
    b.push_back(0);
    return tag(39, b);
  }
  // PlaceObject2 of a character with an instance name.
  Tags& place(uint16_t id, uint16_t depth, const std::string& name) {
    // A flags byte is followed by depth, then character id, then the null-terminated instance
    // name.
    std::vector<uint8_t> b{0x22, uint8_t(depth & 0xff), uint8_t(depth >> 8), uint8_t(id & 0xff),
                           uint8_t(id >> 8)};
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    return tag(26, b);
  }
  std::vector<uint8_t> bytes;

 private:
  void u16(uint16_t v) {
    bytes.push_back(uint8_t(v & 0xff));
    bytes.push_back(uint8_t(v >> 8));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t((v >> (8 * i)) & 0xff));
  }
};

// A whole movie: 550x400 pixels, the given rate and version.
inline std::vector<uint8_t> movie(const Tags& tags, int version = 6, double rate = 24,
                                  bool compress = false) {
  std::vector<uint8_t> body;
  // RECT with 15-bit fields: 0..11000 x 0..8000 twips.
  auto rectBits = [&]() {
    std::vector<uint8_t> r;
    uint64_t acc = 0;
    int nbits = 0;
    // Bits go in most significant first and flush a byte each time eight have gathered.
    auto put = [&](uint32_t v, int n) {
      for (int i = n - 1; i >= 0; --i) {
        acc = (acc << 1) | ((v >> i) & 1);
        if (++nbits == 8) {
          r.push_back(uint8_t(acc));
          acc = 0;
          nbits = 0;
        }
      }
    };
    // The first five bits give the width of the four fields that follow; 5 + 4 × 15 = 65 bits make
    // eight full bytes, with one bit left over.
    put(15, 5);
    put(0, 15);
    put(11000, 15);
    put(0, 15);
    put(8000, 15);
    // The leftover bits are shifted to the top of a last byte, so 65 bits fill nine bytes.
    if (nbits) r.push_back(uint8_t(acc << (8 - nbits)));
    return r;
  };
  body = rectBits();
  // Rate is 8.8 fixed point: 24 gives 6144, written 00 18.
  uint16_t fixedRate = uint16_t(rate * 256);
  body.push_back(uint8_t(fixedRate & 0xff));
  body.push_back(uint8_t(fixedRate >> 8));
  // The frame count is always 1, as a 16-bit value.
  body.push_back(1);
  body.push_back(0);
  body.insert(body.end(), tags.bytes.begin(), tags.bytes.end());
  body.push_back(0);
  body.push_back(0);
  // The header's length counts the uncompressed movie plus its 8-byte header, even when the rest
  // is compressed.
  uint32_t total = uint32_t(body.size() + 8);
  std::vector<uint8_t> out{uint8_t(compress ? 'C' : 'F'), 'W', 'S', uint8_t(version)};
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t((total >> (8 * i)) & 0xff));
  if (!compress) {
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
  // compress2 shrinks len to the real size, so only those bytes are appended.
  uLongf len = compressBound(uLong(body.size()));
  std::vector<uint8_t> z(len);
  compress2(z.data(), &len, body.data(), uLong(body.size()), 9);
  out.insert(out.end(), z.begin(), z.begin() + long(len));
  return out;
}

// One frame running the given actions.
inline std::vector<uint8_t> scriptMovie(const Actions& a, int version = 6) {
  // One DoAction followed by ShowFrame gives a single frame that runs the script, at the default
  // rate and uncompressed.
  Tags t;
  t.doAction(a).showFrame();
  return movie(t, version);
}

}  // namespace vantorel::player::test
