#pragma once

// The glitch filter: changes of a line closer than `minTicks` to the next
// form a burst (ringing, a spike).  A burst that leaves the line at another
// level is one change, at the time of its first change; one that returns to
// the level before it is no change; a lone change stays where it is.  A
// burst ends when the line has held its level `minTicks`, or at the end of
// the capture.  Ticks are any unit of time (file units, samples); they never
// decrease.
//
// Each line has at most one burst open.  Its change is handed on once the
// burst has ended and no burst of the other line began before it, so that
// changes go on in time order, both lines' at once when they share a tick.
//
// A filter long enough to take clock pulses away would decode another bus:
// it keeps the longest SCL pulse it removed and the SCL highs it let
// through, and clockRemoved() says when that pulse is at least half the
// median high (ringing is far shorter than the clock's own pulses).

#include <algorithm>
#include <array>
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
    if (flipped & SclBit) scl_.flip(tick);
    if (flipped & SdaBit) sda_.flip(tick);
  }

  // The changes of each line the filter took away ([0] SCL, [1] SDA).
  const std::array<std::uint64_t, 2>& removed() const { return removed_; }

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
  // A line's open burst: when it began, its last change, and whether it
  // leaves the line at the other level (an odd count of changes).
  struct Burst {
    bool open = false;
    bool flipped = false;
    std::uint64_t start = 0, last = 0, changes = 0;
    void flip(std::uint64_t at) {
      if (!open) {
        open = true;
        start = at;
        changes = 0;
      }
      flipped = !flipped;
      last = at;
      ++changes;
    }
  };

  bool ended(const Burst& b, std::uint64_t now, bool end) const {
    return b.open && (end || (now >= b.last && now - b.last >= minTicks_));
  }

  // Closes `b` (line `line`, bit `bit`); its change if it has one.
  Word close(Burst& b, int line, Word bit) {
    b.open = false;
    const bool flipped = b.flipped;
    b.flipped = false;
    // A burst that returns took all its changes away, a pulse; one that
    // changes the level, all but one.
    removed_[static_cast<std::size_t>(line)] += b.changes - (flipped ? 1 : 0);
    if (!flipped && line == 0)
      longestRemovedScl_ = std::max(longestRemovedScl_, b.last - b.start);
    return flipped ? bit : 0;
  }

  // Hands on, in time order, the changes of the bursts that have ended: the
  // earliest open burst first, and none while it is still open.
  void commitHeld(std::uint64_t now, bool end = false) {
    for (;;) {
      const bool sclFirst =
          scl_.open && (!sda_.open || scl_.start <= sda_.start);
      Burst* first = sclFirst ? &scl_ : sda_.open ? &sda_ : nullptr;
      if (first == nullptr || !ended(*first, now, end)) return;
      const std::uint64_t tick = first->start;
      Word flip = sclFirst ? close(scl_, 0, SclBit) : close(sda_, 1, SdaBit);
      // The other line's burst from the same tick, ended too, goes with it.
      Burst& other = sclFirst ? sda_ : scl_;
      if (other.open && other.start == tick && ended(other, now, end))
        flip |= sclFirst ? close(sda_, 1, SdaBit) : close(scl_, 0, SclBit);
      if (flip == 0) continue;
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
  Burst scl_, sda_;
  std::array<std::uint64_t, 2> removed_{};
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
  // After finish(): the changes of SCL and SDA the filter removed.
  const std::array<std::uint64_t, 2>& removed() const {
    return filter_.removed();
  }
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
