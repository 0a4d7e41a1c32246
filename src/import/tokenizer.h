#pragma once

// Reads an Input forward in fixed blocks and splits it into words at
// whitespace (VCD) or into lines (CSV), counting lines for error messages.
// Memory stays at one block whatever the input size.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "import/input.h"
#include "import/progress.h"

namespace i2cdec::import {

// 1 for whitespace, 2 for a line feed, 0 for anything else.
inline constexpr struct SpaceTable {
  std::uint8_t kind[256] = {};
  constexpr SpaceTable() {
    for (unsigned char c : {' ', '\t', '\r', '\f', '\v'}) kind[c] = 1;
    kind[static_cast<unsigned char>('\n')] = 2;
  }
} SpaceKinds;

class TextScanner {
 public:
  TextScanner(Input& input, Progress* progress);

  // The next whitespace-separated word; false at the end of the input.  The
  // view stays valid until the next call.
  bool nextWord(std::string_view& word) {
    // The common case inline: the whole word and the space before it are in
    // the buffer.
    const std::uint8_t* data = buffer_.get();
    std::size_t b = begin_;
    const std::size_t e = end_;
    std::uint64_t lines = nextLine_;
    for (; b < e; ++b) {
      const std::uint8_t kind = SpaceKinds.kind[data[b]];
      if (kind == 0) break;
      lines += kind >> 1;
    }
    begin_ = b;
    nextLine_ = lines;
    std::size_t i = b;
    while (i < e && SpaceKinds.kind[data[i]] == 0) ++i;
    if (i == e) return nextWordAcrossBlocks(word);
    line_ = lines;
    word = std::string_view(reinterpret_cast<const char*>(data + b), i - b);
    begin_ = i;
    return true;
  }
  // The next line without its line end (LF or CR LF); false at the end.
  bool nextLine(std::string_view& line);

  // Where the scanner reports how much of the input it has read.
  void setProgress(Progress* progress) { progress_ = progress; }

  // The line of the last word or line returned, from 1.
  std::uint64_t line() const { return line_; }

  // Throws an ImportError that puts that line before what went wrong.
  [[noreturn]] void fail(const std::string& what) const;

 private:
  bool nextWordAcrossBlocks(std::string_view& word);
  // Moves the unread rest to the front and reads more; false when nothing
  // more could be had.
  bool refill();

  Input& input_;
  Progress* progress_;
  // Not zeroed: only bytes read into it are looked at.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  std::uint64_t offset_ = 0;  // input bytes read so far
  std::uint64_t line_ = 1;
  std::uint64_t nextLine_ = 1;  // line of the next unread byte
};

// The longest word or line a scanner accepts.
inline constexpr std::size_t ScannerBlock = 1 << 20;

}  // namespace i2cdec::import
