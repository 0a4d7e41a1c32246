// Rise and fall times under noise and an ADC's steps: RC rises and
// constant-current falls of known length, from 2 to 1000 samples an edge,
// as floats and as 12- and 8-bit samples, with noise up to 1 % of VDD.
// Every edge's true time lies within the measured time +- its resolution.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analog_synth.h"
#include "capture/analog.h"
#include "capture/capture.h"
#include "capture/input.h"
#include "capture_synth.h"
#include "support/analog_files.h"
#include "timing/analog_findings.h"
#include "timing/timing_analyser.h"

namespace i2cdec {
namespace {

constexpr double Vdd = 3.3;

struct Edges final : capture::AnalogObserver {
  std::vector<capture::AnalogEdge> edges;
  void edge(const capture::AnalogEdge& edge) override { edges.push_back(edge); }
  void lowLevel(int, std::uint64_t, double) override {}
  void spike(int, double, double) override {}
  void ringing(int, std::uint64_t, double) override {}
};

struct NoRuns final : capture::RunConsumer {
  std::uint64_t n = 0;
  void run(capture::Word, std::uint64_t count) override { n += count; }
  std::uint64_t samples() const override { return n; }
};

// A write of one byte with `samples` samples an edge (0.3 to 0.7 VDD),
// the levels settled in between; the volts with Gaussian noise of `noise`
// VDD rms, rounded to `bits` over 0..5 V (0: floats).
std::string session(double samples, int bits, double noise,
                    std::vector<std::uint32_t>* wordsOut = nullptr) {
  const int half = std::max(200, static_cast<int>(12 * samples));
  synth::CaptureSynth bus(half);
  bus.idle(2 * half).start().byte(0xA0, true).stop().idle(2 * half);
  const std::vector<std::uint32_t>& words = bus.words();
  synth::AnalogShape shape;
  shape.vdd = Vdd;
  shape.rc = samples / std::log(7.0 / 3.0) / 1e9;
  shape.fall = samples / 0.4 / 1e9;
  std::mt19937 random(
      static_cast<std::uint32_t>(samples * 7 + bits + 1000 * noise));
  std::normal_distribution<double> gauss(0, noise * Vdd);
  std::array<std::vector<float>, 2> volts;
  for (int l = 0; l < 2; ++l) {
    volts[l] =
        synth::analogLine(words, l == 0 ? synth::Scl : synth::Sda, 1e9, shape);
    for (float& v : volts[l]) {
      double x = v + (noise != 0 ? gauss(random) : 0);
      if (bits != 0) {
        const double step = 5.0 / (1 << bits);
        x = std::round(x / step) * step;
      }
      v = static_cast<float>(x);
    }
  }
  if (wordsOut != nullptr) *wordsOut = words;
  return testing::analogSession(words, volts[0], volts[1], 1'000'000'000);
}

capture::CaptureOptions analogLines() {
  capture::CaptureOptions options;
  options.scl = "SCL analog";
  options.sda = "SDA analog";
  return options;
}

TEST(AnalogSweep, TrueTimeLiesWithinTheResolution) {
  for (const double samples : {2.0, 5.0, 20.0, 100.0, 1000.0})
    for (const int bits : {0, 12, 8})
      for (const double noise : {0.0, 0.001, 0.003, 0.01}) {
        SCOPED_TRACE(std::to_string(samples) + " samples an edge, " +
                     std::to_string(bits) + " bits, noise " +
                     std::to_string(noise));
        const std::string bytes = session(samples, bits, noise);
        capture::Capture capture(std::make_unique<capture::MemoryInput>(bytes));
        NoRuns runs;
        Edges edges;
        capture.read(analogLines(), runs, true, &edges);
        std::size_t measured = 0, outside = 0;
        double worst = 0;
        for (const capture::AnalogEdge& e : edges.edges) {
          if (!e.measured) continue;
          ++measured;
          const double r = std::max(1.0, e.spread);
          const double off = std::abs(e.end - e.start - samples);
          worst = std::max(worst, off / r);
          if (off > r) ++outside;
        }
        EXPECT_GE(measured, 20u);
        EXPECT_EQ(outside, 0u) << "worst " << worst << " r";
      }
}

TEST(AnalogSweep, NoisyRiseJustOverItsLimitNeverPasses) {
  // Rises of 320 ns at 1 GS/s with 1 % of VDD noise, against Fast-mode's
  // 300 ns: each a violation or unresolved, and their mean not short.
  std::vector<std::uint32_t> words;
  const std::string bytes = session(320, 0, 0.01, &words);
  capture::Capture capture(std::make_unique<capture::MemoryInput>(bytes));
  timing::TimingAnalyser analyser;
  timing::AnalogJudge judge(analyser);
  capture.read(analogLines(), analyser, true, &judge);
  for (int l = 0; l < 2; ++l) {
    const auto& tr = judge.findings().lines[l]->stats[0];
    const auto& fast = tr.counts[static_cast<std::size_t>(timing::Mode::Fast)];
    EXPECT_GE(tr.count, 3u);
    EXPECT_EQ(fast.violations + fast.unresolved, tr.count) << l;
    EXPECT_GT(tr.min, 300e-9 - 15e-9) << l;
  }
}

}  // namespace
}  // namespace i2cdec
