#pragma once

// Exact time on a capture's samples: a tick is one sample of the time base,
// numerator / denominator seconds.  Durations are compared with the limits
// in exact arithmetic; picoseconds are rounded only to be shown.

#include <cstdint>

#include "capture/run_consumer.h"

namespace i2cdec::capture {

class Clock {
 public:
  Clock() = default;
  explicit Clock(const TimeBase& base) : base_(base) {}

  // The sign of `ticks` ticks minus `picos` picoseconds.
  int compare(std::uint64_t ticks, std::uint64_t picos) const;
  // The most ticks that last at most `picos`, and the fewest that last at
  // least `picos`: a limit's two sides in whole ticks.
  std::uint64_t floorTicks(std::uint64_t picos) const;
  std::uint64_t ceilTicks(std::uint64_t picos) const;
  // `ticks` ticks in picoseconds, rounded to the nearest.
  std::int64_t picos(std::uint64_t ticks) const;
  // Where tick `tick` lies, in picoseconds of the capture's own time.
  std::int64_t at(std::uint64_t tick) const {
    return base_.originPicos + picos(tick);
  }
  // One tick, the resolution, in picoseconds (rounded).
  std::int64_t resolutionPicos() const { return picos(1); }
  // Ticks per second as a real number, for frequencies shown.
  double ticksPerSecond() const {
    return static_cast<double>(base_.denominator) /
           static_cast<double>(base_.numerator);
  }

 private:
  TimeBase base_;
};

}  // namespace i2cdec::capture
