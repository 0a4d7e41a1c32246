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
// it keeps the longest SCL level it took away (within a burst, from change
// to change) and the SCL highs of its input, and clockRemoved() says when
// that level is at least half the clock's high (ringing is far shorter
// than the clock's own pulses), or when no SCL edge is left.  The clock's
// high is the upper quartile of the input's highs, not their median: where
// every edge rings, two in three highs are the ringing's own, and the idle
// bus's long highs are few.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "capture/run_consumer.h"

namespace i2cdec::capture {

// What clockRemoved() found, in the filter's ticks, and the longest of the
// probes' minimums (picoseconds) that the same rule takes, 0 for none.
struct ClockRemovedTicks {
  std::uint64_t removedTicks, clockHighTicks;
  bool noEdgeLeft;
  std::uint64_t acceptedPicos = 0;
};

// A filter's output thrown away: a probe's.
struct NoOutput {
  void change(std::uint64_t, Word) {}
};

// `Out` takes the changes kept: void change(std::uint64_t tick, Word levels).
template <class Out>
class PulseFilter {
 public:
  PulseFilter(std::uint64_t minTicks, Out& out)
      : minTicks_(minTicks), out_(&out) {}

  void setMinimum(std::uint64_t minTicks) { minTicks_ = minTicks; }

  // Filters of shorter minimums run beside this one, each {picoseconds,
  // ticks}, so that a refusal can name the longest one taken.
  void probe(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& at) {
    for (const auto& [picos, ticks] : at) {
      probes_.push_back(std::make_unique<PulseFilter<NoOutput>>(ticks, none_));
      probes_.back()->probing_ = true;
      probePicos_.push_back(picos);
    }
  }

  // The levels the capture begins with: held, not a change.
  void start(Word levels) {
    held_ = latest_ = levels;
    for (auto& p : probes_) p->start(levels);
  }

  // The input's levels from `tick` on (the same levels: time passes).
  void change(std::uint64_t tick, Word levels) {
    for (auto& p : probes_) p->change(tick, levels);
    commitHeld(tick);
    const Word flipped = levels ^ latest_;
    latest_ = levels;
    if (flipped & SclBit) {
      ++sclIn_;
      // The input's SCL highs, the first 65536 of them, for their median.
      if (levels & SclBit) {
        inputHighStart_ = tick;
      } else if (!probing_ && inputHighStart_ <= tick &&
                 highs_.size() < 65536) {
        highs_.push_back(tick - inputHighStart_);
      }
      // A level between two changes of one burst is taken away.
      if (scl_.open)
        longestRemovedScl_ = std::max(longestRemovedScl_, tick - scl_.last);
      scl_.flip(tick);
    }
    if (flipped & SdaBit) sda_.flip(tick);
  }

  // The changes of each line the filter took away ([0] SCL, [1] SDA).
  const std::array<std::uint64_t, 2>& removed() const { return removed_; }

  // After finish(): the longest SCL level removed and the clock's high (0
  // where the input had none), when the first is at least half the second
  // or when the filter left no SCL edge of an input that had some; else
  // nothing.
  std::optional<ClockRemovedTicks> clockRemoved() {
    std::uint64_t clockHigh = 0;
    if (!highs_.empty()) {
      const auto upper = highs_.begin() + (highs_.size() - 1) * 3 / 4;
      std::nth_element(highs_.begin(), upper, highs_.end());
      clockHigh = *upper;
    }
    // Fewer highs than a byte's clock pulses are no clock to judge by.
    const bool clock = highs_.size() >= 8;
    if (!refusedBy(clock, clockHigh)) return std::nullopt;
    ClockRemovedTicks removed{longestRemovedScl_, clockHigh,
                              sclIn_ != 0 && sclOut_ == 0};
    for (std::size_t i = 0; i < probes_.size(); ++i)
      if (!probes_[i]->refusedBy(clock, clockHigh))
        removed.acceptedPicos = std::max(removed.acceptedPicos, probePicos_[i]);
    return removed;
  }

  // The end of the capture: every waiting change is held to it.
  void finish() {
    for (auto& p : probes_) p->finish();
    commitHeld(~std::uint64_t{0}, true);
  }

 private:
  template <class>
  friend class PulseFilter;

  // Whether the rule refuses this filter: it left no SCL edge of an input
  // that had some, or, where the input has a clock, took an SCL level of
  // half its high or more.
  bool refusedBy(bool clock, std::uint64_t clockHigh) const {
    return (sclIn_ != 0 && sclOut_ == 0) ||
           (clock && longestRemovedScl_ != 0 &&
            2 * longestRemovedScl_ >= clockHigh);
  }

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
      if (flip & SclBit) ++sclOut_;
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
  std::uint64_t inputHighStart_ = ~std::uint64_t{0};  // of the input's high
  std::vector<std::uint64_t> highs_;
  std::uint64_t sclIn_ = 0, sclOut_ = 0;  // SCL changes taken in, handed on
  bool probing_ = false;                  // a probe: no highs of its own
  NoOutput none_;
  std::vector<std::unique_ptr<PulseFilter<NoOutput>>> probes_;
  std::vector<std::uint64_t> probePicos_;
};

// The minimums a refusal may name, shorter than `minPulsePicos`, each
// {picoseconds, ticks of numerator / denominator seconds}: 1, 1.5, 2, 3, 5
// and 7 of each power of ten, over two decades, down to one tick.
std::vector<std::pair<std::uint64_t, std::uint64_t>> probeMinimums(
    std::uint64_t minPulsePicos, std::uint64_t numerator,
    std::uint64_t denominator);

// The refusal of a filter that removed clock pulses: one line that gives
// the longest time the filter may take, one it accepts.  The filter's ticks
// last `numerator / denominator` seconds.
[[noreturn]] void refuseClockRemoval(const ClockRemovedTicks& removed,
                                     std::uint64_t numerator,
                                     std::uint64_t denominator);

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
