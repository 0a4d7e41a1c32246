/*
 * Turns two lines of sampled volts into runs of bus levels, and measures edges, lows and pulses on
 * the way. A block passes through values(): stepLine() deals with an analog line's settled samples
 * itself and gives the others to step(), then the levels gathered in bits_ become runs for the
 * consumer. State is kept between blocks under absolute sample numbers, so a block may end in
 * mid-edge. timeBase() has to come before the values, as it sets the widths pulses are judged by,
 * and finish() after them, to hand over what is still open.
 */
#include "capture/analog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "bus/levels.h"
#include "capture/capture_error.h"

namespace i2cdec::capture {

namespace {

// The place between samples i - 1 (value p) and i (value v) where the line
// crosses `threshold`.
double crossing(std::uint64_t i, float p, float v, float threshold) {
  // Linear interpolation: i = 10, p = 1.0, v = 2.0 and a threshold of 1.5 give 9 + 0.5 = 9.5. The
  // callers pass p and v from opposite sides of the threshold, so the divisor is not zero.
  return static_cast<double>(i - 1) +
         (static_cast<double>(threshold) - p) / (static_cast<double>(v) - p);
}

}  // namespace

// %.3g turns to an exponent from 1000 up: 1234 reads "1.23e+03 V".
std::string voltsText(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g V", v);
  return text;
}

// Drops the analog line's first samples and queues the rest, so that both lines go on in equal
// lengths. With a delay of 3 and a first block of 10, 7 samples go on and 3 logic ones wait for
// the next block. skipped_ is one count for both lines, so just one of them may be marked analog.
void AnalogDelay::values(std::span<const float> scl,
                         std::span<const float> sda) {
  const std::array<std::span<const float>, 2> lines{scl, sda};
  for (std::size_t l = 0; l < 2; ++l) {
    std::span<const float> in = lines[l];
    if (analog_[l]) {
      // The analog line's first samples are left out.
      const std::size_t skip = static_cast<std::size_t>(
          std::min<std::uint64_t>(delay_ - skipped_, in.size()));
      skipped_ += skip;
      in = in.subspan(skip);
    }
    held_[l].insert(held_[l].end(), in.begin(), in.end());
  }
  const std::size_t n = std::min(held_[0].size(), held_[1].size());
  if (n == 0) return;
  // The spans point into held_, so the erasing has to wait until the consumer returns.
  out_.values({held_[0].data(), n}, {held_[1].data(), n});
  for (std::vector<float>& held : held_)
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
}

AnalogFront::AnalogFront(
    RunConsumer& out, const std::array<std::optional<AnalogLevels>, 2>& levels,
    AnalogObserver* observer)
    : out_(out), observer_(observer), collectLows_(observer != nullptr) {
  for (int l = 0; l < 2; ++l) {
    if (!levels[l]) continue;
    Line& line = lines_[l];
    line.analog = true;
    line.low = static_cast<float>(levels[l]->low);
    line.high = static_cast<float>(levels[l]->high);
    // The band that ringing leaves: for a VDD of 3.3 V, from -0.33 V to 3.63 V.
    line.over = static_cast<float>(1.1 * levels[l]->vdd);
    line.under = static_cast<float>(-0.1 * levels[l]->vdd);
    line.noise = levels[l]->noise;
    line.vdd = levels[l]->vdd;
    if (levels[l]->source.rfind("measured", 0) == 0)
      line.vddError = levels[l]->resolution / 2;
    if (observer != nullptr) line.ring.assign(Ring, 0);
  }
}

void AnalogFront::timeBase(const TimeBase& base) {
  if (base.known()) {
    const double rate = static_cast<double>(base.denominator) /
                        static_cast<double>(base.numerator);
    // At 200 million samples a second this is 10 samples, and the microsecond below 200. With no
    // known rate the defaults stay: no pulse counts as a spike, and any excursion that returns
    // counts as ringing.
    spikeSamples_ = static_cast<double>(bus::GlitchPicos) / 1e12 * rate;
    ringingSamples_ = 1e-6 * rate;
  }
  out_.timeBase(base);
}

void AnalogFront::values(std::span<const float> scl,
                         std::span<const float> sda) {
  const std::size_t n = std::min(scl.size(), sda.size());
  bits_.assign(n, 0);
  const std::array<const float*, 2> in{scl.data(), sda.data()};
  // The lines are read one after the other, so SCL's callbacks for a whole block come before
  // SDA's. next_ stays at the block's first sample until both are done.
  for (int l = 0; l < 2; ++l) {
    const auto mask = static_cast<std::uint8_t>(1 << l);
    const float* v = in[static_cast<std::size_t>(l)];
    if (lines_[static_cast<std::size_t>(l)].analog) {
      stepLine(l, v, n, mask);
    } else {
      for (std::size_t k = 0; k < n; ++k)
        if (v[k] > 0.5f) bits_[k] |= mask;
    }
  }
  for (std::size_t k = 0; k < n; ++k) {
    const Word word = levels((bits_[k] & 1) != 0, (bits_[k] & 2) != 0);
    if (!started_) {
      started_ = true;
      levels_ = word;
    } else if (word != levels_) {
      // A run is handed on only when the levels change: one begun at sample 5 and ended by a
      // change at 12 is 7 long. The last stays open for finish().
      out_.run(levels_, next_ + k - runStart_);
      nearEdge(levels_, word, next_ + k);
      levels_ = word;
      runStart_ = next_ + k;
    }
  }
  next_ += n;
}

// With SCL rising at 100, an SDA change at 101 or 102 counts at once; a later one is remembered
// and counts if SCL falls within 2 samples of it. Both lines changing at the same sample is
// neither START nor STOP.
void AnalogFront::nearEdge(Word from, Word to, std::uint64_t at) {
  constexpr std::uint64_t Near = 2;
  const Word changed = from ^ to;
  if ((changed & SclBit) != 0) {
    if ((to & SclBit) != 0) {
      sclRise_ = at;
    } else if (sdaInHigh_ && at - *sdaInHigh_ <= Near) {
      ++nearEdges_;  // a START or STOP just before SCL falls
    }
    sdaInHigh_.reset();
  }
  // SDA changing with SCL high: a START or a STOP.
  if ((changed & SdaBit) != 0 && (to & SclBit) != 0 &&
      (changed & SclBit) == 0) {
    if (sclRise_ && at - *sclRise_ <= Near)
      ++nearEdges_;  // just after SCL rose
    else
      sdaInHigh_ = at;
  }
}

void AnalogFront::stepLine(int l, const float* v, std::size_t n,
                           std::uint8_t mask) {
  Line& line = lines_[static_cast<std::size_t>(l)];
  // Most samples sit on a settled level, inside the band, and change
  // nothing but the low's tally and the ring: those are taken here; the
  // rest, every sample while volts are recorded and the one a pending
  // edge waits for go through step().
  float* ring = line.ring.empty() ? nullptr : line.ring.data();
  const float low = line.low, high = line.high, over = line.over,
              under = line.under;
  float p = line.previous;
  bool level = line.level;
  bool fast = recordings_.empty() && !line.outside;
  for (std::size_t k = 0; k < n; ++k) {
    const float x = v[k];
    const std::uint64_t i = next_ + k;
    // Sample 0 must reach step(), which picks the starting level from it, and so must the samples
    // after an excursion, since step() is what closes it.
    if (fast && i != 0 && i < line.readyAt) {
      if (level) {
        if (x >= high && p >= high && x <= over) {
          p = x;
          if (ring != nullptr) ring[i & (Ring - 1)] = x;
          bits_[k] |= mask;
          continue;
        }
      } else if (x < low && p < low && x >= under) {
        p = x;
        if (ring != nullptr) ring[i & (Ring - 1)] = x;
        if (collectLows_) pushLow(line, x);
        continue;
      }
    }
    // step() works on line.previous, so the local copy is stored before the call and read back
    // after it, with the level and the recordings a callback may have changed.
    line.previous = p;
    current_ = i;
    if (step(l, line, i, x)) bits_[k] |= mask;
    p = line.previous;
    level = line.level;
    fast = recordings_.empty() && !line.outside;
  }
  line.previous = p;
}

// Bounds the memory of a long low: at 65536 values every other one is dropped, leaving 32768, and
// the stride doubles, so later samples are thinned alike and the median still stands for the whole
// low.
void AnalogFront::pushLow(Line& line, float v) {
  if (++line.skipped < line.stride) return;
  line.skipped = 0;
  line.lowValues.push_back(v);
  if (line.lowValues.size() == 1 << 16) {
    // A long low: every other sample of it from here on.
    for (std::size_t k = 0; k < line.lowValues.size() / 2; ++k)
      line.lowValues[k] = line.lowValues[2 * k];
    line.lowValues.resize(line.lowValues.size() / 2);
    line.stride *= 2;
  }
}

// Near the start there is less to give: at sample 4, a `before` of 10 yields the 5 values from
// sample 0. `into` is kept by address until its `after` values have come, so it must outlive them;
// it gets fewer if the capture ends first.
std::uint64_t AnalogFront::record(int l, std::vector<float>& into,
                                  std::size_t before, std::size_t after) {
  Line& line = lines_[static_cast<std::size_t>(l)];
  const std::uint64_t now = current_;  // the sample being read
  const std::uint64_t n =
      std::min<std::uint64_t>({before, History, now + 1, line.ring.size()});
  for (std::uint64_t s = now + 1 - n; s <= now; ++s)
    into.push_back(line.ring[s & (Ring - 1)]);
  if (after != 0) recordings_.push_back({l, &into, std::min(after, History)});
  return now + 1 - n;
}

void AnalogFront::feed(int l, float v) {
  for (std::size_t k = 0; k < recordings_.size();) {
    Recording& r = recordings_[k];
    if (r.line == l) {
      r.into->push_back(v);
      if (--r.left == 0) {
        // The last recording takes the finished one's place, so k stays put to visit it too.
        recordings_[k] = recordings_.back();
        recordings_.pop_back();
        continue;
      }
    }
    ++k;
  }
}

bool AnalogFront::step(int l, Line& line, std::uint64_t i, float v) {
  if (!line.ring.empty()) {
    line.ring[i & (Ring - 1)] = v;
    // Feeding comes before any callback of this sample: a recording begun in one already has the
    // sample from the ring and must not get it twice.
    if (!recordings_.empty()) feed(l, v);
    if (i >= line.readyAt) settle(line);
  }
  if (i == 0) {
    // No earlier level exists to apply hysteresis to, so the midpoint decides: 1.65 V for
    // thresholds of 0.99 V and 2.31 V.
    line.level = v >= (line.low + line.high) / 2;
    line.previous = v;
    if (!line.level && collectLows_) line.lowValues.push_back(v);
    return line.level;
  }
  const float p = line.previous;
  line.previous = v;
  // Ringing: out of the band and back within a microsecond; a level that
  // stays out longer is no transient.
  const bool outside = v > line.over || v < line.under;
  if (outside) {
    if (!line.outside) {
      line.outside = true;
      line.outsideStart = i;
      line.peak = v;
    } else if (std::abs(v) > std::abs(line.peak)) {
      line.peak = v;
    }
  } else if (line.outside) {
    line.outside = false;
    endOutside(l, line, i);
  }
  if (line.level) {
    if (v >= line.high) {
      if (p < line.high && line.downHigh >= 0) {
        // Back above the high threshold without going low.
        if (deep(line))
          pulse(l, line.downHigh, crossing(i, p, v, line.high),
                i - line.downAt);
        line.downHigh = -1;
      }
      return true;
    }
    if (p >= line.high) {
      // A fall may cross both thresholds between two samples: from 3.3 V to 0.2 V at i = 10, with
      // thresholds of 2.31 V and 0.99 V, it starts at 9.32 and ends at 9.75.
      line.downHigh = crossing(i, p, v, line.high);
      line.downAt = i;
      line.excursion = 0;
    }
    line.excursion = std::max(line.excursion, line.high - v);
    if (v >= line.low) return true;
    // Through the low threshold: a fall.
    const double end = crossing(i, p, v, line.low);
    if (observer_ != nullptr) {
      // upLow outlives the rise that set it, so this spans the whole high, from low threshold to
      // low threshold. No deep() test is needed, as the line crossed both thresholds.
      if (line.upLow >= 0) pulse(l, line.upLow, end, i - line.upAt);
      edgeFound(line, {l, false, line.downHigh, end, line.downHigh >= 0});
    }
    line.upLow = -1;
    line.level = false;
    line.lowStart = i;
    line.lowValues.clear();
    line.stride = 1;
    line.skipped = 0;
    if (collectLows_) line.lowValues.push_back(v);
    return false;
  }
  if (v < line.low) {
    if (p >= line.low && line.upLow >= 0) {
      // Back under the low threshold without going high.
      if (deep(line))
        pulse(l, line.upLow, crossing(i, p, v, line.low), i - line.upAt);
      line.upLow = -1;
    }
    if (collectLows_) pushLow(line, v);
    return false;
  }
  if (p < line.low) {
    line.upLow = crossing(i, p, v, line.low);
    line.upAt = i;
    line.excursion = 0;
  }
  line.excursion = std::max(line.excursion, v - line.low);
  if (v < line.high) return false;
  // Through the high threshold: a rise.
  const double end = crossing(i, p, v, line.high);
  if (observer_ != nullptr) {
    // The mirror case: downHigh is kept from the fall, so a short low is measured whole.
    if (line.downHigh >= 0) pulse(l, line.downHigh, end, i - line.downAt);
    edgeFound(line, {l, true, line.upLow, end, line.upLow >= 0});
  }
  line.downHigh = -1;
  endLow(l, line);
  line.level = true;
  return true;
}

// Under MinSpikeSamples the width can't be trusted, so only a lone sample past the threshold
// counts, reported with an end of -1.
void AnalogFront::pulse(int l, double start, double end, std::uint64_t beyond) {
  if (observer_ == nullptr) return;
  if (spikeSamples_ >= MinSpikeSamples) {
    if (end - start < spikeSamples_) observer_->spike(l, start, end);
  } else if (spikeSamples_ > 0 && beyond <= 1) {
    observer_->spike(l, start, -1);
  }
}

void AnalogFront::endLow(int l, Line& line) {
  if (!line.lowValues.empty() && observer_ != nullptr) {
    // The lower middle for an even count: the second smallest of four. Reordering the values does
    // no harm, as they are cleared next.
    auto middle = line.lowValues.begin() +
                  static_cast<std::ptrdiff_t>((line.lowValues.size() - 1) / 2);
    std::nth_element(line.lowValues.begin(), middle, line.lowValues.end());
    observer_->lowLevel(l, line.lowStart, *middle);
  }
  line.lowValues.clear();
}

// A long stay above VDD is reported as neither.
void AnalogFront::endOutside(int l, const Line& line, std::uint64_t end) {
  if (observer_ == nullptr) return;
  const std::uint64_t samples = end - line.outsideStart;
  if (static_cast<double>(samples) <= ringingSamples_)
    observer_->ringing(l, line.outsideStart, line.peak);
  else if (line.peak < 0)
    observer_->belowGround(l, line.outsideStart, samples, line.peak);
}

void AnalogFront::finish() {
  if (!started_) return;
  // Callbacks from here may still call record(), which needs the last sample's number.
  current_ = next_ - 1;
  // A shorter excursion still open is left out, since it never came back and so can't be called
  // ringing.
  for (int l = 0; l < 2; ++l)
    if (lines_[l].analog && lines_[l].outside &&
        static_cast<double>(next_ - lines_[l].outsideStart) > ringingSamples_)
      endOutside(l, lines_[l], next_);
  for (int l = 0; l < 2; ++l)
    if (lines_[l].readyAt != NonePending) settle(lines_[l]);
  out_.run(levels_, next_ - runStart_);
  for (int l = 0; l < 2; ++l)
    if (lines_[l].analog && !lines_[l].level) endLow(l, lines_[l]);
}

}  // namespace i2cdec::capture
