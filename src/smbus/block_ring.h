#pragma once

// Blocks of bytes handed from one thread to the next through a ring of a
// few.  A block is swapped in and out, never copied, and comes back empty
// with its room kept, so that after the first lap nothing is allocated.
// The giver, when it finds the ring full, is woken once half of it is free,
// the taker, when it finds it empty, once a couple of blocks wait: not at
// every block.  Either may end the handing early, the giver with the error
// that ended it.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>

namespace i2cdec::smbus {

// On cache lines of its own: both threads write its counters.
class alignas(64) BlockRing {
 public:
  // Blocks come back to the giver rarely enough (with 64 KiB blocks, once
  // 2 MiB later) that they have left the taker's cache by then: a block
  // still held there costs a transfer between cores for each line written.
  static constexpr std::size_t Depth = 32;
  static constexpr std::size_t TakeAt = 2;

  // The giver's side: `block` handed over, and an empty one in its place.
  // False once the taker has stopped (`block` is then left as it was).
  bool give(std::string& block) {
    {
      std::unique_lock lock(mutex_);
      if (given_ - taken_ == Depth) {
        waitingToGive_ = true;
        roomFreed_.wait(
            lock, [&] { return stopped_ || given_ - taken_ <= Depth / 2; });
        waitingToGive_ = false;
      }
      if (stopped_) return false;
    }
    // The slot is the giver's alone until given_ counts it.
    std::string& slot = slots_[given_ % Depth];
    slot.swap(block);
    block.clear();
    bool wake;
    {
      const std::lock_guard lock(mutex_);
      ++given_;
      wake = waitingToTake_ && given_ - taken_ == TakeAt;
    }
    if (wake) blockGiven_.notify_one();
    return true;
  }
  // No more blocks: the end, with the error that ended the giving, if any.
  void close(std::exception_ptr error = nullptr) {
    {
      const std::lock_guard lock(mutex_);
      ended_ = true;
      error_ = std::move(error);
    }
    blockGiven_.notify_one();
  }

  // The taker's side: the next block, nullptr at the end (after which the
  // giver's error, if any, is thrown); done() once it has been read.
  const std::string* next() {
    std::unique_lock lock(mutex_);
    if (given_ == taken_ && !ended_) {
      waitingToTake_ = true;
      blockGiven_.wait(lock,
                       [&] { return ended_ || given_ - taken_ >= TakeAt; });
      waitingToTake_ = false;
    }
    if (given_ == taken_) {
      if (error_) std::rethrow_exception(error_);
      return nullptr;
    }
    return &slots_[taken_ % Depth];
  }
  void done() {
    bool wake;
    {
      const std::lock_guard lock(mutex_);
      ++taken_;
      wake = waitingToGive_ && given_ - taken_ == Depth / 2;
    }
    if (wake) roomFreed_.notify_one();
  }
  // The taker takes no more: the giver's next give() returns false.
  void stop() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    roomFreed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable roomFreed_, blockGiven_;
  std::string slots_[Depth];
  std::size_t given_ = 0, taken_ = 0;  // blocks so far
  bool ended_ = false, stopped_ = false;
  bool waitingToGive_ = false, waitingToTake_ = false;
  std::exception_ptr error_;
};

}  // namespace i2cdec::smbus
