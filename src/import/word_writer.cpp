/*
 * Gathers sample words in a fixed buffer and hands it to the sink in blocks, already in file byte
 * order. finish() sends the last run and then whatever the partly filled buffer still holds.
 */
#include "import/word_writer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "import/import_error.h"

namespace i2cdec::import {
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

void WordWriter::flushLongRun() {
  samples_ += pendingCount_;
  // Without everySample_ a run is stored as at most two words while samples_ counts it whole: a
  // run of 1000 adds 1000 to samples_ but 2 to words_.
  put(pending_,
      everySample_ ? pendingCount_ : std::min<std::uint64_t>(pendingCount_, 2));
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
