/*
 * Gathers measurements of analog SCL and SDA lines into one AnalogFindings for the reports.
 * begin() must come first, since it creates the per-line records that the other calls dereference.
 * Edges and low levels go through judge(), which updates the line's statistics, compares the value
 * with each mode's limit and lists violations, calling picture() when a figure is wanted. Spikes,
 * ringing and time below ground are only counted, with the first few places kept.
 */
#include "timing/analog_findings.h"

#include <algorithm>

#include "capture/time_text.h"

namespace i2cdec::timing {

void AnalogJudge::begin(
    const std::array<std::optional<capture::AnalogLevels>, 2>& levels,
    capture::AnalogFront& front) {
  for (std::size_t l = 0; l < 2; ++l)
    if (levels[l]) findings_.lines[l].emplace().levels = *levels[l];
  // Only the address is kept, so the front must outlive the measurements: picture() reads samples
  // from it.
  front_ = &front;
}

double AnalogJudge::period() {
  // Zero means not worked out yet; the clock is asked at first use. A resolution of 10,000 ps
  // gives 1e-8 s.
  if (findings_.periodSeconds == 0)
    findings_.periodSeconds =
        static_cast<double>(analyser_.findings().clock.resolutionPicos()) *
        1e-12;
  return findings_.periodSeconds;
}

// start and end are in samples, with fractions: 100.0 to 112.5 at a 10 ns period makes 125 ns,
// judged with a resolution of 20 ns if the spread is 2.
void AnalogJudge::edge(const capture::AnalogEdge& edge) {
  AnalogLine& line = *findings_.lines[static_cast<std::size_t>(edge.line)];
  const AnalogParameter parameter =
      edge.rising ? AnalogParameter::Tr : AnalogParameter::Tf;
  // Such an edge stays out of count, min, max and the histogram, which hold measured edges only.
  if (!edge.measured) {
    ++line.stats[static_cast<std::size_t>(parameter)].unmeasured;
    return;
  }
  // The resolution: a sample period, or the crossings' spread by noise
  // where that is more.
  judge(parameter, edge.line, edge.start, edge.end,
        (edge.end - edge.start) * period(),
        std::max(1.0, edge.spread) * period());
}

void AnalogJudge::lowLevel(int line, std::uint64_t start, double volts) {
  judge(AnalogParameter::Vol, line, static_cast<double>(start), -1, volts,
        findings_.lines[static_cast<std::size_t>(line)]->levels.resolution);
}

void AnalogJudge::spike(int l, double start, double end) {
  AnalogLine& line = *findings_.lines[static_cast<std::size_t>(l)];
  if (end < 0) {
    ++line.oneSample;
    return;
  }
  ++line.spikes;
  if (line.spikePlaces.size() < MaxAnalogPlaces)
    line.spikePlaces.push_back(
        {static_cast<std::uint64_t>(start), (end - start) * period()});
}

void AnalogJudge::belowGround(int l, std::uint64_t start, std::uint64_t samples,
                              double volts) {
  AnalogLine& line = *findings_.lines[static_cast<std::size_t>(l)];
  ++line.belowGround;
  // Both lists grow together, so that index k names one event in each; the reports rely on that.
  if (line.belowGroundPlaces.size() < MaxAnalogPlaces) {
    line.belowGroundPlaces.push_back({start, volts});
    line.belowGroundSeconds.push_back(static_cast<double>(samples) * period());
  }
}

void AnalogJudge::ringing(int l, std::uint64_t sample, double volts) {
  AnalogLine& line = *findings_.lines[static_cast<std::size_t>(l)];
  ++line.ringing;
  if (line.ringingPlaces.size() < MaxAnalogPlaces)
    line.ringingPlaces.push_back({sample, volts});
}

void AnalogJudge::judge(AnalogParameter parameter, int l, double startAt,
                        double end, double value, double resolution) {
  const auto start = static_cast<std::uint64_t>(startAt);
  std::array<bool, ModeCount> figureModes{};
  bool figure = false;
  Broken figureBroken = Broken::Max;
  AnalogLine& line = *findings_.lines[static_cast<std::size_t>(l)];
  AnalogStats& stats = line.stats[static_cast<std::size_t>(parameter)];
  // The statistics are taken once, whatever the modes' limits say. VOL has no histogram because
  // the bins are of picoseconds.
  ++stats.count;
  stats.min = std::min(stats.min, value);
  stats.max = std::max(stats.max, value);
  if (parameter != AnalogParameter::Vol)
    ++stats.histogram.counts[static_cast<std::size_t>(
        Histogram::binOf(capture::picosOfSeconds(value)))];
  for (std::size_t mode = 0; mode < ModeCount; ++mode) {
    Broken broken = Broken::Max;
    const Verdict verdict = judgeAnalog(
        analogLimit(parameter, static_cast<Mode>(mode), line.levels.vdd), value,
        resolution, &broken);
    if (verdict == Verdict::Within) continue;
    Counts& counts = stats.counts[mode];
    if (verdict == Verdict::Unresolved) {
      ++counts.unresolved;
      continue;
    }
    // The count has no cap, unlike the figures and the list below, so totals go on when those are
    // full.
    ++counts.violations;
    if (pictures_ && figuresPerMode_[mode] < MaxAnalogFigures) {
      ++figuresPerMode_[mode];
      figureModes[mode] = figure = true;
      figureBroken = broken;
    }
    auto& listed = findings_.violations[mode];
    if (listed.size() >= MaxListed) continue;
    listed.push_back({parameter, l, start, value, 0, broken});
    // push_back on a deque leaves its elements where they are, so this address stays good as more
    // violations are listed.
    analyser_.placeLine(start, &listed.back().controlLine);
  }
  // One figure serves all the modes that took it, marked in figureModes, so it is made after the
  // loop.
  if (figure)
    picture(parameter, l, startAt, end, value, figureBroken, figureModes);
}

void AnalogJudge::picture(AnalogParameter parameter, int l, double start,
                          double end, double value, Broken broken,
                          const std::array<bool, ModeCount>& modes) {
  AnalogFigure& figure = findings_.figures.emplace_back();
  figure.parameter = parameter;
  figure.line = l;
  figure.value = value;
  figure.broken = broken;
  figure.inMode = modes;
  figure.startTick = static_cast<std::uint64_t>(start);
  // An edge with as much again either side (20 samples at least); a low's
  // last samples up to the rise that ends it.
  std::size_t before = 200, after = 40;
  if (end >= 0) {
    // An edge is measured a little after its end: from the sample read.
    const auto length = static_cast<std::size_t>(end - start) + 1;
    // For start 1000, end 1009.5 and now 1012, length is 10 and since 12, so before is 32 and
    // after 20.
    const auto since = static_cast<std::size_t>(
        static_cast<double>(front_->now()) - std::min(start, end));
    before = since + std::max<std::size_t>(length, 20);
    after = std::max<std::size_t>(length, 20);
  }
  figure.first = front_->record(l, figure.volts, before, after);
  const auto now = static_cast<double>(figure.first + figure.volts.size() - 1);
  figure.shadeStart = std::max(start, static_cast<double>(figure.first));
  figure.shadeEnd = end >= 0 ? end : now;
  analyser_.placeLine(static_cast<std::uint64_t>(start), &figure.controlLine);
}

}  // namespace i2cdec::timing
