/*
 * Turns time-stamped bus levels into runs of samples. chooseSampling() settles the rate and the
 * rounding, and the TimeSampler constructor works out from them how the file's units become
 * samples. The first stamp is sample 0; its levels are held until a later stamp ends them, and
 * only then go out as a run, straight to the word writer where the consumer has one. With a glitch
 * filter, changes go through it first and come back through change(). One of the two finishing
 * calls has to come last, since the levels still held go out there.
 */
#include "capture/time_sampler.h"

#include "capture/capture_error.h"
#include "capture/channels.h"
#include "capture/word_writer.h"

namespace i2cdec::capture {
namespace {

// a * b / c rounded up, or to the nearest with `nearest`, without overflow
// for a < 2^64, b * c < 2^64.
std::uint64_t mulDiv(std::uint64_t a, std::uint64_t b, std::uint64_t c,
                     bool nearest) {
#if defined(__SIZEOF_INT128__)
  __extension__ typedef unsigned __int128 Wide;
  const Wide product = static_cast<Wide>(a) * b;
  // Adding c / 2 or c - 1 before the division, which cuts, rounds to the nearest or up. Stamp 1667
  // in 100 ps units at 12 MHz gives 1667 * 12'000'000 / 10'000'000'000 = 2.0004: sample 2 to the
  // nearest, but 3 when rounded up.
  const Wide quotient = (product + (nearest ? c / 2 : c - 1)) / c;
  if (quotient > ~std::uint64_t{0})
    throw CaptureError("more samples than a 64-bit count can hold");
  return static_cast<std::uint64_t>(quotient);
#else
  // a * b / c = (a / c) * b + (a % c) * b / c, exact while (a % c) * b fits.
  const std::uint64_t high = a / c, low = a % c;
  if (b != 0 && high > ~std::uint64_t{0} / b)
    throw CaptureError("more samples than a 64-bit count can hold");
  const long double rest = static_cast<long double>(low) *
                           static_cast<long double>(b) /
                           static_cast<long double>(c);
  std::uint64_t restRounded =
      static_cast<std::uint64_t>(nearest ? rest + 0.5L : rest);
  // The conversion to an integer cut the fraction off, so rounding up takes one more wherever
  // something was lost.
  if (!nearest && static_cast<long double>(restRounded) < rest) ++restRounded;
  return high * b + restRounded;
#endif
}

}  // namespace

SamplingRule chooseSampling(const Sampling& sampling, std::uint64_t named) {
  const std::uint64_t requested = sampling.rate;
  // Only a rate that would be used is refused: with --samplerate given, the file's own rate
  // appears in the note at most.
  if (requested == 0 && named > MaxSampleRate)
    throw CaptureError("the file names a sample rate of " +
                       formatSampleRate(named) +
                       ", faster than any analyser: give --samplerate HZ");
  // Tested before the plain --samplerate case, so that the user learns of a file that names
  // another rate. Where both are equal, the shorter note below does.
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
  if (sampling.unitSamples)
    return {0, "no sample rate known: measured on the time stamps", false,
            true};
  return {0,
          "no sample rate known: one sample per time stamp, one held sample "
          "between"};
}

std::string countedRateNote(const Sampling& sampling, std::uint64_t named,
                            std::string_view given, std::string_view ignored,
                            std::string_view otherwise) {
  if (sampling.rate != 0 && named == 0)
    return std::string(given) + formatSampleRate(sampling.rate) +
           " (--samplerate)";
  return std::string(sampling.rate != 0 ? ignored : otherwise);
}

TimeSampler::TimeSampler(RunConsumer& consumer, std::uint64_t unitNumerator,
                         std::uint64_t unitDenominator,
                         const SamplingRule& rule, std::uint64_t minPulsePicos,
                         std::array<std::uint64_t, 2>* removed)
    : consumer_(consumer),
      writer_(consumer.wordWriter()),
      unitNumerator_(unitNumerator),
      unitDenominator_(unitDenominator),
      rate_(rule.rate),
      nearest_(rule.nearest),
      perStamp_(rule.rate == 0 && !rule.unitSamples),
      removed_(removed) {
  // One sample per unit makes the file's unit the sample period. The rate is 0 here, so perSecond
  // below is 0 too and leaves samplesPerUnit_ at 1.
  if (rule.unitSamples && rule.rate == 0) {
    samplesPerUnit_ = 1;
    base_ = {unitNumerator_, unitDenominator_, 0};
  } else if (rate_ != 0) {
    base_ = {1, rate_, 0};
  }
  // Samples per second times the unit's numerator, compared with its denominator. With 1 us units,
  // 24 MHz gives 24 samples per unit; with 1 ns units, 1 MHz gives a sample every 1000 units. 24
  // MHz in 1 ns units divides neither way, so both fields stay 0 and sampleAt() takes the wide
  // division.
  const std::uint64_t perSecond = unitNumerator_ * rate_;
  if (perSecond != 0 && perSecond % unitDenominator_ == 0) {
    samplesPerUnit_ = perSecond / unitDenominator_;
  } else if (perSecond != 0 && unitDenominator_ % perSecond == 0) {
    unitsPerSample_ = unitDenominator_ / perSecond;
  }
  if (minPulsePicos != 0) {
    // The filter counts in the file's units from the first stamp, so the shortest pulse is turned
    // into those units too.
    filter_.emplace(ticksIn(minPulsePicos, unitNumerator_, unitDenominator_),
                    *this);
    filter_->probe(
        probeMinimums(minPulsePicos, unitNumerator_, unitDenominator_));
  }
}

std::uint64_t TimeSampler::sampleAtDividing(std::uint64_t elapsed) const {
  if (unitsPerSample_ != 0) {
    // With 1000 units per sample, 2001 units are sample 3 when rounded up and sample 2 to the
    // nearest, where a half, 2500, goes up to 3. Exactly 2000 units are sample 2 either way.
    const std::uint64_t rest = elapsed % unitsPerSample_;
    return elapsed / unitsPerSample_ +
           (nearest_ ? rest * 2 >= unitsPerSample_ : rest != 0);
  }
  return mulDiv(elapsed, unitNumerator_ * rate_, unitDenominator_, nearest_);
}

void TimeSampler::tooClose() const {
  const std::string what =
      "two changes fall in one sample of the rate the "
      "file names (" +
      formatSampleRate(rate_) + ")";
  // A period that is no whole number of the file's unit: a writer that
  // adds the period cut to the unit for each row (sigrok-cli's CSV with
  // time=true at such a rate) drifts off the samples, whatever the unit.
  if (samplesPerUnit_ == 0 && unitsPerSample_ == 0)
    throw CaptureError(
        what +
        ", whose period is no whole number of the file's time unit: the "
        "times were written as that period cut to the unit, row by row, and "
        "drift off the samples (sigrok-cli's CSV time=true); export without "
        "the time column, or import the session (.sr)");
  throw CaptureError(what +
                     ": the times are not in the unit the file names; give "
                     "the right --time-unit, or --samplerate HZ");
}

void TimeSampler::tooManySamples() const {
  throw CaptureError(
      "the times span more than " + std::to_string(MaxEverySample) +
      " samples (64 GiB of words)" +
      (rate_ != 0 ? " at " + formatSampleRate(rate_) : std::string()) +
      ": leave out --every-sample, or give a lower --samplerate");
}

// Sends no run yet: how long the first levels last is known only at the next change or at the end.
// The time base goes to the consumer here, ahead of the first run.
void TimeSampler::start(std::int64_t time, Word levels, bool changed) {
  started_ = true;
  if (base_.known()) {
    // Where the first stamp lies, to the picosecond, for what is shown.
    base_.originPicos =
        static_cast<std::int64_t>(static_cast<long double>(time) * 1e12L *
                                  static_cast<long double>(unitNumerator_) /
                                  static_cast<long double>(unitDenominator_));
    consumer_.timeBase(base_);
  }
  if (filter_) filter_->start(levels);
  inputEnd_ = time;
  origin_ = time;
  levels_ = levels;
  firstSample_ = 0;
  lastTime_ = time;
  lastChanged_ = changed;
}

void TimeSampler::filtered(std::int64_t time, Word levels, bool changed) {
  // Noted for unchanged stamps too, which the filter never sees: drainFilter() needs the last of
  // them to find the end of the recording.
  inputEnd_ = time;
  if (!changed) return;
  // The subtraction is unsigned because the distance from a negative first stamp to a late one may
  // not fit a signed 64-bit number.
  filter_->change(
      static_cast<std::uint64_t>(time) - static_cast<std::uint64_t>(origin_),
      levels);
}

void TimeSampler::drainFilter() {
  if (!filter_) return;
  // Has to come before the rest: changes the filter lets go of here still pass through take() and
  // move lastTime_, which is compared with the last stamp below.
  filter_->finish();
  if (removed_ != nullptr)
    for (std::size_t l = 0; l < 2; ++l) (*removed_)[l] += filter_->removed()[l];
  // The filter's ticks are the file's units.
  if (const auto removed = filter_->clockRemoved())
    refuseClockRemoval(*removed, unitNumerator_, unitDenominator_);
  // The last stamp, when the filter took its change away or it had none,
  // only marks the end of the recording.
  if (inputEnd_ > lastTime_) {
    lastTime_ = inputEnd_;
    lastChanged_ = false;
  }
}

void TimeSampler::finish() {
  // Without a stamp there are no levels to write, so an empty capture gives no run.
  if (!started_) return;
  drainFilter();
  // The last levels get at least one sample. With one sample per stamp and no filter, take() has
  // sent two for each earlier stamp, so three stamps make 2 + 2 + 1 = 5 samples.
  std::uint64_t count = 1;
  if (!perStamp_ && !lastChanged_) {
    // A last stamp without changes marks the end of the recording: the
    // samples before it.
    const std::uint64_t end = sampleAt(lastTime_);
    // Levels that began at sample 10, with the end at sample 15, get 5 samples, 10 to 14. An end
    // within the sample where they began leaves the count at 1.
    if (end > firstSample_) count = end - firstSample_;
  }
  emit(levels_, count);
}

void TimeSampler::finishWithSampleAt(std::int64_t time) {
  if (!started_) return;
  drainFilter();
  std::uint64_t count = 1;
  if (!perStamp_) {
    const std::uint64_t last = sampleAt(time);
    // The sample at `time` was itself taken, so it counts: levels from sample 10 with the last row
    // at 15 get 6 samples, one more than finish() would give.
    if (last >= firstSample_) count = last - firstSample_ + 1;
  }
  emit(levels_, count);
}

}  // namespace i2cdec::capture
