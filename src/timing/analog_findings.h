#pragma once

// What the timing tool finds on analog lines: the rise and fall times, the
// lows' levels, spikes and ringing, judged against the I2C-bus
// specification's limits in every mode with the measurement's resolution
// (m +- r: a sample period for times, the step between the values for a
// level).

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/analog.h"
#include "timing/rules.h"
#include "timing/timing_analyser.h"

namespace i2cdec::timing {

struct AnalogViolation {
  AnalogParameter parameter;
  int line;                 // 0 SCL, 1 SDA
  std::uint64_t startTick;  // where the edge or the low began
  double value;             // seconds or volts
  LineNumber controlLine = 0;
  Broken broken = Broken::Max;
};

struct AnalogPlace {
  std::uint64_t tick;
  double value;  // a spike's width in seconds, ringing's volts
};

struct AnalogStats {
  std::uint64_t count = 0;
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  std::uint64_t unmeasured = 0;  // edges begun before the capture
  std::array<Counts, ModeCount> counts{};
  Histogram histogram;
};

// Whether 50 ns holds enough samples for a spike's width: else spikes are
// not measured, and one-sample pulses are counted instead.
inline bool spikesSeen(const capture::Clock& clock) {
  const std::int64_t period = clock.resolutionPicos();
  return period > 0 &&
         static_cast<double>(period) * capture::MinSpikeSamples <= 50'000;
}

struct AnalogLine {
  capture::AnalogLevels levels;
  std::array<AnalogStats, AnalogParameterCount> stats{};  // tr, tf, VOL
  std::uint64_t spikes = 0;
  std::vector<AnalogPlace> spikePlaces;  // the first MaxAnalogPlaces
  // Where spikes can't be seen (spikesSeen() false): the pulses across a
  // threshold and back that held one sample, which no width is given.
  std::uint64_t oneSample = 0;
  std::uint64_t ringing = 0;
  std::vector<AnalogPlace> ringingPlaces;
  // Held below -0.1 VDD longer than a microsecond: the first places, the
  // value the lowest volts, with how long.
  std::uint64_t belowGround = 0;
  std::vector<AnalogPlace> belowGroundPlaces;
  std::vector<double> belowGroundSeconds;
};
inline constexpr std::size_t MaxAnalogPlaces = 10;

// The volts around an analog violation, for a picture of it.
struct AnalogFigure {
  AnalogParameter parameter;
  int line;
  double value;  // seconds or volts
  Broken broken;
  std::uint64_t startTick;  // where it began, as listed
  std::uint64_t first;      // the sample of volts[0]
  std::vector<float> volts;
  double shadeStart, shadeEnd;           // the measured stretch, in samples
  std::array<bool, ModeCount> inMode{};  // a violation of these modes
  LineNumber controlLine = 0;
};
inline constexpr std::size_t MaxAnalogFigures = 20;  // per mode

struct AnalogFindings {
  std::array<std::optional<AnalogLine>, 2> lines;  // SCL, SDA
  std::deque<AnalogFigure> figures;                // with pictures asked for
  // Per mode, the first MaxListed violations in the order found.
  std::array<std::deque<AnalogViolation>, ModeCount> violations;
  double periodSeconds = 0;  // the resolution of times
  bool any() const { return lines[0] || lines[1]; }
};

// Takes the analog front's measurements for the reports; the analyser gives
// each finding its control-file line.
class AnalogJudge final : public capture::AnalogObserver {
 public:
  explicit AnalogJudge(TimingAnalyser& analyser) : analyser_(analyser) {}
  // Also keeps the volts around the first violations, for the page.
  void keepPictures() { pictures_ = true; }

  void begin(const std::array<std::optional<capture::AnalogLevels>, 2>& levels,
             capture::AnalogFront& front) override;
  void edge(const capture::AnalogEdge& edge) override;
  void lowLevel(int line, std::uint64_t start, double volts) override;
  void spike(int line, double start, double end) override;
  void ringing(int line, std::uint64_t sample, double volts) override;
  void belowGround(int line, std::uint64_t start, std::uint64_t samples,
                   double volts) override;

  const AnalogFindings& findings() const { return findings_; }

 private:
  // `start` and `end`: the measured stretch, in samples.
  void judge(AnalogParameter parameter, int line, double start, double end,
             double value, double resolution);
  void picture(AnalogParameter parameter, int line, double start, double end,
               double value, Broken broken,
               const std::array<bool, ModeCount>& modes);
  double period();

  TimingAnalyser& analyser_;
  capture::AnalogFront* front_ = nullptr;
  bool pictures_ = false;
  std::array<std::size_t, ModeCount> figuresPerMode_{};
  AnalogFindings findings_;
};

}  // namespace i2cdec::timing
