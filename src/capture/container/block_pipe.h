#pragma once

// Blocks handed from a thread that makes them (inflating a session, finding
// runs) to the thread that reads them (finding runs, writing words, stepping
// a decoder), in order, through a few fixed buffers, so that the two take
// turns on two processors instead of one.  An error on the making side
// reaches the reading side after the blocks made before it; a reader that stops
// early cancels the maker.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

namespace i2cdec::capture {

// Blocks of `Item`s (bytes, unless said otherwise).
template <typename Item>
class BlockPipeOf {
 public:
  BlockPipeOf(std::size_t blockSize, std::size_t blocks)
      : blockSize_(blockSize), slots_(blocks) {
    for (Slot& slot : slots_) slot.items.reset(new Item[blockSize]);
  }

  // Thrown by free() to the maker once the reader has cancelled.
  struct Cancelled {};

  // The maker's side.  The block to fill next, the same one until it is
  // published; waits while every block is still being read.
  std::span<Item> free() {
    std::unique_lock lock(mutex_);
    await(lock, [&] { return queued_ < slots_.size() || cancelled_; });
    if (cancelled_) throw Cancelled{};
    return {slots_[(first_ + queued_) % slots_.size()].items.get(), blockSize_};
  }
  // The block from free() holds `size` items; `progress` goes with it.
  void publish(std::size_t size, std::uint64_t progress) {
    {
      std::lock_guard lock(mutex_);
      Slot& slot = slots_[(first_ + queued_) % slots_.size()];
      slot.size = size;
      slot.progress = progress;
      ++queued_;
    }
    changed();
  }
  // No more blocks; `error`, when set, is thrown to the reader after them.
  void finish(std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      error_ = std::move(error);
    }
    changed();
  }

  // The reader's side.  The next block, when the one before is read; false
  // after the last.  The bytes stay valid until the next call.
  struct Block {
    std::span<const Item> items;
    std::uint64_t progress = 0;
  };
  bool next(Block& block) {
    std::unique_lock lock(mutex_);
    if (holding_) {
      first_ = (first_ + 1) % slots_.size();
      --queued_;
      holding_ = false;
      changed();
    }
    await(lock, [&] { return queued_ > 0 || finished_; });
    if (queued_ == 0) {
      if (error_ && !cancelled_) std::rethrow_exception(error_);
      return false;
    }
    const Slot& slot = slots_[first_];
    block = {{slot.items.get(), slot.size}, slot.progress};
    holding_ = true;
    return true;
  }
  // The reader reads no more: free() throws from now on.
  void cancel() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    changed();
  }

 private:
  // Waits with `lock` held until `ready()`.  A block takes some tens of
  // microseconds, and a sleep and a wake-up cost about that or (on a
  // virtual machine) several times more, so the wait first yields the
  // processor, unlocked, for some hundreds of microseconds before it sleeps.
  template <typename Ready>
  void await(std::unique_lock<std::mutex>& lock, const Ready& ready) {
    if (ready()) return;
    lock.unlock();
    const std::size_t seen = changes_.load(std::memory_order_relaxed);
    for (int i = 0; i < 512 && changes_.load(std::memory_order_relaxed) == seen;
         ++i)
      std::this_thread::yield();
    lock.lock();
    changed_.wait(lock, ready);
  }
  // After every change of the state below.
  void changed() {
    changes_.fetch_add(1, std::memory_order_relaxed);
    changed_.notify_all();
  }

  struct Slot {
    std::unique_ptr<Item[]> items;
    std::size_t size = 0;
    std::uint64_t progress = 0;
  };
  const std::size_t blockSize_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<std::size_t> changes_{0};
  std::size_t first_ = 0;   // the oldest block published and not yet read
  std::size_t queued_ = 0;  // blocks published and not yet read
  bool holding_ = false;    // the reader has slots_[first_]
  bool finished_ = false;
  bool cancelled_ = false;
  std::exception_ptr error_;
};

using BlockPipe = BlockPipeOf<std::uint8_t>;

// A pipe whose blocks are taken on a thread of its own, each by `take`
// with its progress.  What `take` throws cancels the pipe and comes out of
// the giving side's next free() or of finish(); the destructor waits for
// the blocks published so far.  running() is false where no thread was to
// be had: the caller then takes its blocks itself.
template <typename Item>
class BlockTaker {
 public:
  using Take = std::function<void(std::span<const Item>, std::uint64_t)>;
  BlockTaker(std::size_t blockSize, std::size_t blocks, Take take)
      : pipe_(blockSize, blocks), take_(std::move(take)) {
    try {
      thread_ = std::thread([this] {
        try {
          for (typename BlockPipeOf<Item>::Block block; pipe_.next(block);)
            take_(block.items, block.progress);
        } catch (...) {
          error_ = std::current_exception();
          pipe_.cancel();
        }
      });
    } catch (const std::system_error&) {
    }
  }
  ~BlockTaker() { stop(); }
  BlockTaker(const BlockTaker&) = delete;
  BlockTaker& operator=(const BlockTaker&) = delete;

  bool running() const { return thread_.joinable(); }
  // The block to fill next; throws what `take` threw.
  std::span<Item> free() {
    try {
      return pipe_.free();
    } catch (const typename BlockPipeOf<Item>::Cancelled&) {
      std::rethrow_exception(error_);
    }
  }
  void publish(std::size_t size, std::uint64_t progress) {
    pipe_.publish(size, progress);
  }
  // After the last block: waits until every block is taken, and throws
  // what `take` threw.
  void finish() {
    stop();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void stop() {
    if (!thread_.joinable()) return;
    pipe_.finish(nullptr);
    thread_.join();
  }

  BlockPipeOf<Item> pipe_;
  Take take_;
  std::exception_ptr error_;  // take's, set before the pipe is cancelled
  std::thread thread_;        // last: it uses the members above
};

}  // namespace i2cdec::capture
