#pragma once

// Whose turn it is at each slot of a ring that one thread fills and
// another empties, in order; the slots themselves are the caller's.  The
// giver, finding the ring full, is woken once half of it is free; the
// taker, finding it empty, once `TakeAt` slots wait (or at the end): the
// two take turns less often than at every slot.  Either side may end the
// handing early, the giver with the error that ended it.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>

namespace i2cdec::bus {

template <std::size_t Depth, std::size_t TakeAt = Depth / 2>
class RingTurns {
 public:
  static_assert(TakeAt >= 1 && TakeAt <= Depth / 2);
  static constexpr std::size_t None = Depth;  // no slot: stopped or ended

  // The giver's side: the slot to fill next (waiting for one to be free),
  // None once the taker has stopped; given() once it is filled.
  std::size_t toGive() {
    std::unique_lock lock(mutex_);
    if (given_ - taken_ == Depth) {
      waitingToGive_ = true;
      roomFreed_.wait(lock,
                      [&] { return stopped_ || given_ - taken_ <= Depth / 2; });
      waitingToGive_ = false;
    }
    return stopped_ ? None : given_ % Depth;
  }
  void given() {
    bool wake;
    {
      const std::lock_guard lock(mutex_);
      ++given_;
      wake = waitingToTake_ && given_ - taken_ == TakeAt;
    }
    if (wake) slotGiven_.notify_one();
  }
  // No more slots: the end, with the error that ended the giving, if any.
  void end(std::exception_ptr error = nullptr) {
    {
      const std::lock_guard lock(mutex_);
      ended_ = true;
      error_ = std::move(error);
    }
    slotGiven_.notify_one();
  }

  // The taker's side: the slot to empty next, None at the end (after which
  // the giver's error, if any, is thrown) or once stopped; taken() once it
  // is emptied.
  std::size_t toTake() {
    std::unique_lock lock(mutex_);
    if (given_ == taken_ && !ended_ && !stopped_) {
      waitingToTake_ = true;
      slotGiven_.wait(lock, [&] {
        return ended_ || stopped_ || given_ - taken_ >= TakeAt;
      });
      waitingToTake_ = false;
    }
    if (stopped_) return None;
    if (given_ == taken_) {
      if (error_) std::rethrow_exception(error_);
      return None;
    }
    return taken_ % Depth;
  }
  void taken() {
    bool wake;
    {
      const std::lock_guard lock(mutex_);
      ++taken_;
      wake = waitingToGive_ && given_ - taken_ == Depth / 2;
    }
    if (wake) roomFreed_.notify_one();
  }
  // The taker takes no more: the giver's next toGive() gives None, and so
  // does the taker's next toTake(), where another thread stops it while
  // it waits.
  void stop() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    roomFreed_.notify_one();
    slotGiven_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable roomFreed_, slotGiven_;
  std::size_t given_ = 0, taken_ = 0;  // slots so far
  bool ended_ = false, stopped_ = false;
  bool waitingToGive_ = false;  // the giver waits for room
  bool waitingToTake_ = false;  // the taker waits for slots
  std::exception_ptr error_;
};

}  // namespace i2cdec::bus
