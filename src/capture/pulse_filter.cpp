/*
 * Turns runs of samples into level changes for the filter, and the changes it keeps back into runs
 * for the next consumer. A known time base must come before the first run, because it sets the
 * filter's minimum in ticks. Each run enters at its start position, and each change kept sends on
 * the run before it. finish flushes the filter, checks for lost clock pulses, then sends the last
 * run.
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
  // Just below 2^64, about 1.845e19, beyond which the cast would be undefined.
  if (ticks >= 1.8e19L) return ~std::uint64_t{0};
  auto whole = static_cast<std::uint64_t>(ticks);
  // 50 ns in ticks of 1/24000000 s is 1.2, so 2.
  if (static_cast<long double>(whole) < ticks) ++whole;
  return whole;
}

std::uint64_t PulseFilterConsumer::picosOf(std::uint64_t ticks) const {
  return static_cast<std::uint64_t>(
      static_cast<long double>(ticks) *
      static_cast<long double>(base_.numerator) * 1e12L /
      static_cast<long double>(base_.denominator));
}

void PulseFilterConsumer::timeBase(const TimeBase& base) {
  out_.timeBase(base);
  if (!base.known()) return;
  timed_ = true;
  base_ = base;
  filter_.setMinimum(ticksIn(minPulsePicos_, base.numerator, base.denominator));
}

void PulseFilterConsumer::run(Word levels, std::uint64_t count) {
  if (!timed_)
    throw CaptureError(
        "--min-pulse needs the sample rate, and this capture names none: "
        "give it with --samplerate HZ");
  if (position_ == 0) {
    filter_.start(levels);
    levels_ = levels;
  } else {
    filter_.change(position_, levels);
  }
  position_ += count;
}

void refuseClockRemoval(std::uint64_t removedPicos,
                        std::uint64_t medianHighPicos) {
  const auto text = [](std::uint64_t picos) {
    char out[32];
    if (picos >= 1'000'000)
      std::snprintf(out, sizeof out, "%.4g us",
                    static_cast<double>(picos) / 1e6);
    else
      std::snprintf(out, sizeof out, "%.4g ns",
                    static_cast<double>(picos) / 1e3);
    return std::string(out);
  };
  throw CaptureError(
      "--min-pulse would remove SCL pulses of up to " + text(removedPicos) +
      ", at least half the clock's median high of " + text(medianHighPicos) +
      ": those are clock edges, not ringing; give a time under " +
      text(medianHighPicos / 2));
}

void PulseFilterConsumer::finish() {
  if (position_ != 0) {
    filter_.finish();
    // Asked only after the filter's finish, which closes the bursts still open and so completes
    // the pulses and highs compared.
    if (const auto removed = filter_.clockRemoved())
      refuseClockRemoval(picosOf(removed->removedTicks),
                         picosOf(removed->medianHighTicks));
    // No later change will send this run: with 100 samples and the last change kept at 60, it is
    // 40 long.
    out_.run(levels_, position_ - runStart_);
  }
  out_.finish();
}

}  // namespace i2cdec::capture
