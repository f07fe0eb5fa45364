#pragma once
// Builds tag bodies bit by bit for the assembler's `tag CODE HEX` statement,
// so tests can describe shapes, bitmaps and placements field by field.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vantorel::player::render::test {

class TagWriter {
 public:
  TagWriter& u8(unsigned v) {
    align();
    out_.push_back(uint8_t(v));
    return *this;
  }
  TagWriter& u16(unsigned v) { return u8(v & 0xff).u8((v >> 8) & 0xff); }
  TagWriter& u32(uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
  TagWriter& rgb(uint32_t c) { return u8(c >> 16).u8((c >> 8) & 0xff).u8(c & 0xff); }
  TagWriter& rgba(uint32_t c) { return rgb(c >> 8).u8(c & 0xff); }  // 0xRRGGBBAA
  TagWriter& bytes(const std::vector<uint8_t>& b) {
    align();
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  TagWriter& str(const std::string& s) {
    for (char c : s) u8(uint8_t(c));
    return u8(0);
  }
  TagWriter& ub(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits_ == 0) out_.push_back(0);
      if ((v >> i) & 1) out_.back() |= uint8_t(1 << (7 - bits_));
      bits_ = (bits_ + 1) % 8;
    }
    return *this;
  }
  TagWriter& sb(int32_t v, int n) { return ub(uint32_t(v) & (n == 32 ? ~0u : (1u << n) - 1), n); }
  TagWriter& align() {
    bits_ = 0;
    return *this;
  }
  // RECT in twips with 16-bit fields.
  TagWriter& rect(int x0, int x1, int y0, int y1) {
    align();
    ub(16, 5).sb(x0, 16).sb(x1, 16).sb(y0, 16).sb(y1, 16);
    return align();
  }
  // MATRIX: scale (1.0 = 1) and translation in twips.
  TagWriter& matrix(double sx, double sy, int tx, int ty) {
    align();
    ub(1, 1).ub(31, 5).sb(int32_t(sx * 65536), 31).sb(int32_t(sy * 65536), 31);
    ub(0, 1).ub(20, 5).sb(tx, 20).sb(ty, 20);
    return align();
  }
  // Straight edge record.
  TagWriter& line(int dx, int dy) {
    return ub(1, 1).ub(1, 1).ub(14, 4).ub(1, 1).sb(dx, 16).sb(dy, 16);
  }
  // Curved edge record.
  TagWriter& curve(int cdx, int cdy, int adx, int ady) {
    return ub(1, 1).ub(0, 1).ub(14, 4).sb(cdx, 16).sb(cdy, 16).sb(adx, 16).sb(ady, 16);
  }
  // Style change: move to (x, y), set fill 0/1 (4 bits each) and line (4 bits).
  TagWriter& change(int x, int y, int fill0, int fill1, int lineStyle = -1) {
    uint32_t flags = 0x01 | 0x02 | 0x04 | (lineStyle >= 0 ? 0x08 : 0);
    ub(0, 1)
        .ub(flags, 5)
        .ub(17, 5)
        .sb(x, 17)
        .sb(y, 17)
        .ub(uint32_t(fill0), 4)
        .ub(uint32_t(fill1), 4);
    if (lineStyle >= 0) ub(uint32_t(lineStyle), 4);
    return *this;
  }
  TagWriter& endShape() { return ub(0, 6).align(); }
  // A closed square path from the current point, clockwise on screen.
  TagWriter& square(int size) { return line(size, 0).line(0, size).line(-size, 0).line(0, -size); }

  std::string hex() const {
    std::string s;
    char buf[3];
    for (uint8_t b : out_) {
      std::snprintf(buf, sizeof buf, "%02x", b);
      s += buf;
    }
    return s;
  }
  const std::vector<uint8_t>& data() const { return out_; }

 private:
  std::vector<uint8_t> out_;
  int bits_ = 0;
};

// DefineShape (code 2): a solid square of `size` twips at (x, y).
inline std::vector<uint8_t> squareShape(uint16_t id, int x, int y, int size, uint32_t rgb) {
  TagWriter w;
  w.u16(id).rect(x, x + size, y, y + size);
  w.u8(1).u8(0x00).rgb(rgb);  // one solid fill
  w.u8(0);                    // no line styles
  w.u8(0x40);                 // 4 fill bits, 0 line bits
  w.change(x, y, 0, 1).square(size).endShape();
  return w.data();
}

// One record of a button: the states it shows in (1 up, 2 over, 4 down,
// 8 hit), its character, depth and place.
struct ButtonRecordLayout {
  uint8_t states;
  uint16_t characterId;
  uint16_t depth;
  int tx = 0, ty = 0;
};

// One condition action list of DefineButton2: the transition bits as the
// 16-bit word (first byte high) and the action bytes, End included.
struct ButtonAction {
  uint16_t conditions;
  std::vector<uint8_t> actions;
};

// DefineButton2 (code 34).
inline std::vector<uint8_t> button2(uint16_t id, const std::vector<ButtonRecordLayout>& records,
                                    const std::vector<ButtonAction>& actions,
                                    bool trackAsMenu = false) {
  TagWriter recs;
  for (const auto& r : records) {
    recs.u8(r.states).u16(r.characterId).u16(r.depth).matrix(1, 1, r.tx, r.ty);
    recs.u8(0);  // colour transform with neither term
  }
  recs.u8(0);
  TagWriter w;
  w.u16(id).u8(trackAsMenu ? 1 : 0);
  w.u16(actions.empty() ? 0 : unsigned(2 + recs.data().size()));
  w.bytes(recs.data());
  for (size_t i = 0; i < actions.size(); ++i) {
    const auto& a = actions[i];
    bool last = i + 1 == actions.size();
    w.u16(last ? 0 : unsigned(4 + a.actions.size()));
    w.u8(a.conditions >> 8).u8(a.conditions & 0xff);
    w.bytes(a.actions);
  }
  return w.data();
}

// DefineEditText (code 37) without a font: the device font draws it.
struct EditTextOptions {
  int x0 = 0, x1 = 2000, y0 = 0, y1 = 400;  // twips
  std::string variable;
  std::string text;
  bool readOnly = false, multiline = false, password = false, border = true;
  int maxLength = 0;
};

inline std::vector<uint8_t> editText(uint16_t id, const EditTextOptions& e) {
  TagWriter w;
  w.u16(id).rect(e.x0, e.x1, e.y0, e.y1);
  unsigned f1 = (e.text.empty() ? 0 : 0x80) | (e.multiline ? 0x20 : 0) | (e.password ? 0x10 : 0) |
                (e.readOnly ? 0x08 : 0) | 0x04 | (e.maxLength ? 0x02 : 0);
  unsigned f2 = e.border ? 0x08 : 0;
  w.u8(f1).u8(f2);
  w.rgba(0x000000ff);
  if (e.maxLength) w.u16(unsigned(e.maxLength));
  w.str(e.variable);
  if (!e.text.empty()) w.str(e.text);
  return w.data();
}

inline std::vector<uint8_t> deflate(const std::vector<uint8_t>& in) {
  uLongf size = compressBound(uLong(in.size()));
  std::vector<uint8_t> out(size);
  compress(out.data(), &size, in.data(), uLong(in.size()));
  out.resize(size);
  return out;
}

// One `tag CODE HEX` statement of the assembler.
inline std::string tagLine(int code, const TagWriter& w) {
  return "tag " + std::to_string(code) + " " + w.hex() + "\n";
}

}  // namespace vantorel::player::render::test
