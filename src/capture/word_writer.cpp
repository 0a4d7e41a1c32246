/*
 * Gathers runs of levels in a buffer of file-order words and hands them to a sink in bulk. A run
 * is held until other levels come, so that equal neighbours join, and is then stored in full or in
 * compact form. Each time the buffer is emptied, drain() also keeps the statistics on the lines,
 * so these are complete only after finish().
 */
#include "capture/word_writer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "capture/capture_error.h"

#if defined(I2CDEC_IMPORT_THREADS)
#include "capture/container/block_pipe.h"
#endif

namespace i2cdec::capture {
void StdioWordSink::write(const std::uint8_t* bytes, std::size_t size) {
  if (std::fwrite(bytes, 1, size, file_) != size)
    throw CaptureError("can't write " + name_ + ": " + std::strerror(errno));
}

#if defined(I2CDEC_IMPORT_THREADS)
struct ThreadedWordSink::State {
  explicit State(WordSink& sink)
      : taker(WordWriter::BufferWords * sizeof(Word), 4,
              [&sink](std::span<const std::uint8_t> bytes, std::uint64_t) {
                sink.write(bytes.data(), bytes.size());
              }) {}
  BlockTaker<std::uint8_t> taker;
};

ThreadedWordSink::ThreadedWordSink(WordSink& sink)
    : state_(new State(sink)), sink_(sink) {}

ThreadedWordSink::~ThreadedWordSink() = default;

void ThreadedWordSink::write(const std::uint8_t* bytes, std::size_t size) {
  BlockTaker<std::uint8_t>& taker = state_->taker;
  // No thread to be had: this writes itself.
  if (!taker.running()) return sink_.write(bytes, size);
  while (size > 0) {
    const std::span<std::uint8_t> block = taker.free();
    const std::size_t n = std::min(size, block.size());
    // Copied because the caller refills its buffer as soon as this returns, while the other thread
    // may still be writing.
    std::memcpy(block.data(), bytes, n);
    taker.publish(n, 0);
    bytes += n;
    size -= n;
  }
}

void ThreadedWordSink::finish() { state_->taker.finish(); }
#endif

WordWriter::WordWriter(WordSink& sink, bool everySample)
    : sink_(sink), everySample_(everySample), buffer_(new Word[BufferWords]) {}

void WordWriter::finish() {
  // The order matters: the held run goes into the buffer, the buffer to the sink, and only then is
  // the sink told that the last write is done.
  flushRun();
  pendingCount_ = 0;
  drain();
  sink_.finish();
}

void WordWriter::flushLongRun() {
  samples_ += pendingCount_;
  put(pending_,
      everySample_ ? pendingCount_ : bus::compactSamples(pendingCount_));
  pendingCount_ = 0;
}

void WordWriter::put(Word word, std::uint64_t count) {
  const Word stored = fileOrder(word);
  words_ += count;
  while (count > 0) {
    // A run may be longer than the buffer: 100'000 words into an empty one go in as 65'536, a
    // drain, then 34'464.
    if (used_ == BufferWords) drain();
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(count, BufferWords - used_));
    std::fill_n(buffer_.get() + used_, n, stored);
    used_ += n;
    count -= n;
  }
}

void WordWriter::drain() {
  // Which lines change, over the words as they go out, and where SCL rises
  // in the same word as SDA changes: the order of the two is lost there, and
  // the decoder reads a START or STOP.
  constexpr Word scl = fileOrder(SclBit), sda = fileOrder(SdaBit);
  const auto coincident = [](Word before, Word w) {
    return (~before & w & scl) != 0 && ((before ^ w) & sda) != 0;
  };
  Word any = 0, all = ~Word{0};
  std::uint64_t found = 0;
  const Word* words = buffer_.get();
  if (used_ > 0) {
    any = all = words[0];
    // The first word is compared with the last of the drain before, so that a rise across two
    // buffers is found. last_ starts with all bits set, so the first word of a capture can't count
    // as a rise.
    found = coincident(last_, words[0]);
  }
  for (std::size_t i = 1; i < used_; ++i) {
    any |= words[i];
    all &= words[i];
    found += static_cast<std::uint64_t>(coincident(words[i - 1], words[i]));
  }
  anyHigh_ |= any;
  allHigh_ &= all;
  // The place is looked for just once, in the first buffer that has such a word, which keeps the
  // counting loop above simple. Index 10 after 65'536 drained words is word 65'546 of the output.
  if (found > 0 && coincident_ == 0) {
    Word before = last_;
    for (std::size_t i = 0; i < used_; before = words[i++])
      if (coincident(before, words[i])) {
        firstCoincident_ = drained_ + i;
        break;
      }
  }
  coincident_ += found;
  if (used_ > 0) last_ = words[used_ - 1];
  drained_ += used_;
  if (used_ > 0)
    sink_.write(reinterpret_cast<const std::uint8_t*>(buffer_.get()),
                used_ * sizeof(Word));
  used_ = 0;
}

}  // namespace i2cdec::capture
