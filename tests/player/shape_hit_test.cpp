// hitTest at a point against the filled parts of shapes, and shapes whose
// records are damaged.

#include <gtest/gtest.h>

#include <algorithm>

#include "player/engine.h"
#include "player/swf_builder.h"

namespace vantorel::player {
namespace {

using test::Actions;
using test::Tags;

class BitWriter {
 public:
  void put(int32_t v, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      acc_ = uint8_t((acc_ << 1) | ((uint32_t(v) >> i) & 1));
      if (++n_ == 8) flush();
    }
  }
  std::vector<uint8_t> done() {
    if (n_) {
      acc_ = uint8_t(acc_ << (8 - n_));
      flush();
    }
    return bytes_;
  }

 private:
  void flush() {
    bytes_.push_back(acc_);
    acc_ = 0;
    n_ = 0;
  }
  std::vector<uint8_t> bytes_;
  uint8_t acc_ = 0;
  int n_ = 0;
};

// DefineShape: a filled square from (0,0) to (100,100) pixels.
std::vector<uint8_t> squareShape() {
  std::vector<uint8_t> b{1, 0};  // id
  BitWriter bounds;
  bounds.put(13, 5);
  for (int v : {0, 2000, 0, 2000}) bounds.put(v, 13);
  auto r = bounds.done();
  b.insert(b.end(), r.begin(), r.end());
  b.insert(b.end(), {1, 0x00, 0xff, 0, 0});  // one solid fill
  b.push_back(0);                            // no line styles
  BitWriter s;
  s.put(1, 4);  // fill bits
  s.put(0, 4);  // line bits
  s.put(0, 1);  // style change: fill 1, move to (0,0)
  s.put(0x05, 5);
  s.put(1, 5);
  s.put(0, 1);
  s.put(0, 1);
  s.put(1, 1);
  for (auto [dx, dy] : {std::pair{2000, 0}, {0, 2000}, {-2000, 0}, {0, -2000}}) {
    s.put(1, 1);   // edge
    s.put(1, 1);   // straight
    s.put(11, 4);  // 13 bits
    s.put(1, 1);   // general line
    s.put(dx, 13);
    s.put(dy, 13);
  }
  s.put(0, 6);  // end
  auto records = s.done();
  b.insert(b.end(), records.begin(), records.end());
  return b;
}

// trace(this.hitTest(x, y, shapeFlag))
void traceHit(Actions& a, int x, int y, bool shape) {
  a.pushBool(shape).pushInt(y).pushInt(x).pushInt(3).push("this").getVar();
  a.push("hitTest").op(0x52).trace();
}

std::string play(const std::vector<uint8_t>& shape) {
  Actions a;
  traceHit(a, 50, 50, true);
  traceHit(a, 150, 50, true);
  traceHit(a, 99, 99, false);
  traceHit(a, 50, 150, false);
  Tags t;
  t.tag(2, shape).place(1, 1, "").doAction(a).showFrame();
  Engine e;
  std::string out;
  e.setTraceHandler([&](const std::string& s) { out += s + "\n"; });
  e.loadBytes(test::movie(t, 8));
  e.advanceFrame();
  return out;
}

TEST(ShapeHit, PointOnTheFillOrInTheBox) {
  EXPECT_EQ(play(squareShape()), "true\nfalse\ntrue\nfalse\n");
}

TEST(ShapeHit, DamagedRecordsNeverCrash) {
  auto good = squareShape();
  // Cut anywhere after the bounds, and flip bytes of the records.
  for (size_t cut = 10; cut < good.size(); ++cut) {
    auto damaged = good;
    damaged.resize(cut);
    std::string out = play(damaged);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << "cut at " << cut;
  }
  for (size_t i = 10; i < good.size(); ++i) {
    auto damaged = good;
    damaged[i] ^= 0xa5;
    std::string out = play(damaged);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << "byte " << i;
  }
}

}  // namespace
}  // namespace vantorel::player
