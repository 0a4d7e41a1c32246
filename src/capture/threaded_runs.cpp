#include "capture/threaded_runs.h"

#if defined(I2CDEC_IMPORT_THREADS)
#include <exception>
#include <system_error>
#include <thread>

#include "capture/container/block_pipe.h"
#endif

namespace i2cdec::capture {

#if defined(I2CDEC_IMPORT_THREADS)
// Batches of 16 Ki runs (64 KiB), 16 of them, so that neither side waits
// for the other while it is busy.
struct ThreadedRuns::State {
  BlockPipeOf<Run> pipe{BatchRuns * 4, 16};
  std::thread taker;
  std::exception_ptr error;  // the consumer's, set before the pipe is cancelled
};

ThreadedRuns::ThreadedRuns(BatchedRunConsumer& consumer)
    : state_(std::make_unique<State>()), consumer_(consumer) {
  try {
    state_->taker = std::thread([this] {
      try {
        for (BlockPipeOf<Run>::Block block; state_->pipe.next(block);)
          consumer_.take(block.items, block.progress);
      } catch (...) {
        state_->error = std::current_exception();
        state_->pipe.cancel();
      }
    });
  } catch (const std::system_error&) {
    return;  // no thread to be had: the runs are handed on here
  }
  gatherIn(state_->pipe.free());
}

ThreadedRuns::~ThreadedRuns() { stop(); }

void ThreadedRuns::stop() {
  if (!state_->taker.joinable()) return;
  state_->pipe.finish(nullptr);
  state_->taker.join();
}

void ThreadedRuns::runs(std::span<const Run> runs) {
  const std::uint64_t samples = this->samples() - handedOn_;
  handedOn_ += samples;
  if (!state_->taker.joinable()) return consumer_.take(runs, samples);
  try {
    state_->pipe.publish(runs.size(), samples);
    gatherIn(state_->pipe.free());
  } catch (const BlockPipeOf<Run>::Cancelled&) {
    std::rethrow_exception(state_->error);
  }
}

void ThreadedRuns::finishRuns() {
  stop();
  if (state_->error) std::rethrow_exception(state_->error);
  consumer_.finish();
}
#else
struct ThreadedRuns::State {};

ThreadedRuns::ThreadedRuns(BatchedRunConsumer& consumer)
    : state_(std::make_unique<State>()), consumer_(consumer) {}

ThreadedRuns::~ThreadedRuns() = default;

void ThreadedRuns::stop() {}

void ThreadedRuns::runs(std::span<const Run> runs) {
  const std::uint64_t samples = this->samples() - handedOn_;
  handedOn_ += samples;
  consumer_.take(runs, samples);
}

void ThreadedRuns::finishRuns() { consumer_.finish(); }
#endif

}  // namespace i2cdec::capture
