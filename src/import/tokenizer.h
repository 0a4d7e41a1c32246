#pragma once

// Reads an Input forward in fixed blocks and splits it into words at
// whitespace (VCD) or into lines (CSV), counting lines for error messages.
// Memory stays at one block whatever the input size.

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "import/input.h"
#include "import/progress.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define I2CDEC_SCANNER_SSE2 1
#endif

namespace i2cdec::import {

// 1 for whitespace, 2 for a line feed, 0 for anything else.
inline constexpr struct SpaceTable {
  std::uint8_t kind[256] = {};
  constexpr SpaceTable() {
    for (unsigned char c : {' ', '\t', '\r', '\f', '\v'}) kind[c] = 1;
    kind[static_cast<unsigned char>('\n')] = 2;
  }
} SpaceKinds;

#if defined(I2CDEC_SCANNER_SSE2)
// Bit k set when byte k of the 16 at `p` is whitespace (as SpaceKinds has
// it: space, tab, CR, FF, VT, LF), and when it is a line feed.
struct SpaceMasks {
  unsigned space;
  unsigned lineFeed;
};
inline SpaceMasks spaceMasks(const std::uint8_t* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Tab to CR are 9 to 13; bytes from 0x80 compare as negative.
  const __m128i controls =
      _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(8)),
                    _mm_cmplt_epi8(bytes, _mm_set1_epi8(14)));
  const __m128i spaces =
      _mm_or_si128(controls, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')));
  const __m128i lineFeeds = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'));
  return {static_cast<unsigned>(_mm_movemask_epi8(spaces)),
          static_cast<unsigned>(_mm_movemask_epi8(lineFeeds))};
}
#endif

class TextScanner {
 public:
  TextScanner(Input& input, Progress* progress);

  // The next whitespace-separated word; false at the end of the input.  The
  // view stays valid until the next call.
  bool nextWord(std::string_view& word) {
#if defined(I2CDEC_SCANNER_SSE2)
    // Sixteen bytes at a time while they are in the buffer: the space
    // before the word and the word itself are found with two masks.
    if (end_ - begin_ >= 32) {
      const std::uint8_t* data = buffer_.get();
      std::size_t b = begin_;
      std::uint64_t lines = nextLine_;
      // Line feeds among the first `count` bytes of a mask, counted without
      // branches (and without popcount, which some targets make a call).
      const auto feeds = [](unsigned lineFeed, unsigned count) {
        unsigned x = lineFeed & ((1u << count) - 1);
        x = x - ((x >> 1) & 0x5555u);
        x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
        x = (x + (x >> 4)) & 0x0f0fu;
        return (x + (x >> 8)) & 0x1fu;
      };
      SpaceMasks m = spaceMasks(data + b);
      while (m.space == 0xffff) {
        lines += feeds(m.lineFeed, 16);
        b += 16;
        if (end_ - b < 32) {
          begin_ = b;
          nextLine_ = lines;
          return nextWordPortable(word);
        }
        m = spaceMasks(data + b);
      }
      const unsigned skip =
          static_cast<unsigned>(std::countr_zero(~m.space & 0xffffu));
      lines += feeds(m.lineFeed, skip);
      b += skip;
      // The word ends at the next space: in this window, or the next one.
      unsigned after = m.space >> skip;
      if (after == 0) after = spaceMasks(data + b).space;
      if (after != 0) {
        const unsigned length = static_cast<unsigned>(std::countr_zero(after));
        line_ = nextLine_ = lines;
        word =
            std::string_view(reinterpret_cast<const char*>(data + b), length);
        begin_ = b + length;
        return true;
      }
      begin_ = b;
      nextLine_ = lines;
    }
#endif
    return nextWordPortable(word);
  }

 private:
  bool nextWordPortable(std::string_view& word) {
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

 public:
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
