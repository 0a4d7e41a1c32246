/*
 * Holds the scanner's slower paths: refilling the buffer, words that meet its end, and lines.
 * Unread bytes lie from begin_ to end_, and refill() moves them to the front before reading, so
 * positions must be worked out again after it. nextLine_ follows the read position, while line_
 * stays with the word or line being returned, for fail() to name.
 */
#include "capture/container/tokenizer.h"

#include <cstring>

#include "capture/capture_error.h"

namespace i2cdec::capture {
namespace {

inline bool isSpace(std::uint8_t c) { return SpaceKinds.kind[c] != 0; }

}  // namespace

TextScanner::TextScanner(Input& input, Progress* progress)
    : input_(input),
      progress_(progress),
      buffer_(new std::uint8_t[ScannerBlock]) {}

void TextScanner::fail(const std::string& what) const {
  throw CaptureError("line " + std::to_string(line_) + ": " + what);
}

bool TextScanner::refill() {
#if defined(I2CDEC_SCANNER_SSE2)
  // The window's masks describe buffer positions whose bytes are about to change.
  windowValid_ = false;
#endif
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // False means either a full buffer or the end of the input; callers tell them apart by whether
  // the unread bytes fill ScannerBlock.
  if (end_ == ScannerBlock) return false;  // full: the caller decides
  const std::size_t got = input_.read(
      offset_, std::span(buffer_.get() + end_, ScannerBlock - end_));
  offset_ += got;
  end_ += got;
  if (progress_ != nullptr) progress_->update(offset_);
  return got > 0;
}

bool TextScanner::nextWordAcrossBlocks(std::string_view& word) {
  // Skip whitespace, counting lines.
  for (;;) {
    while (begin_ < end_) {
      const std::uint8_t kind = SpaceKinds.kind[buffer_[begin_]];
      if (kind == 0) break;
      // Adds 1 for a line feed (kind 2) and 0 for other whitespace (kind 1).
      nextLine_ += kind >> 1;
      ++begin_;
    }
    if (begin_ < end_) break;
    if (!refill()) return false;
  }
  // Set before the word is scanned, so that a failure on its length names the line it starts on.
  line_ = nextLine_;
  std::size_t i = begin_;
  for (;;) {
    while (i < end_ && !isSpace(buffer_[i])) ++i;
    if (i < end_) break;
    const std::size_t scanned = i - begin_;
    const bool more = refill();  // moves the word to the front
    // Scanning resumes where it stopped: a word with 6 bytes seen at the buffer's end continues at
    // index 6 after the move.
    i = begin_ + scanned;
    if (!more) {
      if (end_ - begin_ == ScannerBlock)
        fail("a word longer than " + std::to_string(ScannerBlock) + " bytes");
      break;  // the input ends with this word
    }
  }
  word = std::string_view(reinterpret_cast<const char*>(buffer_.get() + begin_),
                          i - begin_);
  // The space after the word stays unread, so a line feed there is counted by the next call.
  begin_ = i;
  return true;
}

bool TextScanner::nextLine(std::string_view& line) {
  if (begin_ == end_ && !refill()) return false;
  line_ = nextLine_;
  std::size_t i = begin_;
  for (;;) {
    const void* found = std::memchr(buffer_.get() + i, '\n', end_ - i);
    if (found != nullptr) {
      i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) -
                                   buffer_.get());
      break;
    }
    const std::size_t scanned = end_ - begin_;
    if (!refill()) {
      if (end_ - begin_ == ScannerBlock)
        fail("a line longer than " + std::to_string(ScannerBlock) + " bytes");
      // The input ended without a line feed; what is left is the last line.
      i = end_;
      break;
    }
    i = begin_ + scanned;
  }
  std::size_t stop = i;
  // Takes off one CR at most: "a,b\r\n" gives "a,b". The test against begin_ keeps an empty line
  // from looking at the byte before it.
  if (stop > begin_ && buffer_[stop - 1] == '\r') --stop;
  line = std::string_view(reinterpret_cast<const char*>(buffer_.get() + begin_),
                          stop - begin_);
  begin_ = i < end_ ? i + 1 : i;
  ++nextLine_;
  return true;
}

}  // namespace i2cdec::capture
