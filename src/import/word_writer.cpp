#include "import/word_writer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "import/import_error.h"

namespace i2cdec::import {
namespace {

constexpr std::size_t BufferWords = 1 << 16;

// The word as it lies in the file: little-endian.
Word fileOrder(Word w) {
  if constexpr (std::endian::native == std::endian::big) {
    return (w >> 24) | (w >> 8 & 0xff00u) | (w << 8 & 0xff0000u) | (w << 24);
  }
  return w;
}

}  // namespace

void StdioWordSink::write(const std::uint8_t* bytes, std::size_t size) {
  if (std::fwrite(bytes, 1, size, file_) != size)
    throw ImportError("can't write " + name_ + ": " + std::strerror(errno));
}

WordWriter::WordWriter(WordSink& sink, bool everySample)
    : sink_(sink), everySample_(everySample), buffer_(new Word[BufferWords]) {}

void WordWriter::finish() {
  flushRun();
  pendingCount_ = 0;
  drain();
}

void WordWriter::flushRun() {
  if (pendingCount_ == 0) return;
  samples_ += pendingCount_;
  if (!everySample_ && used_ + 2 <= BufferWords) {
    // The common case of compact output: one or two words, both stored and
    // the second kept only for a run of two or more.
    const Word stored = fileOrder(pending_);
    const std::size_t n = pendingCount_ < 2 ? 1 : 2;
    buffer_[used_] = stored;
    buffer_[used_ + 1] = stored;
    used_ += n;
    words_ += n;
  } else {
    put(pending_, everySample_ ? pendingCount_
                               : std::min<std::uint64_t>(pendingCount_, 2));
  }
  pendingCount_ = 0;
}

void WordWriter::put(Word word, std::uint64_t count) {
  const Word stored = fileOrder(word);
  words_ += count;
  while (count > 0) {
    if (used_ == BufferWords) drain();
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(count, BufferWords - used_));
    std::fill_n(buffer_.get() + used_, n, stored);
    used_ += n;
    count -= n;
  }
}

void WordWriter::drain() {
  if (used_ > 0)
    sink_.write(reinterpret_cast<const std::uint8_t*>(buffer_.get()),
                used_ * sizeof(Word));
  used_ = 0;
}

}  // namespace i2cdec::import
