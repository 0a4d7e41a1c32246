#pragma once

// A batched consumer's runs taken on a thread of their own, so that finding
// the runs and taking them run side by side: in a capture whose levels
// change every few samples, the consumer's work per run (a decoder, say)
// costs about what finding it does.

#include <memory>
#include <span>

#include "capture/run_consumer.h"

namespace i2cdec::capture {

class ThreadedRuns final : public BatchedRunConsumer {
 public:
  // `consumer` must outlive this.  Where the build has no threads, or no
  // thread is to be had, its runs are handed on here.
  explicit ThreadedRuns(BatchedRunConsumer& consumer);
  // Waits for the runs handed on so far.
  ~ThreadedRuns() override;
  ThreadedRuns(const ThreadedRuns&) = delete;
  ThreadedRuns& operator=(const ThreadedRuns&) = delete;

  void timeBase(const TimeBase& base) override { consumer_.timeBase(base); }

 private:
  // What the consumer throws comes out of a later batch or finish().
  void runs(std::span<const Run> runs) override;
  void finishRuns() override;

  struct State;
  std::unique_ptr<State> state_;
  BatchedRunConsumer& consumer_;
  std::uint64_t handedOn_ = 0;  // samples in the batches handed on
};

}  // namespace i2cdec::capture
