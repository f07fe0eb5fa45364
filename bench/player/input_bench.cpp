// Cost of following the pointer: each mouse move finds the object under it
// (hit tests and handler look-ups through the display list) and runs the
// clip events. Reports moves per second for display lists of given sizes.

#include <benchmark/benchmark.h>

#include "player/display/input.h"
#include "player/engine.h"
#include "player/render/tag_writer.h"
#include "player/swf_builder.h"

namespace {

using vantorel::player::Engine;
using vantorel::player::render::test::TagWriter;
using vantorel::player::test::Tags;

// A grid of `count` clips, each drawing one square; none has handlers, so
// every move looks at all of them.
std::vector<uint8_t> gridMovie(int count) {
  Tags inner;
  TagWriter place;
  place.u8(0x06).u16(1).u16(1).matrix(1, 1, 0, 0);
  inner.tag(26, place.data()).showFrame();
  Tags t;
  t.tag(2, vantorel::player::render::test::squareShape(1, 0, 0, 300, 0x336699));
  t.sprite(20, 1, inner);
  for (int i = 0; i < count; ++i) {
    TagWriter p;
    p.u8(0x06).u16(unsigned(i + 1)).u16(20).matrix(1, 1, (i % 30) * 360, (i / 30) * 360);
    t.tag(26, p.data());
  }
  t.showFrame();
  return vantorel::player::test::movie(t, 8);
}

void PointerMoves(benchmark::State& state) {
  Engine engine;
  engine.loadBytes(gridMovie(int(state.range(0))));
  engine.advanceFrame();
  auto& stage = engine.stage();
  int step = 0;
  for (auto _ : state) {
    ++step;
    vantorel::player::input::mouseMove(stage, (step * 37) % 11000, (step * 53) % 8000);
  }
  state.counters["moves/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(PointerMoves)->Arg(10)->Arg(100)->Arg(600);

}  // namespace

BENCHMARK_MAIN();
