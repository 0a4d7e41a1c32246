#pragma once

// Samples time-stamped level changes (VCD, CSV) at a fixed period, or, when
// no rate is known, one sample per time stamp with one held sample between
// any two (a sampling far faster than the bus).

#include <cstdint>
#include <string>

#include "import/word_writer.h"

namespace i2cdec::import {

// Which rate time stamps are sampled at: `requested` (--samplerate), else
// `named` (the rate the file names), else 0 for one sample per time stamp;
// with the note that tells the user which rule applied.
// The file's own rate maps each time to the nearest sample, since its
// writer rounded sample times to its time unit (12 MHz in 100 ps units puts
// sample 2 at #1667); a requested rate takes the next sample instant, as a
// sampling analyser would see free-running simulator times.
struct SamplingRule {
  std::uint64_t rate;
  std::string note;
  bool nearest = false;
};
SamplingRule chooseSampling(std::uint64_t requested, std::uint64_t named);

class TimeSampler {
 public:
  // `unitNumerator / unitDenominator` seconds is one time unit of the file;
  // `rate` in Hz, 0 for one sample per time stamp.
  // With `nearest`, a time belongs to the nearest sample instant, else to
  // the first at or after it.
  TimeSampler(WordWriter& writer, std::uint64_t unitNumerator,
              std::uint64_t unitDenominator, std::uint64_t rate,
              bool nearest = false);

  // The levels from time `time` on; times never decrease.  With
  // `changed` false the stamp carried no value change (it may end the file).
  void at(std::int64_t time, Word levels, bool changed) {
    if (!started_) return start(time, levels, changed);
    lastTime_ = time;
    lastChanged_ = changed;
    if (rate_ == 0) {
      // One sample for the stamp before, and one held sample after it.
      writer_.run(levels_, 2);
      levels_ = levels;
      return;
    }
    if (levels == levels_) return;
    const std::uint64_t sample = sampleAt(time);
    if (sample > firstSample_) {
      writer_.run(levels_, sample - firstSample_);
      firstSample_ = sample;
    }
    // Else both changes fall between two samples: the earlier levels are
    // never sampled, as with any sampling analyser.
    levels_ = levels;
  }

  // Ends the capture: the last stamp's levels get their sample(s).
  void finish();
  // Ends a capture whose last sample was taken at `time` (a CSV's last
  // row, which need not be a change): with a rate, every sample up to and
  // including that one.
  void finishWithSampleAt(std::int64_t time);

  bool empty() const { return !started_; }

 private:
  // The first stamp.
  void start(std::int64_t time, Word levels, bool changed);
  // The index of the sample `time` belongs to.
  std::uint64_t sampleAt(std::int64_t time) const {
    const std::uint64_t elapsed =
        static_cast<std::uint64_t>(time) - static_cast<std::uint64_t>(origin_);
    // elapsed units * (num / den) s * rate Hz, rounded to a whole sample.
    if (samplesPerUnit_ != 0 && elapsed <= ~std::uint64_t{0} / samplesPerUnit_)
      return elapsed * samplesPerUnit_;
    return sampleAtDividing(elapsed);
  }
  std::uint64_t sampleAtDividing(std::uint64_t elapsed) const;

  WordWriter& writer_;
  // sampleAt without wide division where the units and the period divide:
  // `samplesPerUnit_` samples per unit, or a sample every `unitsPerSample_`.
  std::uint64_t samplesPerUnit_ = 0;
  std::uint64_t unitsPerSample_ = 0;
  std::uint64_t unitNumerator_;
  std::uint64_t unitDenominator_;
  std::uint64_t rate_;
  bool nearest_;
  bool started_ = false;
  std::int64_t origin_ = 0;
  Word levels_ = 0;
  std::uint64_t firstSample_ = 0;  // where levels_ began (rate mode)
  std::int64_t lastTime_ = 0;
  bool lastChanged_ = false;
};

}  // namespace i2cdec::import
