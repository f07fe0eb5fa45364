// Blowfish CFB-8 advances one block encryption per byte, so its throughput
// is a fraction of the block mode's; these numbers show what a movie may
// expect for texts and files of a given size. The interpreter cases show
// the cost of statements, texts and calls in VBScript programs.
#include <benchmark/benchmark.h>

#include <string>

#include "commands/system/scripts/blowfish.h"
#include "vbscript/interpreter.h"

namespace {

using namespace vantorel;

std::string sample(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 24);
  return s;
}

void Encrypt(benchmark::State& state) {
  const std::string plain = sample(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(cipher::encrypt("pass phrase", plain));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(Encrypt)->Arg(16)->Arg(4 << 10)->Arg(1 << 20);

void EncryptToBase64(benchmark::State& state) {
  const std::string plain = sample(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(cipher::toBase64(cipher::encrypt("pass phrase", plain)));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(EncryptToBase64)->Arg(4 << 10)->Arg(1 << 20);

void DecryptFromBase64(benchmark::State& state) {
  const std::string text =
      cipher::toBase64(cipher::encrypt("pass phrase", sample(static_cast<size_t>(state.range(0)))));
  for (auto _ : state)
    benchmark::DoNotOptimize(cipher::decrypt("pass phrase", cipher::fromBase64(text)));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(DecryptFromBase64)->Arg(4 << 10)->Arg(1 << 20);

// Key setup alone: SHA-1 and Blowfish's expensive schedule, paid per call.
void KeySetup(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(cipher::encrypt("pass phrase", "x"));
}
BENCHMARK(KeySetup);

void RunVBScript(benchmark::State& state, const char* program) {
  for (auto _ : state) {
    vbscript::Interpreter interpreter;
    interpreter.addCode(program);
    benchmark::DoNotOptimize(interpreter.run("f", {"100000"}));
  }
}

BENCHMARK_CAPTURE(RunVBScript, CountingLoop,
                  "Function f(n)\n For i = 1 To CLng(n)\n  s = s + i\n Next\n f = s\nEnd Function");
BENCHMARK_CAPTURE(
    RunVBScript, StringBuilding,
    "Function f(n)\n For i = 1 To CLng(n) \\ 10\n  s = s & Chr(65 + i Mod 26)\n Next\n"
    " f = Len(s)\nEnd Function");
BENCHMARK_CAPTURE(RunVBScript, Calls,
                  "Function add(a, b)\n add = a + b\nEnd Function\n"
                  "Function f(n)\n For i = 1 To CLng(n) \\ 10\n  s = add(s, i)\n Next\n f = s\n"
                  "End Function");
BENCHMARK_CAPTURE(
    RunVBScript, Arrays,
    "Function f(n)\n ReDim a(CLng(n) \\ 10)\n For i = 0 To UBound(a)\n  a(i) = i * 2\n"
    " Next\n For Each v In a\n  s = s + v\n Next\n f = s\nEnd Function");

}  // namespace

BENCHMARK_MAIN();
