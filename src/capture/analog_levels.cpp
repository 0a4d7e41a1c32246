// The first pass over an analog capture: each line's values tallied for
// its settled high (VDD), its noise and its ADC's step.
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "capture/analog.h"
#include "capture/capture_error.h"

namespace i2cdec::capture {

ValueTally::ValueTally() : counts_(Bins, 0), first_(Bins, 0) {}

// Relies on inOrder's ascending order: the first value is the least, the last one seen the
// greatest.
ValueTally::Extremes ValueTally::extremes() const {
  Extremes e;
  bool found = false;
  inOrder([&](double value, std::uint64_t) {
    if (!found) e.least = value;
    e.greatest = value;
    found = true;
  });
  return e;
}

// Visits each filled bin once, with the value stored for it and its count. The other methods need
// the ascending order: extremes and step compare neighbours, plateau's interval search and median
// sum counts along it.
template <typename F>
void ValueTally::inOrder(F&& each) const {
  // Negative values from the most negative, then the others upwards.
  const auto visit = [&](std::uint32_t bin) {
    if (counts_[bin] != 0) each(static_cast<double>(first_[bin]), counts_[bin]);
  };
  for (std::uint32_t bin = Bins; bin-- > SignBin;) visit(bin);
  for (std::uint32_t bin = 0; bin < SignBin; ++bin) visit(bin);
}

// Finds the settled high in stages: a coarse histogram picks the highest substantial peak, a
// shrinking interval places its mode, and the values just above that give the noise.
ValueTally::Plateau ValueTally::plateau(const Extremes& extremes) const {
  Plateau plateau;
  plateau.level = extremes.greatest;
  constexpr int Coarse = 256, Smooth = 2, Around = 4;
  const double width = (extremes.greatest - extremes.least) / Coarse;
  // A flat line has zero width, which the division below can't take. It and an empty tally return
  // the greatest value as the level.
  if (count_ == 0 || !(width > 0)) return plateau;
  std::array<std::uint64_t, Coarse> coarse{};
  inOrder([&](double value, std::uint64_t n) {
    // The greatest value divides out to 256, one past the end, hence the clamp: over 0 to 3.2 V
    // the width is 12.5 mV and 3.2 V goes to bin 255.
    coarse[static_cast<std::size_t>(std::min(
        Coarse - 1, static_cast<int>((value - extremes.least) / width)))] += n;
  });
  std::array<std::uint64_t, Coarse> smooth{};
  for (int b = 0; b < Coarse; ++b)
    for (int k = std::max(0, b - Smooth); k <= std::min(Coarse - 1, b + Smooth);
         ++k)
      smooth[static_cast<std::size_t>(b)] +=
          coarse[static_cast<std::size_t>(k)];
  const auto count = [&](int b) { return smooth[static_cast<std::size_t>(b)]; };
  std::uint64_t tallest = 0;
  // Only the upper half is searched, or the line's low level could be the tallest.
  for (int b = Coarse / 2; b < Coarse; ++b)
    tallest = std::max(tallest, count(b));
  int peak = Coarse - 1;
  // From the top down, the first local maximum with at least a quarter of the tallest count wins:
  // with a tallest of 1000, a bin needs 250. A brief overshoot above the level is passed over when
  // it holds fewer.
  for (int b = Coarse - 1; b >= Coarse / 2; --b) {
    bool top = count(b) * 4 >= tallest;
    for (int k = std::max(0, b - Around);
         top && k <= std::min(Coarse - 1, b + Around); ++k)
      top = count(k) <= count(b);
    if (top) {
      peak = b;
      break;
    }
  }
  // About the peak, its mode as the middle of the shortest interval that
  // holds half the values, and of the shortest holding half of those, and
  // so on: neither noise nor the slow end of a rise (the values below the
  // level) moves it much.
  const double centre = extremes.least + (peak + 0.5) * width;
  std::vector<std::pair<double, std::uint64_t>> near;
  inOrder([&](double value, std::uint64_t n) {
    if (std::abs(value - centre) <= 8 * width) near.emplace_back(value, n);
  });
  std::size_t from = 0, to = near.size();  // the interval, by bin
  // Counts 1, 2, 6, 4, 1 at values 1 to 5 total 14, so half is 7. Values 1 to 3 hold 9, then 2 to
  // 3 hold 8 in a shorter interval; 3 to 4 is no shorter, so the earlier one stays. Two bins are
  // left, and the weighted median below gives 3.
  while (to - from > 3) {
    std::uint64_t total = 0;
    for (std::size_t k = from; k < to; ++k) total += near[k].second;
    const std::uint64_t half = (total + 1) / 2;
    std::size_t bestFrom = from, bestTo = to;
    std::uint64_t inside = 0;
    for (std::size_t a = from, b = from; a < to; ++a) {
      while (b < to && inside < half) inside += near[b++].second;
      if (inside < half) break;
      if (near[b - 1].first - near[a].first <
          near[bestTo - 1].first - near[bestFrom].first) {
        bestFrom = a;
        bestTo = b;
      }
      inside -= near[a].second;
    }
    // No interval was shorter than the whole, and another round would find the same: without this
    // the loop would never end.
    if (bestTo - bestFrom == to - from) break;
    from = bestFrom;
    to = bestTo;
  }
  std::uint64_t total = 0, seen = 0;
  for (std::size_t k = from; k < to; ++k) total += near[k].second;
  for (std::size_t k = from; k < to; ++k) {
    seen += near[k].second;
    if (2 * seen >= total) {
      plateau.level = near[k].first;
      break;
    }
  }
  // The lower median of the values in the range, both ends included: of 4 values it is the second,
  // rank (4 - 1) / 2 = 1 counted from 0. The rank needs the total first, hence two walks. An empty
  // range gives `origin`.
  const auto median = [&](double from, double to, double origin) {
    std::uint64_t inside = 0;
    inOrder([&](double value, std::uint64_t n) {
      if (value >= from && value <= to) inside += n;
    });
    std::uint64_t seen = 0;
    double found = origin;
    bool done = inside == 0;
    const std::uint64_t wanted = inside == 0 ? 0 : (inside - 1) / 2;
    inOrder([&](double value, std::uint64_t n) {
      if (done || value < from || value > to) return;
      if (seen + n > wanted) {
        found = value;
        done = true;
      }
      seen += n;
    });
    return found;
  };
  // Above the level lies the half of its noise no rise's tail reaches:
  // the median distance there is 0.674 of the rms of normal noise.
  const double mode = plateau.level;
  const double spread = (median(mode, mode + 25 * width, mode) - mode) * 1.4826;
  // Adding a step keeps the windows below open when most values sit on the mode itself and the
  // spread is 0.
  const double rough = spread + step();
  // Where noise dithers an ADC's coarse steps, the mode is one of them,
  // and the level the mean of the values about it; the noise is their rms
  // above it.
  const auto moments = [&](double from, double to, double origin) {
    // Sums are taken about `origin`, so the first result is an offset to add to it, and the second
    // is the rms about `origin`, not about the mean.
    double n = 0, sum = 0, squares = 0;
    inOrder([&](double value, std::uint64_t count) {
      if (value < from || value > to) return;
      const auto c = static_cast<double>(count);
      n += c;
      sum += c * (value - origin);
      squares += c * (value - origin) * (value - origin);
    });
    return std::pair{n == 0 ? 0 : sum / n, n == 0 ? 0 : std::sqrt(squares / n)};
  };
  // Applies to a spread of 1 to 8 steps. With 10 mV steps and a spread of 15 mV, rough is 25 mV
  // and the mean covers 50 mV each side of the mode.
  if (spread >= step() && 8 * step() >= spread)
    plateau.level =
        mode + moments(mode - 2 * rough, mode + 2 * rough, mode).first;
  plateau.noise =
      moments(plateau.level, plateau.level + 4 * rough, plateau.level).second;
  return plateau;
}

// The least gap between neighbouring distinct values: 0, 0.02 and 0.05 V give 0.02 V. It is 0 with
// fewer than two, and inside the walk a 0 means no gap found yet.
double ValueTally::step() const {
  double least = 0, last = 0;
  bool first = true;
  inOrder([&](double value, std::uint64_t) {
    if (!first && value > last && (least == 0 || value - last < least))
      least = value - last;
    last = value;
    first = false;
  });
  return least;
}

// Only analog lines get a tally, so levels() must be asked about those alone: it dereferences the
// tally unchecked.
LevelSurvey::LevelSurvey(std::array<bool, 2> analog,
                         std::array<std::string, 2> names)
    : analog_(analog), names_(std::move(names)) {
  for (int l = 0; l < 2; ++l)
    if (analog_[l]) tallies_[l].emplace();
}

void LevelSurvey::values(std::span<const float> scl,
                         std::span<const float> sda) {
  const std::array<std::span<const float>, 2> lines{scl, sda};
  for (int l = 0; l < 2; ++l) {
    if (!analog_[static_cast<std::size_t>(l)]) continue;
    ValueTally& tally = *tallies_[static_cast<std::size_t>(l)];
    const std::span<const float> in = lines[static_cast<std::size_t>(l)];
    // add() only says that a block is bad, so the scan finds the sample to name. The index takes
    // count() to include this block: at 3000 after a block of 1000, k = 5 is sample 2005.
    if (!tally.add(in)) {
      for (std::size_t k = 0; k < in.size(); ++k)
        if (!std::isfinite(in[k]))
          throw CaptureError(
              "sample " + std::to_string(tally.count() - in.size() + k) +
              " of '" + names_[static_cast<std::size_t>(l)] + "' is " +
              (std::isnan(in[k]) ? "not a number (NaN)" : "infinite") +
              ", not a voltage");
    }
  }
  samples_ += scl.size();
}

AnalogLevels LevelSurvey::levels(int l, const GivenThresholds& given) const {
  const ValueTally& tally = *tallies_[l];
  AnalogLevels levels;
  const ValueTally::Extremes extremes = tally.extremes();
  levels.min = extremes.least;
  levels.max = extremes.greatest;
  levels.resolution = tally.step();
  const ValueTally::Plateau plateau = tally.plateau(extremes);
  // Rounding to the ADC's steps spreads a crossing as much as noise of
  // 0.29 of a step would.
  levels.noise = std::sqrt(plateau.noise * plateau.noise +
                           levels.resolution * levels.resolution / 12);
  // A given high threshold replaces the measured level, VDD included: 2.31 V stands for 3.3 V,
  // with a low of 0.99 V. Noise and resolution stay as measured.
  if (given.high) {
    levels.vdd = *given.high / 0.7;
    levels.high = *given.high;
    levels.low = given.low ? *given.low : 0.3 * levels.vdd;
    levels.source =
        given.low ? "--threshold-low and --threshold-high" : "--threshold-high";
  } else {
    levels.vdd = plateau.level;
    if (levels.vdd <= 0)
      throw CaptureError(
          "'" + names_[l] + "' never rises above 0 V (its values are " +
          voltsText(levels.min) + " to " + voltsText(levels.max) +
          "): give its thresholds with --threshold-low and --threshold-high");
    levels.high = 0.7 * levels.vdd;
    levels.low = given.low ? *given.low : 0.3 * levels.vdd;
    if (given.low) levels.source = "measured, with --threshold-low";
  }
  if (levels.low >= levels.high)
    throw CaptureError("the low threshold of '" + names_[l] + "', " +
                       voltsText(levels.low) + ", is not under its high one, " +
                       voltsText(levels.high) +
                       ": give --threshold-low under --threshold-high");
  return levels;
}

// Gives both lines the higher of two close VDDs, changing `levels` in place. Returns a note where
// they are too far apart, otherwise an empty string.
std::string busSupply(std::array<std::optional<AnalogLevels>, 2>& levels,
                      const GivenThresholds& given) {
  if (!levels[0] || !levels[1] || given.high) return "";
  const int top = levels[1]->vdd > levels[0]->vdd ? 1 : 0;
  const double vdd = levels[static_cast<std::size_t>(top)]->vdd;
  const double other = levels[static_cast<std::size_t>(1 - top)]->vdd;
  const char* names[] = {"SCL", "SDA"};
  // Against 3.3 V the limit is 3.135 V: a line at 3.2 V is raised to 3.3 V, one at 3.1 V keeps its
  // own.
  if (other < 0.95 * vdd)
    return std::string("the highs of SCL (") + voltsText(levels[0]->vdd) +
           ") and SDA (" + voltsText(levels[1]->vdd) +
           ") differ by more than 5 %: each line is judged on its own VDD";
  AnalogLevels& lower = *levels[static_cast<std::size_t>(1 - top)];
  if (lower.vdd == vdd) return "";
  lower.vdd = vdd;
  lower.high = 0.7 * vdd;
  if (!given.low) lower.low = 0.3 * vdd;
  lower.source += std::string(", from ") + names[top] + "'s high";
  return "";
}

}  // namespace i2cdec::capture
