#include "timing/analog_findings.h"

#include <cmath>
#include <cstdio>

#include "timing/time_text.h"

namespace i2cdec::timing {

std::string_view analogName(AnalogParameter parameter) {
  constexpr std::string_view Names[] = {"tr", "tf", "VOL"};
  return Names[static_cast<std::size_t>(parameter)];
}

AnalogLimit analogLimit(AnalogParameter parameter, Mode mode, double vdd) {
  // UM10204's table of SDA and SCL characteristics; the SMBus 100 kHz
  // class as Standard-mode.
  const bool plus = mode == Mode::FastPlus;
  const bool fast = mode == Mode::Fast || plus;
  switch (parameter) {
    case AnalogParameter::Tr:
      return {0, plus ? 120e-9 : fast ? 300e-9 : 1000e-9};
    case AnalogParameter::Tf:
      return {fast ? 20e-9 * vdd / 5.5 : 0, plus ? 120e-9 : 300e-9};
    case AnalogParameter::Vol:
      return {0, vdd > 2 ? 0.4 : 0.2 * vdd};
  }
  return {};
}

std::string analogLimitText(AnalogParameter parameter, Mode mode, double vdd) {
  const AnalogLimit limit = analogLimit(parameter, mode, vdd);
  char text[64];
  if (parameter == AnalogParameter::Vol) {
    std::snprintf(text, sizeof text, "<= %.3g V", limit.max);
    return text;
  }
  const auto time = [](double s) {
    return durationText(static_cast<std::int64_t>(std::llround(s * 1e12)));
  };
  if (limit.min != 0) return time(limit.min) + " to " + time(limit.max);
  return "<= " + time(limit.max);
}

Verdict judgeAnalog(const AnalogLimit& limit, double value, double r,
                    Broken* broken) {
  if (limit.max != 0 && value - r > limit.max) {
    *broken = Broken::Max;
    return Verdict::Violated;
  }
  if (limit.min != 0 && value + r < limit.min) {
    *broken = Broken::Min;
    return Verdict::Violated;
  }
  if ((limit.max != 0 && value + r > limit.max) ||
      (limit.min != 0 && value - r < limit.min))
    return Verdict::Unresolved;
  return Verdict::Within;
}

void AnalogJudge::levels(
    const std::array<std::optional<capture::AnalogLevels>, 2>& levels) {
  for (std::size_t l = 0; l < 2; ++l)
    if (levels[l]) findings_.lines[l].emplace().levels = *levels[l];
}

double AnalogJudge::period() {
  if (findings_.periodSeconds == 0)
    findings_.periodSeconds =
        static_cast<double>(analyser_.findings().clock.resolutionPicos()) *
        1e-12;
  return findings_.periodSeconds;
}

void AnalogJudge::edge(const capture::AnalogEdge& edge) {
  AnalogLine& line = *findings_.lines[static_cast<std::size_t>(edge.line)];
  const AnalogParameter parameter =
      edge.rising ? AnalogParameter::Tr : AnalogParameter::Tf;
  if (!edge.measured) {
    ++line.stats[static_cast<std::size_t>(parameter)].unmeasured;
    return;
  }
  judge(parameter, edge.line, static_cast<std::uint64_t>(edge.start),
        (edge.end - edge.start) * period(), period());
}

void AnalogJudge::lowLevel(int line, std::uint64_t start, double volts) {
  judge(AnalogParameter::Vol, line, start, volts,
        findings_.lines[static_cast<std::size_t>(line)]->levels.resolution);
}

void AnalogJudge::spike(int l, double start, double end) {
  AnalogLine& line = *findings_.lines[static_cast<std::size_t>(l)];
  ++line.spikes;
  if (line.spikePlaces.size() < MaxAnalogPlaces)
    line.spikePlaces.push_back(
        {static_cast<std::uint64_t>(start), (end - start) * period()});
}

void AnalogJudge::ringing(int l, std::uint64_t sample, double volts) {
  AnalogLine& line = *findings_.lines[static_cast<std::size_t>(l)];
  ++line.ringing;
  if (line.ringingPlaces.size() < MaxAnalogPlaces)
    line.ringingPlaces.push_back({sample, volts});
}

void AnalogJudge::judge(AnalogParameter parameter, int l, std::uint64_t start,
                        double value, double resolution) {
  AnalogLine& line = *findings_.lines[static_cast<std::size_t>(l)];
  AnalogStats& stats = line.stats[static_cast<std::size_t>(parameter)];
  ++stats.count;
  stats.min = std::min(stats.min, value);
  stats.max = std::max(stats.max, value);
  if (parameter != AnalogParameter::Vol)
    ++stats.histogram.counts[static_cast<std::size_t>(Histogram::binOf(
        static_cast<std::int64_t>(std::llround(value * 1e12))))];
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
    ++counts.violations;
    auto& listed = findings_.violations[mode];
    if (listed.size() >= MaxListed) continue;
    listed.push_back({parameter, l, start, value, 0, broken});
    analyser_.placeLine(start, &listed.back().controlLine);
  }
}

}  // namespace i2cdec::timing
