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
// `half` samples a half period of SCL (0: 12 edges' worth), the bus idle
// for `idle` samples before and after (0: a period), and SDA's high at
// `sdaVdd` (0: VDD).
std::string session(double samples, int bits, double noise, int half = 0,
                    double sdaVdd = 0, int idle = 0) {
  if (half == 0) half = std::max(200, static_cast<int>(12 * samples));
  if (idle == 0) idle = 2 * half;
  synth::CaptureSynth bus(half);
  bus.idle(idle).start().byte(0xA0, true).byte(0x5A, true).stop().idle(idle);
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
    if (l == 1 && sdaVdd != 0) shape.vdd = sdaVdd;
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

timing::AnalogFindings judged(const std::string& bytes,
                              std::vector<std::string>* notes = nullptr) {
  capture::Capture capture(std::make_unique<capture::MemoryInput>(bytes));
  timing::TimingAnalyser analyser;
  timing::AnalogJudge judge(analyser);
  capture.read(analogLines(), analyser, true, &judge);
  if (notes != nullptr) *notes = capture.notes();
  return judge.findings();
}

TEST(AnalogSweep, NoisyRiseJustOverItsLimitNeverPasses) {
  // Rises of 320 ns at 1 GS/s with 1 % of VDD noise, against Fast-mode's
  // 300 ns: each a violation or unresolved, and their mean not short.
  const timing::AnalogFindings found = judged(session(320, 0, 0.01));
  for (int l = 0; l < 2; ++l) {
    const auto& tr = found.lines[l]->stats[0];
    const auto& fast = tr.counts[static_cast<std::size_t>(timing::Mode::Fast)];
    EXPECT_GE(tr.count, 3u);
    EXPECT_EQ(fast.violations + fast.unresolved, tr.count) << l;
    EXPECT_GT(tr.min, 300e-9 - 15e-9) << l;
  }
}

TEST(AnalogSupply, TheBusHasOneVdd) {
  // 400 kHz at 1 GS/s, both lines rising in 320 ns: one VDD, and every
  // rise past Fast-mode's 300 ns.
  std::vector<std::string> notes;
  const timing::AnalogFindings bus =
      judged(session(320, 0, 0.002, 1250, 0, 20), &notes);
  EXPECT_DOUBLE_EQ(bus.lines[0]->levels.vdd, bus.lines[1]->levels.vdd);
  EXPECT_NEAR(bus.lines[0]->levels.vdd, Vdd, 0.01);
  const auto& tr = bus.lines[0]->stats[0];
  EXPECT_NEAR(tr.min, 320e-9, 3e-9);
  EXPECT_EQ(tr.counts[static_cast<std::size_t>(timing::Mode::Fast)].violations,
            tr.count);
  EXPECT_TRUE(notes.empty());
  // Lines pulled up to supplies 5 % apart keep their own, and say so.
  const timing::AnalogFindings two = judged(session(20, 0, 0, 0, 5.0), &notes);
  EXPECT_NEAR(two.lines[0]->levels.vdd, Vdd, 0.01);
  EXPECT_NEAR(two.lines[1]->levels.vdd, 5.0, 0.01);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("differ by more than 5 %"), std::string::npos)
      << notes[0];
}

TEST(AnalogSupply, TheLowerHighTakesTheHigher) {
  // A clock whose highs end before it settles reads low: it takes the
  // other line's VDD and thresholds, where that is within 5 %.
  struct Case {
    double scl, sda;
    bool given;
    double sclVdd, sdaVdd;
    bool note;
  };
  for (const Case c : {Case{3.18, 3.3, false, 3.3, 3.3, false},
                       Case{3.3, 3.2, false, 3.3, 3.3, false},
                       Case{3.0, 3.3, false, 3.0, 3.3, true},
                       Case{3.18, 3.3, true, 3.18, 3.3, false}}) {
    std::array<std::optional<capture::AnalogLevels>, 2> levels;
    for (int l = 0; l < 2; ++l) {
      capture::AnalogLevels& line = levels[l].emplace();
      line.vdd = l == 0 ? c.scl : c.sda;
      line.low = 0.3 * line.vdd;
      line.high = 0.7 * line.vdd;
    }
    capture::GivenThresholds given;
    if (c.given) given.high = 2.2;
    const std::string note = capture::busSupply(levels, given);
    EXPECT_EQ(!note.empty(), c.note) << note;
    EXPECT_DOUBLE_EQ(levels[0]->vdd, c.sclVdd);
    EXPECT_DOUBLE_EQ(levels[1]->vdd, c.sdaVdd);
    EXPECT_DOUBLE_EQ(levels[0]->high, 0.7 * c.sclVdd);
    EXPECT_DOUBLE_EQ(levels[0]->low, 0.3 * c.sclVdd);
  }
}

}  // namespace
}  // namespace i2cdec
