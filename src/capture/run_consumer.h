#pragma once

// What a reader hands its samples to: runs of (SCL, SDA) levels in sample
// order, and the time base that places sample n in time.  The word writer is
// one consumer, the timing analyser another, the glitch filter one that
// feeds another; a reader never knows which it feeds.

#include <cstddef>
#include <cstdint>

#include "bus/levels.h"

namespace i2cdec::capture {

// Bus levels as the capture word holds them (bus/levels.h).
using Word = bus::LevelWord;
using bus::SclBit;
using bus::SdaBit;

constexpr Word levels(bool scl, bool sda) {
  return (scl ? SclBit : 0) | (sda ? SdaBit : 0);
}

// Sample n lies at originPicos + n * numerator / denominator seconds; a
// denominator of 0 says that the samples have no time (a capture without a
// rate, or time stamps taken one sample each).
struct TimeBase {
  std::uint64_t numerator = 0;
  std::uint64_t denominator = 0;
  std::int64_t originPicos = 0;
  bool known() const { return denominator != 0; }
};

class WordWriter;

class RunConsumer {
 public:
  virtual ~RunConsumer() = default;
  // Before the first run, when the reader knows where its samples lie.
  virtual void timeBase(const TimeBase& base) { (void)base; }
  // `count` (>= 1) more samples with these levels.  Runs with equal levels
  // may follow each other.
  virtual void run(Word levels, std::uint64_t count) = 0;
  // After the last run.
  virtual void finish() {}
  // The samples taken so far.
  virtual std::uint64_t samples() const = 0;
  // The word writer's bulk entry for the finders that fill its buffer
  // themselves; nullptr for every other consumer.
  virtual WordWriter* wordWriter() { return nullptr; }
};

}  // namespace i2cdec::capture
