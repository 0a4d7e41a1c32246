#pragma once

// Turns runs of bus levels into capture words, the one place that knows what
// the decoder makes of neighbouring samples.
//
// A sample equal to the one before it has no clock rise and no SDA change,
// so the decoder does nothing in it but reset the transfer kind when it is
// Idle, and doing that twice is doing it once.  A run of n >= 2 equal
// samples therefore decodes like a run of 2, and the compact output writes
// each run as min(n, 2) words.  It must not write 1: the second sample of a
// run is the idle sample that ends a transfer after a STOP; without it a
// START in the next change would keep the transfer kind.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "capture/run_consumer.h"

namespace i2cdec::capture {

// Where the words go: a file or memory.
class WordSink {
 public:
  virtual ~WordSink() = default;
  // Writes all of `bytes`; throws CaptureError when it can't.
  virtual void write(const std::uint8_t* bytes, std::size_t size) = 0;
  // After the last write: returns when every byte has been handed on, and
  // throws what went wrong on the way.
  virtual void finish() {}
};

class StdioWordSink final : public WordSink {
 public:
  StdioWordSink(std::FILE* file, std::string name)
      : file_(file), name_(std::move(name)) {}
  void write(const std::uint8_t* bytes, std::size_t size) override;

 private:
  std::FILE* file_;
  std::string name_;
};

#if defined(I2CDEC_IMPORT_THREADS)
// Hands the bytes to `sink` on a thread of its own, so that the kernel's
// copying into the file takes no time from reading the capture.  What
// `sink` throws comes out of a later write() or finish().
class ThreadedWordSink final : public WordSink {
 public:
  explicit ThreadedWordSink(WordSink& sink);
  ~ThreadedWordSink() override;
  void write(const std::uint8_t* bytes, std::size_t size) override;
  void finish() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
  WordSink& sink_;
};
#endif

class StringWordSink final : public WordSink {
 public:
  void write(const std::uint8_t* bytes, std::size_t size) override {
    text.append(reinterpret_cast<const char*>(bytes), size);
  }
  std::string text;
};

class WordWriter final : public RunConsumer {
 public:
  WordWriter(WordSink& sink, bool everySample);

  // `count` more samples with these levels.  Runs with equal levels join.
  void run(Word levels, std::uint64_t count) override {
    if (levels == pending_) {
      pendingCount_ += count;
      return;
    }
    flushRun();
    pending_ = levels;
    pendingCount_ = count;
  }

  // Writes what is pending; call once, after the last run.
  void finish() override;
  WordWriter* wordWriter() override { return this; }

  // The words held before they go to the sink in one write.
  static constexpr std::size_t BufferWords = 1 << 16;

  // For finders that write the words themselves: writes what is pending
  // and returns room for `n` words (at most BufferWords).
  Word* room(std::size_t n) {
    flushRun();
    if (BufferWords - used_ < n) drain();
    return buffer_.get() + used_;
  }
  // `words` words were put in the room, little-endian, standing for
  // `samples` samples: all of them, or compact, whole runs.
  void wrote(std::size_t words, std::uint64_t samples) {
    used_ += words;
    words_ += words;
    samples_ += samples;
  }

  bool everySample() const { return everySample_; }
  // After finish(): the bus bits that were high in some word and low in
  // another (a line that never changes has its bit clear).
  Word changedBits() const {
    return fileOrder(anyHigh_) & ~fileOrder(allHigh_) & (SclBit | SdaBit);
  }
  // After finish(): the words where SCL rises as SDA changes, and the
  // first of them (its index in the file).
  std::uint64_t coincidentRises() const { return coincident_; }
  std::uint64_t firstCoincidentRise() const { return firstCoincident_; }
  std::uint64_t samples() const override { return samples_ + pendingCount_; }
  std::uint64_t words() const { return words_; }

 private:
  void flushRun() {
    if (pendingCount_ == 0) return;
    if (!everySample_ && used_ + 2 <= BufferWords) {
      // The common case of compact output: one or two words, both stored
      // and the second kept only for a run of two or more.
      samples_ += pendingCount_;
      const Word stored = fileOrder(pending_);
      const std::size_t n = pendingCount_ < 2 ? 1 : 2;
      buffer_[used_] = stored;
      buffer_[used_ + 1] = stored;
      used_ += n;
      words_ += n;
      pendingCount_ = 0;
      return;
    }
    flushLongRun();
  }
  void flushLongRun();
  void put(Word word, std::uint64_t count);

  // The word as it lies in the file: little-endian.
  static constexpr Word fileOrder(Word w) {
    if constexpr (std::endian::native == std::endian::big) {
      return (w >> 24) | (w >> 8 & 0xff00u) | (w << 8 & 0xff0000u) | (w << 24);
    }
    return w;
  }

  void drain();

  WordSink& sink_;
  bool everySample_;
  Word pending_ = 0;
  std::uint64_t pendingCount_ = 0;
  std::uint64_t samples_ = 0;
  std::uint64_t words_ = 0;
  std::unique_ptr<Word[]> buffer_;         // little-endian words, not zeroed
  Word anyHigh_ = 0, allHigh_ = ~Word{0};  // over the words written
  std::size_t used_ = 0;                   // words in buffer_
  Word last_ = ~Word{0};  // the last word written; both lines high before
  std::uint64_t coincident_ = 0, firstCoincident_ = 0;
  std::uint64_t drained_ = 0;  // words gone to the sink
};

}  // namespace i2cdec::capture
