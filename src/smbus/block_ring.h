#pragma once

// Blocks of bytes handed from one thread to the next through a ring.  A
// block is swapped in and out, never copied, and comes back empty with its
// room kept, so that after the first lap nothing is allocated.

#include <cstddef>
#include <exception>

#include "bus/ring_turns.h"
#include "smbus/out_text.h"

namespace i2cdec::smbus {

// On cache lines of its own: both threads write its counters.
class alignas(64) BlockRing {
 public:
  // Blocks come back to the giver rarely enough (with 64 KiB blocks, once
  // 2 MiB later) that they have left the taker's cache by then: a block
  // still held there costs a transfer between cores for each line written.
  // The taker starts on the second block, not on half the ring.
  static constexpr std::size_t Depth = 32;

  // The giver's side: `block` handed over, and an empty one in its place.
  // False once the taker has stopped (`block` is then left as it was).
  bool give(OutText& block) {
    const std::size_t slot = turns_.toGive();
    if (slot == Turns::None) return false;
    slots_[slot].swap(block);
    block.clear();
    turns_.given();
    return true;
  }
  // No more blocks: the end, with the error that ended the giving, if any.
  void close(std::exception_ptr error = nullptr) {
    turns_.end(std::move(error));
  }

  // The taker's side: the next block, nullptr at the end (after which the
  // giver's error, if any, is thrown) or once stopped; done() once it has
  // been read.
  const OutText* next() {
    const std::size_t slot = turns_.toTake();
    return slot == Turns::None ? nullptr : &slots_[slot];
  }
  void done() { turns_.taken(); }
  // The taker takes no more: the giver's next give() returns false, and
  // the taker's next() nullptr (it may be stopped by another thread).
  void stop() { turns_.stop(); }

 private:
  using Turns = bus::RingTurns<Depth, 2>;
  Turns turns_;
  OutText slots_[Depth];
};

}  // namespace i2cdec::smbus
