// Throughput of the script machine: each benchmark runs one frame script
// with a loop of a given kind and reports actions per second.

#include <benchmark/benchmark.h>

#include "player/engine.h"
#include "player/swf_builder.h"

namespace {

using vantorel::player::Engine;
using vantorel::player::test::Actions;

constexpr int kLoops = 2000;

// i = 0; while (i < kLoops) { body; i = i + 1 }
Actions loop(const Actions& body) {
  Actions a;
  a.set("i", 0.0);
  size_t start = a.size();
  Actions cond;
  cond.push("i").getVar().push(double(kLoops)).op(0x48).op(0x12);  // !(i < n)
  Actions step;
  step.append(body).push("i").push("i").getVar().op(0x50).setVar();  // i = i + 1
  a.append(cond);
  a.ifJump(int16_t(step.size() + 5));
  a.append(step);
  a.jump(int16_t(-(int(a.size() - start) + 5)));
  return a;
}

void runLoop(benchmark::State& state, const Actions& setup, const Actions& body) {
  Actions script;
  script.append(setup).append(loop(body));
  auto bytes = vantorel::player::test::scriptMovie(script, 8);
  uint64_t actions = 0;
  for (auto _ : state) {
    Engine engine;
    engine.loadBytes(bytes);
    engine.advanceFrame();
    actions += engine.stage().vm().totalInstructions;
  }
  state.counters["actions/s"] = benchmark::Counter(double(actions), benchmark::Counter::kIsRate);
}

void Arithmetic(benchmark::State& state) {
  Actions body;  // x = (x + i * 3) % 1000
  body.push("x").push("x").getVar().push("i").getVar().push(3.0).op(0x0C).op(0x47);
  body.push(1000.0).op(0x3F).setVar();
  runLoop(state, Actions().set("x", 0.0), body);
}

void StringBuilding(benchmark::State& state) {
  Actions body;  // s = s + "ab"
  body.push("s").push("s").getVar().push("ab").op(0x47).setVar();
  runLoop(state, Actions().set("s", ""), body);
}

void PropertyAndMethodAccess(benchmark::State& state) {
  Actions setup;  // o = {n: 0}
  setup.push("o").push("n").push(0.0).push(1.0).op(0x43).setVar();
  Actions body;  // o.n = Math.max(o.n, i) + 1
  body.push("o").getVar().push("n");
  body.push("o").getVar().push("n").op(0x4E);
  body.push("i").getVar();
  body.push(2.0).push("Math").getVar().push("max").op(0x52);
  body.push(1.0).op(0x47).op(0x4F);
  runLoop(state, setup, body);
}

void FunctionCalls(benchmark::State& state) {
  Actions fbody;  // function f(a) { return a + 1 }
  fbody.push("a").getVar().push(1.0).op(0x47).op(0x3E);
  Actions setup;
  setup.defineFunction("f", {"a"}, fbody);
  Actions body;  // y = f(i)
  body.push("y").push("i").getVar().push(1.0).push("f").op(0x3D).setVar();
  runLoop(state, setup, body);
}

BENCHMARK(Arithmetic)->Unit(benchmark::kMillisecond);
BENCHMARK(StringBuilding)->Unit(benchmark::kMillisecond);
BENCHMARK(PropertyAndMethodAccess)->Unit(benchmark::kMillisecond);
BENCHMARK(FunctionCalls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
