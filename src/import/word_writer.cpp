#include "import/word_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "import/import_error.h"

namespace i2cdec::import {
namespace {

constexpr std::size_t BufferBytes = 1 << 18;

}  // namespace

void StdioWordSink::write(const std::uint8_t* bytes, std::size_t size) {
  if (std::fwrite(bytes, 1, size, file_) != size)
    throw ImportError("can't write " + name_ + ": " + std::strerror(errno));
}

WordWriter::WordWriter(WordSink& sink, bool everySample)
    : sink_(sink),
      everySample_(everySample),
      buffer_(new std::uint8_t[BufferBytes]) {}

void WordWriter::finish() {
  flushRun();
  pendingCount_ = 0;
  drain();
}

void WordWriter::flushRun() {
  if (pendingCount_ == 0) return;
  samples_ += pendingCount_;
  put(pending_,
      everySample_ ? pendingCount_ : std::min<std::uint64_t>(pendingCount_, 2));
  pendingCount_ = 0;
}

void WordWriter::put(Word word, std::uint64_t count) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word),
                                 static_cast<std::uint8_t>(word >> 8),
                                 static_cast<std::uint8_t>(word >> 16),
                                 static_cast<std::uint8_t>(word >> 24)};
  words_ += count;
  while (count > 0) {
    if (used_ == BufferBytes) drain();
    const std::size_t room = (BufferBytes - used_) / 4;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, room));
    std::uint8_t* out = buffer_.get() + used_;
    for (std::size_t i = 0; i < n; ++i) std::memcpy(out + 4 * i, bytes, 4);
    used_ += 4 * n;
    count -= n;
  }
}

void WordWriter::drain() {
  if (used_ > 0) sink_.write(buffer_.get(), used_);
  used_ = 0;
}

}  // namespace i2cdec::import
