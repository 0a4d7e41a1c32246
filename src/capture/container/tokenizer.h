#pragma once

// Reads an Input forward in fixed blocks and splits it into words at
// whitespace (VCD) or into lines (CSV), counting lines for error messages.
// Memory stays at one block whatever the input size.

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "capture/input.h"
#include "capture/progress.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define I2CDEC_SCANNER_SSE2 1
#endif

namespace i2cdec::capture {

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

// 10^0 to 10^18, every power of ten a 64-bit signed number holds.
inline constexpr std::uint64_t PowersOfTen[19] = {1,
                                                  10,
                                                  100,
                                                  1000,
                                                  10000,
                                                  100000,
                                                  1000000,
                                                  10000000,
                                                  100000000,
                                                  1000000000,
                                                  10000000000,
                                                  100000000000,
                                                  1000000000000,
                                                  10000000000000,
                                                  100000000000000,
                                                  1000000000000000,
                                                  10000000000000000,
                                                  100000000000000000,
                                                  1000000000000000000};

// Decimal digits read eight at a time.  `v` holds up to eight ASCII digits
// as they lie in memory (the first in the lowest byte), zero bytes before
// them: their value.
inline std::uint64_t eightDigits(std::uint64_t v) {
  v = (v & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
  v = (v & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
  return (v & 0x0000FFFF0000FFFFull) * 42949672960001 >> 32;
}
// How many of the eight bytes of `v` (the first in the lowest byte) are
// digits before the first that is not.
inline unsigned digitBytes(std::uint64_t v) {
  constexpr std::uint64_t High = 0x8080808080808080ull;
  // A digit is a byte 0x30 to 0x39: it XORs to 0 to 9, which stays below
  // 0x80 after adding 0x76, when nothing else does.
  const std::uint64_t y = v ^ 0x3030303030303030ull;
  const std::uint64_t other =
      (((y & ~High) + 0x7676767676767676ull) | y) & High;
  return other == 0 ? 8 : static_cast<unsigned>(std::countr_zero(other)) / 8;
}
inline std::uint64_t loadLittle64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) {
    v = ((v & 0x00000000FFFFFFFFull) << 32) | (v >> 32);
    v = ((v & 0x0000FFFF0000FFFFull) << 16) |
        ((v >> 16) & 0x0000FFFF0000FFFFull);
    v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
  }
  return v;
}
// The value of the decimal digits that begin at `p`, with their number in
// `count`: 0 to 15, or 16 for sixteen or more (and then no value).  Reads
// the 16 bytes from `p` whatever they hold.
inline std::uint64_t leadingDigits(const char* p, unsigned& count) {
  const std::uint64_t first = loadLittle64(p);
  const unsigned n = digitBytes(first);
  if (n < 8) {
    count = n;
    return n == 0 ? 0 : eightDigits(first << (64 - 8 * n));
  }
  const std::uint64_t second = loadLittle64(p + 8);
  const unsigned m = digitBytes(second);
  count = 8 + m;
  if (m == 0) return eightDigits(first);
  if (m == 8) return 0;
  return eightDigits(first) * PowersOfTen[m] +
         eightDigits(second << (64 - 8 * m));
}

class TextScanner {
 public:
  TextScanner(Input& input, Progress* progress);

  // The next whitespace-separated word; false at the end of the input.  The
  // view stays valid until the next call.
  bool nextWord(std::string_view& word) {
#if defined(I2CDEC_SCANNER_SSE2)
    // Words come out of a window of 64 bytes whose spaces and line feeds
    // are one mask each, made once for every word in it.
    const std::uint8_t* data = buffer_.get();
    for (;;) {
      std::size_t rel = begin_ - windowBase_;
      if (!windowValid_ || begin_ < windowBase_ || rel >= 64) {
        if (end_ - begin_ < 64) break;
        loadWindow(data);
        rel = 0;
      }
      const std::uint64_t ahead = ~std::uint64_t{0} << rel;
      const std::uint64_t wordBytes = ~windowSpace_ & ahead;
      if (wordBytes == 0) {
        nextLine_ += fewBits(windowLineFeeds_ & ahead);
        begin_ = windowBase_ + 64;
        continue;
      }
      const unsigned start = static_cast<unsigned>(std::countr_zero(wordBytes));
      nextLine_ +=
          fewBits(windowLineFeeds_ & ahead & ((std::uint64_t{1} << start) - 1));
      const std::uint64_t spaces = windowSpace_ & (~std::uint64_t{0} << start);
      if (spaces == 0) {
        begin_ = windowBase_ + start;  // the word runs past the window
        break;
      }
      const unsigned stop = static_cast<unsigned>(std::countr_zero(spaces));
      line_ = nextLine_;
      word = std::string_view(
          reinterpret_cast<const char*>(data + windowBase_ + start),
          stop - start);
      begin_ = windowBase_ + stop;
      return true;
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

  // The unread bytes, for a reader's own loop over the common case: at
  // least `want` of them (want < ScannerBlock / 2) unless the input ends
  // sooner.  The view stays valid until the next call of any other member.
  std::string_view buffered(std::size_t want) {
    if (end_ - begin_ < want) refill();
    return {reinterpret_cast<const char*>(buffer_.get() + begin_),
            end_ - begin_};
  }
  // Takes `size` bytes of what buffered() gave, holding `lineFeeds` line
  // feeds, as read.
  void consume(std::size_t size, std::uint64_t lineFeeds) {
    begin_ += size;
    nextLine_ += lineFeeds;
  }

  // Where the scanner reports how much of the input it has read.
  void setProgress(Progress* progress) { progress_ = progress; }

  // The line of the last word or line returned, from 1.
  std::uint64_t line() const { return line_; }
  // For a line read before and taken up again now: the line errors name.
  void takeUpLine(std::uint64_t line) { line_ = line; }

  // Throws an CaptureError that puts that line before what went wrong.
  [[noreturn]] void fail(const std::string& what) const;

 private:
  bool nextWordAcrossBlocks(std::string_view& word);
#if defined(I2CDEC_SCANNER_SSE2)
  // The masks of the 64 bytes from begin_ on.
  void loadWindow(const std::uint8_t* data) {
    windowBase_ = begin_;
    windowSpace_ = windowLineFeeds_ = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const SpaceMasks m = spaceMasks(data + begin_ + 16 * k);
      windowSpace_ |= std::uint64_t{m.space} << (16 * k);
      windowLineFeeds_ |= std::uint64_t{m.lineFeed} << (16 * k);
    }
    windowValid_ = true;
  }
  // The bits set in `x`: most often none or one, and no popcount, which
  // some targets make a call.
  static unsigned fewBits(std::uint64_t x) {
    if ((x & (x - 1)) == 0) return x != 0;
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
  }
  std::size_t windowBase_ = 0;
  std::uint64_t windowSpace_ = 0, windowLineFeeds_ = 0;
  bool windowValid_ = false;  // cleared when refill() moves the bytes
#endif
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

}  // namespace i2cdec::capture
