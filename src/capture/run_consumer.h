#pragma once

// What a reader hands its samples to: runs of (SCL, SDA) levels in sample
// order, and the time base that places sample n in time.  The word writer is
// one consumer, the timing analyser another, the glitch filter one that
// feeds another; a reader never knows which it feeds.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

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
class BatchedRunConsumer;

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
  // The batched entry (below) for the finders that hand on runs in bulk;
  // nullptr for every other consumer.
  virtual BatchedRunConsumer* batched() { return nullptr; }
};

// A consumer that takes its runs a batch at a time.  The finders that know
// it put each run in the batch with no call in between, and the batch goes
// on in one call: for a capture whose levels change every few samples, a
// call per run would cost more than the consumer's own work.
class BatchedRunConsumer : public RunConsumer {
 public:
  // Four bytes, the levels in the top two bits: the runs cross from one
  // processor to another, and their bytes are what that costs.  A run of
  // more than MaxRun samples comes as several of the same levels.
  struct Run {
    std::uint32_t packed;
    Word levels() const { return packed >> LevelShift & (SclBit | SdaBit); }
    std::uint32_t count() const { return packed & MaxRun; }
  };
  static constexpr int LevelShift = 30 - std::countr_zero(SclBit);
  static constexpr std::uint32_t MaxRun = (std::uint32_t{1} << 30) - 1;
  static_assert(SdaBit == SclBit << 1 && LevelShift >= 0);
  static constexpr std::size_t BatchRuns = 1 << 12;

  BatchedRunConsumer()
      : own_(std::make_unique<Run[]>(BatchRuns)),
        batch_{own_.get(), BatchRuns} {}

  void run(Word levels, std::uint64_t count) final { add(levels, count); }
  void add(Word levels, std::uint64_t count) {
    samples_ += count;
    for (; count > MaxRun; count -= MaxRun) put(levels, MaxRun);
    put(levels, count);
  }
  void finish() final {
    flush();
    finishRuns();
  }
  std::uint64_t samples() const final { return samples_; }
  BatchedRunConsumer* batched() final { return this; }

  // A batch gathered elsewhere, of `samples` samples in all.
  void take(std::span<const Run> runs, std::uint64_t samples) {
    flush();
    samples_ += samples;
    this->runs(runs);
  }

 protected:
  // The next runs, in order.
  virtual void runs(std::span<const Run> runs) = 0;
  // After the last of them.
  virtual void finishRuns() {}
  // The next runs go to `batch` (its size at least 1) from now on.
  void gatherIn(std::span<Run> batch) { batch_ = batch; }

 private:
  void put(Word levels, std::uint64_t count) {
    batch_[used_] = {levels << LevelShift | static_cast<std::uint32_t>(count)};
    if (++used_ == batch_.size()) flush();
  }
  void flush() {
    if (used_ == 0) return;
    const std::size_t used = used_;
    used_ = 0;
    runs({batch_.data(), used});
  }
  std::unique_ptr<Run[]> own_;
  std::span<Run> batch_;
  std::size_t used_ = 0;
  std::uint64_t samples_ = 0;
};

}  // namespace i2cdec::capture
