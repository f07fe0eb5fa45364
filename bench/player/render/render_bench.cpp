// Drawing speed: a busy vector movie and a filtered, blended one frame after
// frame, and the cost of a frame when nothing on the stage changed.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "player/engine.h"
#include "player/render/renderer.h"
#include "player/render/tag_writer.h"
#include "swfasm/assembler.h"

namespace {

using vantorel::player::render::test::tagLine;
using vantorel::player::render::test::TagWriter;

// 200 gradient-filled, outlined petals in 10 frames, every petal moved and
// turned each frame.
std::vector<uint8_t> busyMovie() {
  // Builds the assembler text: a header, then one tag line per shape or placement, and "frame" to
  // start each frame.
  std::string s = "size 550 400\nbackground #ffffff\n";
  TagWriter petal;
  petal.u16(1).rect(-600, 600, -600, 600);
  // 1200/32768 scales the gradient's 32768-unit square onto the shape's 1200-unit box, from -600
  // to 600.
  petal.u8(1).u8(0x12).matrix(1200.0 / 32768, 1200.0 / 32768, 0, 0);
  // Sets three gradient stops, at ratios 0, 128 and 255.
  petal.ub(0, 2).ub(0, 2).ub(3, 4).u8(0).rgb(0xffee00).u8(128).rgb(0xff6600).u8(255).rgb(0x880044);
  petal.u8(1).u16(30).rgb(0x202020);
  petal.ub(4, 4).ub(4, 4).change(0, -600, 0, 1, 1);
  // The four curves' deltas add up to zero on both axes, so the outline closes at (0,-600), where
  // it began.
  petal.curve(600, 0, 0, 600).curve(0, 600, -600, 0).curve(-600, 0, 0, -600).curve(0, -600, 600, 0);
  petal.endShape();
  s += tagLine(2, petal);
  for (int frame = 0; frame < 10; ++frame) {
    s += "frame\n";
    for (int i = 0; i < 200; ++i) {
      // The angle in degrees is i*7 + frame*9. For example, petal 10 in frame 2 turns 88 degrees.
      double angle = (i * 7 + frame * 9) * M_PI / 180;
      TagWriter place;
      // Only the first frame carries character 1. Later frames change the placement at the same
      // depth, i+1.
      place.u8(frame == 0 ? 0x06 : 0x05).u16(i + 1);
      if (frame == 0) place.u16(1);
      // The matrix is written by hand: the scale pair is cos and cos, and the turn pair is sin and
      // -sin. Each is in 16.16 fixed point (65536 is 1.0) and stored in 20-bit fields, which hold
      // up to ±524287.
      place.align().ub(1, 1).ub(20, 5).sb(int32_t(std::cos(angle) * 65536), 20);
      place.sb(int32_t(std::cos(angle) * 65536), 20);
      place.ub(1, 1).ub(20, 5).sb(int32_t(std::sin(angle) * 65536), 20);
      place.sb(int32_t(-std::sin(angle) * 65536), 20);
      // The petals form 20 columns 550 apart and rows 760 apart, drifting 20 units per frame. For
      // example, petal 25 in frame 1 sits at (3070, 1160). The largest x, 10930, fits the 16-bit
      // fields.
      int x = (i % 20) * 550 + 300 + frame * 20, y = (i / 20) * 760 + 400;
      place.ub(16, 5).sb(x, 16).sb(y, 16).align();
      s += tagLine(26, place);
    }
  }
  return vantorel::swfasm::assemble(s);
}

// 40 rounded shapes in 10 frames, each with a drop shadow and a glow from
// its placement and every other one multiplied into what is below.
std::vector<uint8_t> filteredMovie() {
  std::string s = "size 550 400\nbackground #ffffff\n";
  TagWriter petal;
  petal.u16(1).rect(-600, 600, -600, 600);
  petal.u8(1).u8(0x00).rgb(0x3366cc).u8(1).u16(30).rgb(0x202020);
  petal.ub(4, 4).ub(4, 4).change(0, -600, 0, 1, 1);
  petal.curve(600, 0, 0, 600).curve(0, 600, -600, 0).curve(-600, 0, 0, -600).curve(0, -600, 600, 0);
  petal.endShape();
  s += tagLine(2, petal);
  for (int frame = 0; frame < 10; ++frame) {
    s += "frame\n";
    for (int i = 0; i < 40; ++i) {
      TagWriter place;
      bool first = frame == 0;
      // Odd petals set an extra flag bit on the first frame; its trailing byte 3 is written at the
      // end, matching the comment that every other shape is multiplied.
      place.u8(first ? 0x06 : 0x05).u8(first ? (i % 2 ? 0x03 : 0x01) : 0).u16(i + 1);
      if (first) place.u16(1);
      int x = (i % 8) * 1300 + 900 + frame * 40, y = (i / 8) * 1500 + 1000;
      place.matrix(1, 1, x, y);
      if (first) {
        // Two filters follow, each a kind byte and then its values; 6<<16 is 6.0 in 16.16 fixed
        // point.
        place.u8(2);
        place.u8(0).rgba(0x00000080).u32(6 << 16).u32(6 << 16).u32(51472).u32(5 << 16);
        place.u16(256).u8(0x20 | 2);
        place.u8(2).rgba(0xffcc00ff).u32(8 << 16).u32(8 << 16).u16(512).u8(0x20 | 1);
        if (i % 2) place.u8(3);
      }
      s += tagLine(70, place);
    }
  }
  return vantorel::swfasm::assemble(s);
}

struct Fixture {
  // Advances twice before any timing, so the first frame's placements are already on the stage.
  explicit Fixture(std::vector<uint8_t> movie = busyMovie()) {
    engine.loadBytes(std::move(movie));
    engine.advanceFrame();
    engine.advanceFrame();
  }
  vantorel::player::Engine engine;
  vantorel::player::render::Renderer renderer;
  // The image has the movie's 550 x 400 size.
  QImage image{550, 400, QImage::Format_ARGB32_Premultiplied};

  void draw() {
    // The image is cleared each time, so every draw paints the whole frame from white. The painter
    // ends when draw returns, before the next fill.
    image.fill(Qt::white);
    QPainter painter(&image);
    renderer.render(painter, engine.stage(), image.rect(),
                    vantorel::player::render::optionsFor(engine));
  }
};

void BM_BusyVectorMovieFrame(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    f.engine.advanceFrame();
    f.draw();
  }
  // Counts iterations as a rate, so each frame advanced and drawn counts as one frame per second.
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BusyVectorMovieFrame)->Unit(benchmark::kMillisecond);

void BM_FilteredMovieFrame(benchmark::State& state) {
  Fixture f(filteredMovie());
  for (auto _ : state) {
    f.engine.advanceFrame();
    f.draw();
  }
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FilteredMovieFrame)->Unit(benchmark::kMillisecond);

void BM_UnchangedFrame(benchmark::State& state) {
  Fixture f;
  // Without advanceFrame the stage never changes, but render still draws everything, giving the
  // uncached baseline for the next benchmark.
  for (auto _ : state) f.draw();
}
BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kMillisecond);

// The widget's path: the stage is checked for changes and the kept picture
// drawn again.
void BM_UnchangedFrameCached(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    QPainter painter(&f.image);
    f.renderer.renderCached(painter, f.engine.stage(), f.image.rect(),
                            vantorel::player::render::optionsFor(f.engine));
  }
}
BENCHMARK(BM_UnchangedFrameCached)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Forces the offscreen platform before the application starts, so the benchmarks run without a
  // display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
