// Cost of sound decoding: MP3 (44.1 kHz stereo, 128 kbit/s, as ffmpeg
// makes it here) decoded and brought to the mix format. Reports how many
// seconds of sound one second of decoding turns out, and its inverse.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/sound/decode.h"

namespace {

constexpr double kSeconds = 10;

const std::vector<uint8_t>& mp3Data() {
  static const std::vector<uint8_t> data = [] {
    auto path = std::filesystem::temp_directory_path() /
                ("vantorel-sound-bench-" + std::to_string(::getpid()) + ".mp3");
    std::string cmd =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
        "\"sine=frequency=440:sample_rate=44100:duration=10\" -ac 2 -c:a libmp3lame -b:a 128k " +
        path.string();
    std::vector<uint8_t> bytes;
    if (std::system(cmd.c_str()) == 0) {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::remove(path);
    return bytes;
  }();
  return data;
}

void Mp3Decode(benchmark::State& state) {
  const auto& data = mp3Data();
  if (data.empty()) {
    state.SkipWithError("ffmpeg could not make the MP3 file");
    return;
  }
  size_t frames = 0;
  for (auto _ : state) {
    vantorel::player::sound::Mp3Decoder mp3;
    vantorel::player::sound::Pcm out;
    out.reserve(size_t(kSeconds * 44100 * 2.1));
    mp3.feed(data.data(), data.size(), out);
    frames = out.size() / 2;
    benchmark::DoNotOptimize(out.data());
  }
  double seconds = double(frames) / 44100;
  state.counters["sound_s_per_s"] =
      benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
  // Its inverse: seconds of decoding per second of sound.
  state.counters["decode_s_per_sound_s"] =
      benchmark::Counter(seconds * double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(Mp3Decode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
