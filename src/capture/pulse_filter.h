#pragma once

// The glitch filter: a change of SCL or SDA is kept only when the line then
// holds its new level for at least `minTicks`; a level held to the end of the
// capture counts as held.  A change back to the level already held is no
// change, so a pulse shorter than the minimum vanishes with both its edges.
// Ticks are any unit of time (file units, samples); they never decrease.
//
// Each line has at most one change waiting: a second change of the same line
// inside the hold time cancels the first.  Waiting changes are handed on in
// time order once the time has passed their hold, both lines' at once when
// they share a tick.
//
// A filter long enough to take clock pulses away would decode another bus:
// it keeps the longest SCL pulse it removed and the SCL highs it let
// through, and clockRemoved() says when that pulse is at least half the
// median high (ringing is far shorter than the clock's own pulses).

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/run_consumer.h"

namespace i2cdec::capture {

// `Out` takes the changes kept: void change(std::uint64_t tick, Word levels).
template <class Out>
class PulseFilter {
 public:
  PulseFilter(std::uint64_t minTicks, Out& out)
      : minTicks_(minTicks), out_(&out) {}

  void setMinimum(std::uint64_t minTicks) { minTicks_ = minTicks; }

  // The levels the capture begins with: held, not a change.
  void start(Word levels) { held_ = latest_ = levels; }

  // The input's levels from `tick` on (the same levels: time passes).
  void change(std::uint64_t tick, Word levels) {
    commitHeld(tick);
    const Word flipped = levels ^ latest_;
    latest_ = levels;
    if (flipped & SclBit)
      longestRemovedScl_ = std::max(longestRemovedScl_, scl_.flip(tick));
    if (flipped & SdaBit) sda_.flip(tick);
  }

  // After finish(): the longest SCL pulse removed and the median SCL high
  // kept, when the first is at least half the second; else nothing.
  struct ClockRemoved {
    std::uint64_t removedTicks, medianHighTicks;
  };
  std::optional<ClockRemoved> clockRemoved() {
    if (longestRemovedScl_ == 0 || highs_.empty()) return std::nullopt;
    const auto middle = highs_.begin() + (highs_.size() - 1) / 2;
    std::nth_element(highs_.begin(), middle, highs_.end());
    if (2 * longestRemovedScl_ < *middle) return std::nullopt;
    return ClockRemoved{longestRemovedScl_, *middle};
  }

  // The end of the capture: every waiting change is held to it.
  void finish() { commitHeld(~std::uint64_t{0}, true); }

 private:
  struct Waiting {
    bool active = false;
    std::uint64_t tick = 0;
    // A change of the line: a second one inside the hold cancels the first.
    // Returns the length of the pulse a second change removes, else 0.
    std::uint64_t flip(std::uint64_t at) {
      if (active) {
        active = false;
        return at - tick;
      }
      active = true;
      tick = at;
      return 0;
    }
  };

  bool heldBy(const Waiting& w, std::uint64_t now, bool end) const {
    return w.active && (end || (now >= w.tick && now - w.tick >= minTicks_));
  }

  // Hands on, in time order, the waiting changes whose hold has passed.
  void commitHeld(std::uint64_t now, bool end = false) {
    for (;;) {
      const bool scl = heldBy(scl_, now, end), sda = heldBy(sda_, now, end);
      if (!scl && !sda) return;
      std::uint64_t tick;
      Word flip = 0;
      if (scl && (!sda || scl_.tick <= sda_.tick)) {
        tick = scl_.tick;
        flip |= SclBit;
        scl_.active = false;
      } else {
        tick = sda_.tick;
      }
      if (sda && sda_.tick == tick) {
        flip |= SdaBit;
        sda_.active = false;
      }
      held_ ^= flip;
      if (flip & SclBit) {
        // The SCL highs kept, the first 65536 of them, for their median.
        if (held_ & SclBit) {
          highStart_ = tick;
        } else if (highStart_ <= tick && highs_.size() < 65536) {
          highs_.push_back(tick - highStart_);
        }
      }
      out_->change(tick, held_);
    }
  }

  std::uint64_t minTicks_;
  Out* out_;
  Word held_ = 0;    // the levels handed on
  Word latest_ = 0;  // the input's levels
  Waiting scl_, sda_;
  std::uint64_t longestRemovedScl_ = 0;
  std::uint64_t highStart_ = ~std::uint64_t{0};  // of the SCL high kept
  std::vector<std::uint64_t> highs_;
};

// The refusal of a filter that removed clock pulses: one line, with the
// times in picoseconds (`picosPerTick` of the filter's ticks).
[[noreturn]] void refuseClockRemoval(std::uint64_t removedPicos,
                                     std::uint64_t medianHighPicos);

// The glitch filter over sampled input: runs in, runs out.  The minimum is a
// time, so the samples need a time base; without one the run is refused.
class PulseFilterConsumer final : public RunConsumer {
 public:
  PulseFilterConsumer(RunConsumer& out, std::uint64_t minPulsePicos)
      : out_(out), minPulsePicos_(minPulsePicos), filter_(0, *this) {}

  void timeBase(const TimeBase& base) override;
  void run(Word levels, std::uint64_t count) override;
  void finish() override;
  std::uint64_t samples() const override { return position_; }

  // The filter's output, as runs for `out`.
  void change(std::uint64_t tick, Word levels) {
    out_.run(levels_, tick - runStart_);
    runStart_ = tick;
    levels_ = levels;
  }

 private:
  std::uint64_t picosOf(std::uint64_t ticks) const;

  RunConsumer& out_;
  std::uint64_t minPulsePicos_;
  bool timed_ = false;
  TimeBase base_;
  PulseFilter<PulseFilterConsumer> filter_;
  std::uint64_t position_ = 0;  // samples taken in
  std::uint64_t runStart_ = 0;  // where levels_ began
  Word levels_ = 0;             // levels handed on
};

// Ticks of `numerator / denominator` seconds in `picos`, rounded up.
std::uint64_t ticksIn(std::uint64_t picos, std::uint64_t numerator,
                      std::uint64_t denominator);

}  // namespace i2cdec::capture
