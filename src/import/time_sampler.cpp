/*
 * Turns time-stamped levels into runs of samples for a WordWriter. chooseSampling() settles the
 * rate and the rounding; the first stamp then fixes the origin that later times are counted from.
 * The current levels are held back until a change or the end shows how long they lasted, so a
 * capture must be closed with one of the two finish methods, or its last run is not written.
 */
#include "import/time_sampler.h"

#include "import/channels.h"
#include "import/import_error.h"

namespace i2cdec::import {
namespace {

// a * b / c rounded up, or to the nearest with `nearest`, without overflow
// for a < 2^64, b * c < 2^64.
std::uint64_t mulDiv(std::uint64_t a, std::uint64_t b, std::uint64_t c,
                     bool nearest) {
#if defined(__SIZEOF_INT128__)
  __extension__ typedef unsigned __int128 Wide;
  const Wide product = static_cast<Wide>(a) * b;
  // For a product of 9 and c of 4, rounding up gives (9 + 3) / 4 = 3, and to the nearest (9 + 2) /
  // 4 = 2.
  const Wide quotient = (product + (nearest ? c / 2 : c - 1)) / c;
  if (quotient > ~std::uint64_t{0})
    throw ImportError("more samples than a 64-bit count can hold");
  return static_cast<std::uint64_t>(quotient);
#else
  // a * b / c = (a / c) * b + (a % c) * b / c, exact while (a % c) * b fits.
  const std::uint64_t high = a / c, low = a % c;
  if (b != 0 && high > ~std::uint64_t{0} / b)
    throw ImportError("more samples than a 64-bit count can hold");
  const long double rest = static_cast<long double>(low) *
                           static_cast<long double>(b) /
                           static_cast<long double>(c);
  std::uint64_t restRounded =
      static_cast<std::uint64_t>(nearest ? rest + 0.5L : rest);
  if (!nearest && static_cast<long double>(restRounded) < rest) ++restRounded;
  return high * b + restRounded;
#endif
}

}  // namespace

SamplingRule chooseSampling(std::uint64_t requested, std::uint64_t named) {
  if (requested != 0 && named != 0 && named != requested)
    return {requested, "sampled at " + formatSampleRate(requested) +
                           " (--samplerate; the file names " +
                           formatSampleRate(named) + ")"};
  if (requested != 0)
    return {requested,
            "sampled at " + formatSampleRate(requested) + " (--samplerate)"};
  if (named != 0)
    return {
        named,
        "sampled at " + formatSampleRate(named) + " (the rate the file names)",
        true};
  return {0,
          "no sample rate known: one sample per time stamp, one held sample "
          "between"};
}

TimeSampler::TimeSampler(WordWriter& writer, std::uint64_t unitNumerator,
                         std::uint64_t unitDenominator, std::uint64_t rate,
                         bool nearest)
    : writer_(writer),
      unitNumerator_(unitNumerator),
      unitDenominator_(unitDenominator),
      rate_(rate),
      nearest_(nearest) {
  const std::uint64_t perSecond = unitNumerator_ * rate_;
  // Units of 1 ns at 2 GHz give 2 samples per unit, at 500 MHz 2 units per sample. At 12 MHz
  // neither divides, both fields stay 0 and mulDiv() does the work.
  if (perSecond != 0 && perSecond % unitDenominator_ == 0) {
    samplesPerUnit_ = perSecond / unitDenominator_;
  } else if (perSecond != 0 && unitDenominator_ % perSecond == 0) {
    unitsPerSample_ = unitDenominator_ / perSecond;
  }
}

std::uint64_t TimeSampler::sampleAtDividing(std::uint64_t elapsed) const {
  if (unitsPerSample_ != 0) {
    // With 4 units per sample, 5 elapsed units belong to sample 1 by the nearest rule, else to
    // sample 2.
    const std::uint64_t rest = elapsed % unitsPerSample_;
    return elapsed / unitsPerSample_ +
           (nearest_ ? rest * 2 >= unitsPerSample_ : rest != 0);
  }
  return mulDiv(elapsed, unitNumerator_ * rate_, unitDenominator_, nearest_);
}

void TimeSampler::start(std::int64_t time, Word levels, bool changed) {
  started_ = true;
  origin_ = time;
  levels_ = levels;
  firstSample_ = 0;
  lastTime_ = time;
  lastChanged_ = changed;
}

void TimeSampler::finish() {
  if (!started_) return;
  std::uint64_t count = 1;
  if (rate_ != 0 && !lastChanged_) {
    // A last stamp without changes marks the end of the recording: the
    // samples before it.
    const std::uint64_t end = sampleAt(lastTime_);
    // The end sample is not counted: levels held from sample 3 to an end at sample 10 give 7
    // samples.
    if (end > firstSample_) count = end - firstSample_;
  }
  writer_.run(levels_, count);
}

void TimeSampler::finishWithSampleAt(std::int64_t time) {
  if (!started_) return;
  std::uint64_t count = 1;
  if (rate_ != 0) {
    const std::uint64_t last = sampleAt(time);
    // Here the last sample counts too, so 3 to 10 gives 8.
    if (last >= firstSample_) count = last - firstSample_ + 1;
  }
  writer_.run(levels_, count);
}

}  // namespace i2cdec::import
