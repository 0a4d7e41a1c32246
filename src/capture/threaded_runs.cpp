#include "capture/threaded_runs.h"

#if defined(I2CDEC_IMPORT_THREADS)
#include "capture/container/block_pipe.h"
#endif

namespace i2cdec::capture {

#if defined(I2CDEC_IMPORT_THREADS)
// Batches of 16 Ki runs (64 KiB), 16 of them, so that neither side waits
// for the other while it is busy.
struct ThreadedRuns::State {
  explicit State(BatchedRunConsumer& consumer)
      : taker(BatchRuns * 4, 16,
              [&consumer](std::span<const Run> runs, std::uint64_t samples) {
                consumer.take(runs, samples);
              }) {}
  BlockTaker<Run> taker;
};

ThreadedRuns::ThreadedRuns(BatchedRunConsumer& consumer)
    : state_(std::make_unique<State>(consumer)), consumer_(consumer) {
  // No thread to be had: the runs are handed on here.
  if (state_->taker.running()) gatherIn(state_->taker.free());
}

ThreadedRuns::~ThreadedRuns() = default;

void ThreadedRuns::runs(std::span<const Run> runs) {
  const std::uint64_t samples = this->samples() - handedOn_;
  handedOn_ += samples;
  BlockTaker<Run>& taker = state_->taker;
  if (!taker.running()) return consumer_.take(runs, samples);
  taker.publish(runs.size(), samples);
  gatherIn(taker.free());
}

void ThreadedRuns::finishRuns() {
  state_->taker.finish();
  consumer_.finish();
}
#else
struct ThreadedRuns::State {};

ThreadedRuns::ThreadedRuns(BatchedRunConsumer& consumer)
    : state_(std::make_unique<State>()), consumer_(consumer) {}

ThreadedRuns::~ThreadedRuns() = default;

void ThreadedRuns::runs(std::span<const Run> runs) {
  const std::uint64_t samples = this->samples() - handedOn_;
  handedOn_ += samples;
  consumer_.take(runs, samples);
}

void ThreadedRuns::finishRuns() { consumer_.finish(); }
#endif

}  // namespace i2cdec::capture
