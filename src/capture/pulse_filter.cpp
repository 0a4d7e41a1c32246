/*
 * Applies the glitch filter to sampled runs, turning a minimum pulse time into ticks of the sample
 * period. timeBase() has to come before the first run(), since it sets the filter's minimum and
 * its probes. Each run() then gives the filter a change at the run's first sample, and the changes
 * it keeps come back through change() as runs for the next consumer. finish() settles the open
 * bursts and throws if the filter took away clock pulses, with a shorter time to try where one is
 * found.
 */
#include "capture/pulse_filter.h"

#include <cstdio>
#include <string>

#include "capture/capture_error.h"

namespace i2cdec::capture {

std::uint64_t ticksIn(std::uint64_t picos, std::uint64_t numerator,
                      std::uint64_t denominator) {
  // picos * 1e-12 s / (numerator / denominator s), rounded up.
  const long double ticks = static_cast<long double>(picos) *
                            static_cast<long double>(denominator) /
                            (static_cast<long double>(numerator) * 1e12L);
  // Converting a floating value too large for the integer type is undefined, so huge results
  // saturate first.
  if (ticks >= 1.8e19L) return ~std::uint64_t{0};
  auto whole = static_cast<std::uint64_t>(ticks);
  if (static_cast<long double>(whole) < ticks) ++whole;
  return whole;
}

void PulseFilterConsumer::timeBase(const TimeBase& base) {
  out_.timeBase(base);
  // Without a rate timed_ stays false, and the first run() throws.
  if (!base.known()) return;
  timed_ = true;
  base_ = base;
  filter_.setMinimum(ticksIn(minPulsePicos_, base.numerator, base.denominator));
  filter_.probe(
      probeMinimums(minPulsePicos_, base.numerator, base.denominator));
}

void PulseFilterConsumer::run(Word levels, std::uint64_t count) {
  if (!timed_)
    throw CaptureError(
        "--min-pulse needs the sample rate, and this capture names none: "
        "give it with --samplerate HZ");
  // The first run sets the starting levels and is no change. Later runs go in even when their
  // levels are equal, because the passing time can end a burst.
  if (position_ == 0) {
    filter_.start(levels);
    levels_ = levels;
  } else {
    filter_.change(position_, levels);
  }
  position_ += count;
}

namespace {

std::string timeText(std::uint64_t picos) {
  char out[32];
  if (picos >= 1'000'000)
    std::snprintf(out, sizeof out, "%.6g us", static_cast<double>(picos) / 1e6);
  else
    std::snprintf(out, sizeof out, "%.6g ns", static_cast<double>(picos) / 1e3);
  return out;
}

std::uint64_t picosOfTicks(std::uint64_t ticks, std::uint64_t numerator,
                           std::uint64_t denominator) {
  return static_cast<std::uint64_t>(
      static_cast<long double>(ticks) * static_cast<long double>(numerator) *
      1e12L / static_cast<long double>(denominator));
}

// The longest minimum, to three figures, whose filter takes no level of
// half the clock's high or more: every level it removes is shorter than its
// own ticks, so those may be at most half the high, rounded up.
std::uint64_t acceptedPicos(std::uint64_t clockHighTicks,
                            std::uint64_t numerator,
                            std::uint64_t denominator) {
  // For a high of 5 ticks this is 3: a level removed for being shorter than 3 ticks lasts at most
  // 2, and twice 2 is still below 5.
  const std::uint64_t mostTicks = (clockHighTicks + 1) / 2;
  std::uint64_t picos = picosOfTicks(mostTicks, numerator, denominator);
  // Rounds down to three figures: one tick of 1/24000000 s is 41666 ps, step becomes 100, and
  // 41600 is left, which ticksIn() still makes 1 tick.
  std::uint64_t step = 1;
  while (picos / step >= 1000) step *= 10;
  picos = picos / step * step;
  while (picos > step && ticksIn(picos, numerator, denominator) > mostTicks)
    picos -= step;
  return picos;
}

}  // namespace

std::vector<std::pair<std::uint64_t, std::uint64_t>> probeMinimums(
    std::uint64_t minPulsePicos, std::uint64_t numerator,
    std::uint64_t denominator) {
  static constexpr std::uint64_t Steps[] = {70, 50, 30, 20, 15, 10};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  // The largest power of ten not above the minimum. For 50000 ps at 1/100000000 s it is 10000:
  // 70000 and 50000 are skipped as not shorter, 30000 gives 3 ticks, 20000 gives 2, 15000 also
  // rounds to 2 and is dropped, and 10000 gives 1 and ends the list.
  std::uint64_t decade = 1;
  while (decade * 10 <= minPulsePicos) decade *= 10;
  for (int d = 0; d < 3 && decade != 0; ++d, decade /= 10) {
    for (const std::uint64_t step : Steps) {
      const std::uint64_t picos = step * decade / 10;
      if (picos == 0 || picos >= minPulsePicos) continue;
      const std::uint64_t ticks = ticksIn(picos, numerator, denominator);
      // One with the ticks of a longer one would say the same.
      if (!out.empty() && out.back().second == ticks) continue;
      out.push_back({picos, ticks});
      if (ticks <= 1) return out;  // it takes nothing away
    }
  }
  return out;
}

void refuseClockRemoval(const ClockRemovedTicks& removed,
                        std::uint64_t numerator, std::uint64_t denominator) {
  const std::uint64_t median = removed.clockHighTicks;
  // A minimum that a probe ran with and passed comes first; the computed one is used only when no
  // probe passed. A high below 2 ticks leaves no shorter level to allow, so no time is named.
  const std::uint64_t accepted =
      removed.acceptedPicos != 0 ? removed.acceptedPicos
      : median < 2               ? 0
                   : acceptedPicos(median, numerator, denominator);
  const std::string advice = accepted == 0
                                 ? std::string(": give a shorter time")
                                 : ": give at most " + timeText(accepted);
  // Tested first because the input may then have no measured high for the other message to quote.
  if (removed.noEdgeLeft)
    throw CaptureError("--min-pulse would remove every edge of SCL" + advice);
  throw CaptureError(
      "--min-pulse would remove SCL levels of up to " +
      timeText(picosOfTicks(removed.removedTicks, numerator, denominator)) +
      ", at least half the clock's high of " +
      timeText(picosOfTicks(median, numerator, denominator)) +
      ": those are clock pulses, not ringing" + advice);
}

void PulseFilterConsumer::finish() {
  if (position_ != 0) {
    // The order matters: this sends the last waiting changes through change(), which moves
    // runStart_ and levels_ for the closing run, and clockRemoved() needs the final counts. A
    // refusal comes after earlier runs have gone to out_, which then gets no finish().
    filter_.finish();
    if (const auto removed = filter_.clockRemoved())
      refuseClockRemoval(*removed, base_.numerator, base_.denominator);
    out_.run(levels_, position_ - runStart_);
  }
  out_.finish();
}

}  // namespace i2cdec::capture
