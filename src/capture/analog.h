#pragma once

// Analog lines: SCL and SDA captured as volts (a scope, an analyser's
// analog inputs).  A first pass surveys each line's values for its high
// level, VDD; the second turns the volts into the bus's levels with the
// I2C-bus inputs' thresholds, 0.3 VDD and 0.7 VDD with their hysteresis,
// and measures the shape of every edge on the way: the rise and fall
// between the thresholds (interpolated between samples), the settled level
// of each low, spikes and ringing.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/run_consumer.h"

namespace i2cdec::capture {

// What a reader hands over where a chosen line is analog: every sample's
// value of SCL and SDA, volts for an analog channel and 0 or 1 for a logic
// one, in blocks of equal length.
class ValueConsumer {
 public:
  virtual ~ValueConsumer() = default;
  virtual void timeBase(const TimeBase& base) { (void)base; }
  virtual void values(std::span<const float> scl,
                      std::span<const float> sda) = 0;
  // The samples taken so far.
  virtual std::uint64_t samples() const = 0;
};

// An instrument's analog inputs may come later than its logic ones (the
// analog path's delay): this consumer takes a mixed capture's analog line
// (one of the two) `delay` samples earlier, so that its edges line up with
// the logic line's.  The last `delay` samples of the logic line go.
class AnalogDelay final : public ValueConsumer {
 public:
  AnalogDelay(ValueConsumer& out, std::array<bool, 2> analog,
              std::uint64_t delay)
      : out_(out), analog_(analog), delay_(delay) {}
  void timeBase(const TimeBase& base) override { out_.timeBase(base); }
  void values(std::span<const float> scl, std::span<const float> sda) override;
  std::uint64_t samples() const override { return out_.samples(); }

 private:
  ValueConsumer& out_;
  std::array<bool, 2> analog_;
  std::uint64_t delay_;
  std::uint64_t skipped_ = 0;  // analog samples left out at the start
  std::array<std::vector<float>, 2> held_;  // values not yet handed on
};

// "3.3 V", "0.0781 V": volts to three significant digits, as messages and
// reports show them.
std::string voltsText(double volts);

// Why an analog capture can't come from a pipe.
inline constexpr std::string_view AnalogFromPipe =
    "an analog capture is read twice (its levels, then its edges), which a "
    "pipe can't do: save it to a file first";

// The levels of one analog line.
struct AnalogLevels {
  double vdd = 0;            // its high level
  double low = 0, high = 0;  // goes low below `low`, high at `high` or above
  double min = 0, max = 0;   // the values seen
  // The step between the values where an ADC's steps show (8 bits, 12
  // bits), else about 0.02 % of them: the resolution of a level.
  double resolution = 0;
  // The noise on the settled high (rms volts) with the ADC's step: what
  // spreads a threshold's crossing on an edge.
  double noise = 0;
  // Where VDD and the thresholds came from: "measured", or the options
  // that gave them.
  std::string source = "measured";
};

// The thresholds the user gave (--threshold-low, --threshold-high), in
// volts; either may be missing.
struct GivenThresholds {
  std::optional<double> low, high;
};

// The values of one line, for the median of its upper half: a histogram of
// the values by their 12 significant bits (0.02 %), each bin standing for
// the first value it took (exact for an ADC's steps), and the extremes.
class ValueTally {
 public:
  ValueTally();
  // Values; false when one is no number (NaN) or infinite, which then
  // leaves the tally unusable.
  bool add(std::span<const float> values) {
    for (const float v : values) {
      const std::uint32_t bin = std::bit_cast<std::uint32_t>(v) >> DroppedBits;
      if (counts_[bin]++ == 0) first_[bin] = v;
    }
    count_ += values.size();
    // NaN and the infinities: an exponent of all ones.
    std::uint32_t largest = 0;
    for (const float v : values)
      largest =
          std::max(largest, std::bit_cast<std::uint32_t>(v) & 0x7FFFFFFFu);
    if (largest >= 0x7F800000u) return false;
    return true;
  }
  std::uint64_t count() const { return count_; }
  // The least and the greatest value (0 for none).
  struct Extremes {
    double least = 0, greatest = 0;
  };
  Extremes extremes() const;
  // The highest settled level: the highest peak of the values' histogram
  // in the upper half of the range (at least a quarter of the tallest
  // there), as the median of the values about it, and the noise on it
  // (rms, from the spread of the values above it).
  struct Plateau {
    double level = 0, noise = 0;
  };
  Plateau plateau(const Extremes& extremes) const;
  // The least distance between two values seen (0 for one value).
  double step() const;

 private:
  static constexpr int DroppedBits = 12;
  static constexpr std::uint32_t Bins = 1u << (32 - DroppedBits);
  static constexpr std::uint32_t SignBin = Bins / 2;

  std::vector<std::uint64_t> counts_;  // by the value's top 20 bits
  std::vector<float> first_;           // each bin's first value
  std::uint64_t count_ = 0;
  // The bins in value order.
  template <typename F>
  void inOrder(F&& each) const;
};

// The first pass: every analog line's values.  Throws CaptureError at a
// value that is no number.
class LevelSurvey final : public ValueConsumer {
 public:
  // `analog[l]` for the analog lines (0 SCL, 1 SDA), with their names.
  LevelSurvey(std::array<bool, 2> analog, std::array<std::string, 2> names);
  void values(std::span<const float> scl, std::span<const float> sda) override;
  std::uint64_t samples() const override { return samples_; }
  // Line `l`'s levels, from its values unless `given` names them.  Throws
  // CaptureError when neither can tell where its levels are.
  AnalogLevels levels(int l, const GivenThresholds& given) const;

 private:
  std::array<bool, 2> analog_;
  std::array<std::string, 2> names_;
  std::array<std::optional<ValueTally>, 2> tallies_;
  std::uint64_t samples_ = 0;
};

// The bus's one supply: where both lines' VDD were measured, each takes
// the higher of the two (a line whose highs are short never reaches its
// own), unless they differ by more than 5 %, when each keeps its own and
// the note returned says so ("" for none).
std::string busSupply(std::array<std::optional<AnalogLevels>, 2>& levels,
                      const GivenThresholds& given);

// An edge of an analog line, in samples (a fraction is a place between two
// samples): from the first threshold crossed to the second.
struct AnalogEdge {
  int line = 0;  // 0 SCL, 1 SDA
  bool rising = false;
  double start = 0, end = 0;
  // False when the edge began before the capture: no time measured.
  bool measured = true;
  // How far noise may move the measured time, in samples: the two
  // crossings' spreads (twice the noise over the edge's slope) together.
  double spread = 0;
};

class AnalogFront;

// The samples 50 ns must hold for a spike's width to be measured.
inline constexpr double MinSpikeSamples = 5;

// Takes what the analog front measures, as it goes.
class AnalogObserver {
 public:
  virtual ~AnalogObserver() = default;
  // Before the edges: the levels of the analog lines (SCL, SDA), and the
  // front, whose volts the observer may record from its callbacks.
  virtual void begin(const std::array<std::optional<AnalogLevels>, 2>& levels,
                     AnalogFront& front) {
    (void)levels;
    (void)front;
  }
  virtual void edge(const AnalogEdge& edge) = 0;
  // The settled level of a low that began at sample `start`: the median of
  // its samples under the low threshold.
  virtual void lowLevel(int line, std::uint64_t start, double volts) = 0;
  // A pulse across a threshold and back within bus::GlitchPicos, from
  // `start` to `end`.
  virtual void spike(int line, double start, double end) = 0;
  // From `sample` on, the line went above VDD or below 0 V by more than a
  // tenth of VDD, as far as `volts`, and came back within a microsecond.
  virtual void ringing(int line, std::uint64_t sample, double volts) = 0;
  // From `start` on, for `samples` (more than a microsecond's), the line
  // was held below 0 V by more than a tenth of VDD, as far as `volts`.
  virtual void belowGround(int line, std::uint64_t start, std::uint64_t samples,
                           double volts) {
    (void)line;
    (void)start;
    (void)samples;
    (void)volts;
  }
};

// The second pass: volts into runs of levels for `out`, and the edges'
// shapes to `observer` (where given).  Lines with no levels are logic
// (0 or 1).
class AnalogFront final : public ValueConsumer {
 public:
  AnalogFront(RunConsumer& out,
              const std::array<std::optional<AnalogLevels>, 2>& levels,
              AnalogObserver* observer);
  void timeBase(const TimeBase& base) override;
  void values(std::span<const float> scl, std::span<const float> sda) override;
  std::uint64_t samples() const override { return next_; }
  // Hands on the last run and the last low's level; `out` is not finished.
  void finish();
  // From the observer's callbacks: the last `before` values of line `l`,
  // up to the sample being read, into `into` now, and the next `after` as
  // they come (at most History each).  Returns the sample of the first.
  static constexpr std::size_t History = 1024;
  std::uint64_t record(int l, std::vector<float>& into, std::size_t before,
                       std::size_t after);
  // The sample being read.
  std::uint64_t now() const { return current_; }
  // The STARTs and STOPs within 2 samples of an SCL edge: where an analog
  // input lags the logic ones, the logic line's changes land there.
  std::uint64_t nearEdges() const { return nearEdges_; }

 private:
  struct Line {
    bool analog = false;
    float low = 0, high = 0, over = 0, under = 0;
    double vdd = 0;
    bool level = true;
    bool outside = false;  // beyond VDD or 0 V by a tenth of VDD
    std::uint64_t outsideStart = 0;
    float peak = 0;  // the farthest out since
    float previous = 0;
    double upLow = -1, downHigh = -1;  // the last crossings; -1 none
    std::uint64_t lowStart = 0;
    // The low's samples under the threshold, every `stride`-th once many.
    std::vector<float> lowValues;
    std::uint64_t stride = 1, skipped = 0;
    // With an observer, the last Ring values, by sample: for the edges'
    // fits and for record().
    std::vector<float> ring;
    double noise = 0;  // rms volts
    // How far a measured VDD may lie from the line's own: half the ADC's
    // step, which moves both thresholds (0 where they were given).
    double vddError = 0;
    // How far past the threshold it last crossed the line went since, and
    // the first samples past the low threshold upwards and past the high
    // one downwards.
    float excursion = 0;
    std::uint64_t upAt = 0, downAt = 0;
    // The edge found last, measured once its samples are in.
    AnalogEdge pending;
    std::uint64_t readyAt = NonePending;
  };
  static constexpr std::uint64_t NonePending = ~std::uint64_t{0};
  static constexpr std::size_t Ring = 1 << 13;
  struct Recording {
    int line;
    std::vector<float>* into;
    std::size_t left;
  };
  void feed(int l, float v);
  // Line `l` takes sample `i`; returns its level.
  bool step(int l, Line& line, std::uint64_t i, float v);
  // Line `l` takes `n` samples from `v`, its levels into bits_ as `mask`.
  void stepLine(int l, const float* v, std::size_t n, std::uint8_t mask);
  // The levels change at sample `at`: counts the STARTs and STOPs near an
  // SCL edge.
  void nearEdge(Word from, Word to, std::uint64_t at);
  void pushLow(Line& line, float v);
  void endLow(int l, Line& line);
  // An edge found at the sample being read: measured once the samples
  // about its second crossing are in.
  void edgeFound(Line& line, const AnalogEdge& edge);
  // The pending edge's crossings fitted over its samples, to the observer.
  void settle(Line& line);
  // A pulse back across the threshold it crossed is a spike where it went
  // past it by more than noise does: on a slow edge, noise alone takes
  // the line back and forth across a threshold.
  // A pulse from `start` to `end` that held `beyond` samples past the
  // threshold: a spike where it is shorter than 50 ns.
  void pulse(int l, double start, double end, std::uint64_t beyond);
  // The line came back into the band at sample `end`: ringing where it was
  // out a microsecond at most, else below ground where it was under 0 V.
  void endOutside(int l, const Line& line, std::uint64_t end);
  static bool deep(const Line& line) { return line.excursion > 3 * line.noise; }

  RunConsumer& out_;
  AnalogObserver* observer_;
  bool collectLows_;                // for lowLevel(): an observer wants them
  std::vector<std::uint8_t> bits_;  // a block's levels, SCL bit 0, SDA bit 1
  std::uint64_t current_ = 0;       // the sample step() takes
  std::array<Line, 2> lines_;
  std::vector<Recording> recordings_;
  double spikeSamples_ = 0;  // bus::GlitchPicos in samples; 0 with no rate
  // 1 us in samples: ringing returns within it; with no rate, any time.
  double ringingSamples_ = std::numeric_limits<double>::infinity();
  bool started_ = false;
  Word levels_ = 0;
  std::uint64_t runStart_ = 0, next_ = 0;
  std::optional<std::uint64_t> sclRise_, sdaInHigh_;
  std::uint64_t nearEdges_ = 0;
};

}  // namespace i2cdec::capture
