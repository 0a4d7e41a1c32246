#include "capture/pulse_filter.h"

#include "capture/capture_error.h"

namespace i2cdec::capture {

std::uint64_t ticksIn(std::uint64_t picos, std::uint64_t numerator,
                      std::uint64_t denominator) {
  // picos * 1e-12 s / (numerator / denominator s), rounded up.
  const long double ticks = static_cast<long double>(picos) *
                            static_cast<long double>(denominator) /
                            (static_cast<long double>(numerator) * 1e12L);
  if (ticks >= 1.8e19L) return ~std::uint64_t{0};
  auto whole = static_cast<std::uint64_t>(ticks);
  if (static_cast<long double>(whole) < ticks) ++whole;
  return whole;
}

void PulseFilterConsumer::timeBase(const TimeBase& base) {
  out_.timeBase(base);
  if (!base.known()) return;
  timed_ = true;
  filter_.setMinimum(ticksIn(minPulsePicos_, base.numerator, base.denominator));
}

void PulseFilterConsumer::run(Word levels, std::uint64_t count) {
  if (!timed_)
    throw CaptureError(
        "--min-pulse needs the sample rate, and this capture names none");
  if (position_ == 0) {
    filter_.start(levels);
    levels_ = levels;
  } else {
    filter_.change(position_, levels);
  }
  position_ += count;
}

void PulseFilterConsumer::finish() {
  if (position_ != 0) {
    filter_.finish();
    out_.run(levels_, position_ - runStart_);
  }
  out_.finish();
}

}  // namespace i2cdec::capture
