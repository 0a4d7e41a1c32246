// The decode walk against a plain scan of the same samples, in one process.
//   walk_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "capture_synth.h"
#include "count_changes.h"
#include "decode/i2c_decoder.h"
#include "output/control_log.h"
#include "output/rom_image.h"
#include "output/sink.h"

namespace {

using Capture = std::vector<std::uint32_t>;

// Built on the first call and kept, so scan and walk read the same vector, and a filter that picks
// neither spares its 256 MiB.
const Capture& realistic() {
  static const Capture words = i2cdec::synth::realisticCapture(64u << 20, 1);
  return words;
}
const Capture& idle() {
  static const Capture words = i2cdec::synth::idleCapture(64u << 20, 2);
  return words;
}
// A quarter of the other captures' samples; the rates count per sample, so they stay comparable.
const Capture& dense() {
  static const Capture words = i2cdec::synth::denseCapture(16u << 20, 3);
  return words;
}

// Counts the lines the log hands over, so that lines per second can be told.
class CountingSink final : public i2cdec::Sink {
 public:
  bool write(std::string_view bytes) override {
    lines +=
        static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    return true;
  }
  std::size_t lines = 0;
};

// Takes the function, not the capture, so that registering builds nothing. The call before the
// loop keeps the building out of the timing.
void scan(benchmark::State& state, const Capture& (*capture)()) {
  const Capture& words = capture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(countChanges(words.data(), words.size()));
  }
  state.counters["samples/s"] =
      benchmark::Counter(static_cast<double>(words.size()) * state.iterations(),
                         benchmark::Counter::kIsRate);
}

// Sinks, log, image and decoder are made anew in each iteration, so no state carries over, and
// their setup is part of the time.
void walk(benchmark::State& state, const Capture& (*capture)()) {
  const Capture& words = capture();
  std::size_t lines = 0;
  for (auto _ : state) {
    CountingSink console;
    i2cdec::NullSink control, data;
    i2cdec::ControlLog log(console, control);
    i2cdec::RomImage image(data, true);
    benchmark::DoNotOptimize(i2cdec::I2cDecoder{}.walk(words, log, image));
    // Flushed inside the loop so that the cost of the last output is timed too, and before
    // console.lines is read, or lines still held back would be missed.
    log.flush();
    image.flush();
    // Set, not added: each pass walks the same samples, so the rate multiplies one pass's count by
    // the iterations.
    lines = console.lines;
  }
  // Each line has one line feed and START/STOP have two.
  state.counters["samples/s"] =
      benchmark::Counter(static_cast<double>(words.size()) * state.iterations(),
                         benchmark::Counter::kIsRate);
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(lines) * state.iterations(),
                         benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(scan, realistic, realistic)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(walk, realistic, realistic)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, idle, idle)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(walk, idle, idle)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, dense, dense)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(walk, dense, dense)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
