#pragma once

// Samples time-stamped level changes (VCD, CSV, Saleae binary) at a fixed
// period, or, when no rate is known, one sample per time stamp with one held
// sample between any two (a sampling far faster than the bus).  The glitch
// filter, where asked for, acts here on the time stamps, before sampling.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/pulse_filter.h"
#include "capture/run_consumer.h"
#include "capture/word_writer.h"

namespace i2cdec::capture {

// How time-based readers turn time stamps into samples.
struct Sampling {
  std::uint64_t rate = 0;  // Hz from --samplerate, 0 for the file's own rule
  // Picoseconds per unit of a CSV time column whose header names no unit
  // (--time-unit), 0 when not given.
  std::uint64_t timeUnitPicos = 0;
  // Where no rate applies: one sample per time unit of the file, so that
  // the samples keep the stamps' times (the timing analyser), instead of
  // one per stamp.
  bool unitSamples = false;
  // --min-pulse: the shortest level kept, in picoseconds; 0 keeps all.
  std::uint64_t minPulsePicos = 0;
  // Where the glitch filter adds the changes of SCL and SDA it removed.
  std::array<std::uint64_t, 2>* removed = nullptr;
};

// Which rate time stamps are sampled at: `requested` (--samplerate), else
// `named` (the rate the file names), else none: one sample per time stamp,
// or per time unit with `unitSamples`; with the note that tells the user
// which rule applied.
// The file's own rate maps each time to the nearest sample, since its
// writer rounded sample times to its time unit (12 MHz in 100 ps units puts
// sample 2 at #1667); a requested rate takes the next sample instant, as a
// sampling analyser would see free-running simulator times.
struct SamplingRule {
  std::uint64_t rate;
  std::string note;
  bool nearest = false;
  bool unitSamples = false;
};
SamplingRule chooseSampling(const Sampling& sampling, std::uint64_t named);

// The rate of a file that counts its samples itself (a session's, a CSV's
// rows with no time): the rate it names, else --samplerate, else 0 (none).
constexpr std::uint64_t countedRate(const Sampling& sampling,
                                    std::uint64_t named) {
  return named != 0 ? named : sampling.rate;
}
// What to say of that rate: where --samplerate gave it, `given` and the
// rate; where it was given but the file names its own, `ignored`; else
// `otherwise`.
std::string countedRateNote(const Sampling& sampling, std::uint64_t named,
                            std::string_view given, std::string_view ignored,
                            std::string_view otherwise = {});

class TimeSampler {
 public:
  // `unitNumerator / unitDenominator` seconds is one time unit of the file.
  TimeSampler(RunConsumer& consumer, std::uint64_t unitNumerator,
              std::uint64_t unitDenominator, const SamplingRule& rule,
              std::uint64_t minPulsePicos = 0,
              std::array<std::uint64_t, 2>* removed = nullptr);

  // Times that the reader rounded to the unit (a CSV's decimal seconds,
  // Saleae's doubles, to the picosecond): at a requested rate, a time at
  // most one unit past a sample instant is on it, not a sample later;
  // where a unit is a sample or more, the unit is the instant.
  void roundedTimes() { slack_ = samplesPerUnit_ == 0 ? 1 : 0; }

  // The levels from time `time` on; times never decrease.  With
  // `changed` false the stamp carried no value change (it may end the file).
  void at(std::int64_t time, Word levels, bool changed) {
    if (!started_) return start(time, levels, changed);
    if (filter_) return filtered(time, levels, changed);
    take(time, levels, changed);
  }

  // Ends the capture: the last stamp's levels get their sample(s).
  void finish();
  // Ends a capture whose last sample was taken at `time` (a CSV's last
  // row, which need not be a change): with a rate, every sample up to and
  // including that one.
  void finishWithSampleAt(std::int64_t time);

  bool empty() const { return !started_; }

  // The glitch filter's output: a change kept, `tick` units after the
  // first stamp.
  void change(std::uint64_t tick, Word levels) {
    take(origin_ + static_cast<std::int64_t>(tick), levels, true);
  }

 private:
  void take(std::int64_t time, Word levels, bool changed) {
    lastTime_ = time;
    lastChanged_ = changed;
    if (perStamp_) {
      // One sample for the stamp before, and one held sample after it.
      emit(levels_, 2);
      levels_ = levels;
      return;
    }
    if (levels == levels_) return;
    const std::uint64_t sample = sampleAt(time);
    if (sample > firstSample_) {
      emit(levels_, sample - firstSample_);
      firstSample_ = sample;
    } else if (nearest_) {
      // At the file's own rate every change has a sample of its own; two
      // in one say that the times are not in the unit the file names.
      tooClose();
    }
    // Else both changes fall between two samples: the earlier levels are
    // never sampled, as with any sampling analyser.
    levels_ = levels;
  }
  [[noreturn]] void tooClose() const;
  void emit(Word levels, std::uint64_t count) {
    if (writer_ != nullptr) {
      if (writer_->everySample() && (emitted_ += count) > MaxEverySample)
        tooManySamples();
      return writer_->run(levels, count);
    }
    consumer_.run(levels, count);
  }
  // Every sample of time stamps is bounded: a time far away (a hostile
  // header, a wrong unit) would otherwise write without end.  The compact
  // output is bounded by the changes.
  static constexpr std::uint64_t MaxEverySample = std::uint64_t{1} << 34;
  [[noreturn]] void tooManySamples() const;
  std::uint64_t emitted_ = 0;
  // The first stamp.
  void start(std::int64_t time, Word levels, bool changed);
  void filtered(std::int64_t time, Word levels, bool changed);
  // Hands on what the filter still holds, before the end.
  void drainFilter();
  // The index of the sample `time` belongs to.
  std::uint64_t sampleAt(std::int64_t time) const {
    std::uint64_t elapsed =
        static_cast<std::uint64_t>(time) - static_cast<std::uint64_t>(origin_);
    // A time that was rounded to the unit may lie up to one unit past the
    // instant it was written for: it is on that instant.
    if (!nearest_) elapsed = elapsed > slack_ ? elapsed - slack_ : 0;
    // elapsed units * (num / den) s * rate Hz, rounded to a whole sample.
    if (samplesPerUnit_ != 0 && elapsed <= ~std::uint64_t{0} / samplesPerUnit_)
      return elapsed * samplesPerUnit_;
    return sampleAtDividing(elapsed);
  }
  std::uint64_t sampleAtDividing(std::uint64_t elapsed) const;

  RunConsumer& consumer_;
  WordWriter* writer_;  // the consumer when it is the word writer
  // sampleAt without wide division where the units and the period divide:
  // `samplesPerUnit_` samples per unit, or a sample every `unitsPerSample_`.
  std::uint64_t samplesPerUnit_ = 0;
  std::uint64_t unitsPerSample_ = 0;
  std::uint64_t slack_ = 0;  // units a rounded time may lie past its instant
  std::uint64_t unitNumerator_;
  std::uint64_t unitDenominator_;
  std::uint64_t rate_;
  bool nearest_;
  bool perStamp_;  // one sample per stamp: no rate, no unit samples
  TimeBase base_;
  std::optional<PulseFilter<TimeSampler>> filter_;
  std::array<std::uint64_t, 2>* removed_;  // the filter's count goes here
  std::int64_t inputEnd_ = 0;  // the last stamp given, when filtering
  bool started_ = false;
  std::int64_t origin_ = 0;
  Word levels_ = 0;
  std::uint64_t firstSample_ = 0;  // where levels_ began (rate mode)
  std::int64_t lastTime_ = 0;
  bool lastChanged_ = false;
};

}  // namespace i2cdec::capture
