// The EEPROM model on a control file of millions of lines: parsing and
// modelling, in lines per second.
//   eeprom_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bus/control_file.h"
#include "eeprom/eeprom_model.h"

namespace {

// Control-file text as i2cdec writes it: random reads and page writes on a
// 24C256, about `lines` lines.
std::string controlText(std::size_t lines) {
  std::mt19937 random(5);
  std::string text;
  std::size_t count = 0;
  const auto line = [&](const char* l) {
    text += l;
    text += '\n';
    ++count;
  };
  const auto byte = [&](unsigned value, bool ack) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", value & 0xff);
    line(hex);
    line(ack ? "ACK" : "NACK");
  };
  while (count < lines) {
    const unsigned address = random() % 32768;
    line("");
    line("START");
    line("SlaveADR A0 WR");
    line("ACK");
    byte(address >> 8, true);
    byte(address, true);
    const bool write = random() % 4 == 0;
    if (!write) {
      line("");
      line("START");
      line("SlaveADR A1 RD");
      line("ACK");
    }
    const int n = 1 + static_cast<int>(random() % 64);
    for (int i = 0; i < n; ++i) byte(random(), write || i + 1 < n);
    line("");
    line("STOP");
  }
  return text;
}

void BM_ParseAndModel(benchmark::State& state) {
  static const std::string text = controlText(10'000'000);
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  for (auto _ : state) {
    i2cdec::eeprom::EepromModel model({32768, 64, 2, 0, 0x50, 0, {}});
    i2cdec::bus::forEachEvent(
        text, [&](const i2cdec::bus::Event& e) { model.feed(e); });
    model.finish(lines);
    benchmark::DoNotOptimize(model.bytesRead());
  }
  state.counters["lines/s"] = benchmark::Counter(
      static_cast<double>(lines) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseAndModel)->Unit(benchmark::kMillisecond);

// The parse alone: each event counted by its kind.
void BM_Parse(benchmark::State& state) {
  static const std::string text = controlText(10'000'000);
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  for (auto _ : state) {
    std::uint64_t kinds[9] = {};
    i2cdec::bus::forEachEvent(text, [&](const i2cdec::bus::Event& e) {
      ++kinds[static_cast<int>(e.kind)];
    });
    benchmark::DoNotOptimize(kinds);
  }
  state.counters["lines/s"] = benchmark::Counter(
      static_cast<double>(lines) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// The models alone, as the tool's one pass runs them: events parsed once,
// then fed in runs to a model of each word address length.
void BM_ModelRuns(benchmark::State& state) {
  static const std::string text = controlText(10'000'000);
  static const std::vector<i2cdec::bus::Event> events = [] {
    std::vector<i2cdec::bus::Event> all;
    i2cdec::bus::forEachEvent(
        text, [&](const i2cdec::bus::Event& e) { all.push_back(e); });
    return all;
  }();
  const std::size_t run = i2cdec::bus::ControlSource::RunEvents;
  for (auto _ : state) {
    i2cdec::eeprom::EepromModel one({256, 8, 1, 0, 0x50, 0, {}});
    i2cdec::eeprom::EepromModel two({65536, 8, 2, 0, 0x50, 0, {}});
    for (std::size_t i = 0; i < events.size(); i += run) {
      const i2cdec::bus::Events part(events.data() + i,
                                     std::min(run, events.size() - i));
      one.feed(part);
      two.feed(part);
    }
    benchmark::DoNotOptimize(one.bytesRead() + two.bytesRead());
  }
  state.counters["events/s"] =
      benchmark::Counter(static_cast<double>(events.size()) *
                             static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ModelRuns)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
