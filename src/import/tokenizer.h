#pragma once

// Reads an Input forward in fixed blocks and splits it into words at
// whitespace (VCD) or into lines (CSV), counting lines for error messages.
// Memory stays at one block whatever the input size.

#include <cstdint>
#include <memory>
#include <string_view>

#include "import/input.h"
#include "import/progress.h"

namespace i2cdec::import {

class TextScanner {
 public:
  TextScanner(Input& input, Progress* progress);

  // The next whitespace-separated word; false at the end of the input.  The
  // view stays valid until the next call.
  bool nextWord(std::string_view& word);
  // The next line without its line end (LF or CR LF); false at the end.
  bool nextLine(std::string_view& line);

  // Where the scanner reports how much of the input it has read.
  void setProgress(Progress* progress) { progress_ = progress; }

  // The line of the last word or line returned, from 1.
  std::uint64_t line() const { return line_; }

 private:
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
