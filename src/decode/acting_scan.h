#pragma once

// Finding the acting samples: 16 at a time with SSE2, 32 with AVX2, and the
// walks that step the machine through them a block at a time.  Included by
// i2c_decoder.cpp alone, after machine.h.

#include <bit>
#include <cstddef>
#include <span>

#include "decode/machine.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define I2CDEC_HAVE_SSE2 1
#endif
// The AVX2 kernel needs per-function targets and a processor check at run
// time, which GCC and Clang give on x86-64.
#if defined(I2CDEC_HAVE_SSE2) && defined(__x86_64__) && \
    (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define I2CDEC_HAVE_AVX2 1
#endif

namespace i2cdec {
namespace {

#if defined(I2CDEC_HAVE_SSE2)
// Bit k set when sample at[k] acts, for k in 0..15; reads at[-1] too.
unsigned actingMask16(const SampleWord* at) {
  const auto lanes = [](const SampleWord* p) {
    const __m128i current =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i previous =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    const __m128i changed = _mm_xor_si128(current, previous);
    // Bit 16: SCL now and (no SCL before, or SDA (bit 17) changed).
    const __m128i acting =
        _mm_or_si128(_mm_andnot_si128(previous, current),
                     _mm_and_si128(current, _mm_srli_epi32(changed, 1)));
    // Bit 16 to the sign bit, one bit per lane.
    return static_cast<unsigned>(
        _mm_movemask_ps(_mm_castsi128_ps(_mm_slli_epi32(acting, 15))));
  };
  return lanes(at) | lanes(at + 4) << 4 | lanes(at + 8) << 8 |
         lanes(at + 12) << 12;
}
#endif

#if defined(I2CDEC_HAVE_AVX2)
// Bit k set when sample at[k] acts, for k in 0..31, eight lanes at a time.
__attribute__((target("avx2"))) inline std::uint32_t actingMask32(
    const SampleWord* at) {
  std::uint32_t mask = 0;
  for (int block = 0; block < 4; ++block) {
    const SampleWord* p = at + 8 * block;
    const __m256i current =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i previous =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
    const __m256i changed = _mm256_xor_si256(current, previous);
    const __m256i acting = _mm256_or_si256(
        _mm256_andnot_si256(previous, current),
        _mm256_and_si256(current, _mm256_srli_epi32(changed, 1)));
    mask |= static_cast<std::uint32_t>(_mm256_movemask_ps(
                _mm256_castsi256_ps(_mm256_slli_epi32(acting, 15))))
            << (8 * block);
  }
  return mask;
}

// The acting samples of a 32-sample block, those of them that are
// conditions (SDA changed under a high SCL), and the samples whose SDA is
// high; bit k for sample k of the block.
struct BlockMasks {
  std::uint32_t acting;
  std::uint32_t conditions;
  std::uint32_t sdaHigh;
};

// Gives the masks of consecutive 32-sample blocks.  SCL and SDA of each
// sample become one bit each; the edges come from those bits, the last
// sample of one block being the previous sample of the next block's first.
class BlockScanner {
 public:
  // `before`: the sample ahead of the first block.
  explicit BlockScanner(SampleWord before)
      : lastScl_((before & SclMask) != 0), lastSda_((before & SdaMask) != 0) {}

  __attribute__((target("avx2,bmi"))) BlockMasks next(const SampleWord* at) {
    const __m256i busBits = _mm256_set1_epi16(3);
    // SCL in bit 0 and SDA in bit 1 of one byte per sample; the packs
    // interleave 128-bit halves, which the permutation puts back in order.
    const __m256i low = _mm256_and_si256(
        _mm256_packus_epi32(busLevels(at), busLevels(at + 8)), busBits);
    const __m256i high = _mm256_and_si256(
        _mm256_packus_epi32(busLevels(at + 16), busLevels(at + 24)), busBits);
    const __m256i levels =
        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high),
                                    _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const auto scl = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_slli_epi16(levels, 7)));
    const auto sda = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_slli_epi16(levels, 6)));
    const std::uint32_t sclBefore = scl << 1 | lastScl_;
    const std::uint32_t sdaBefore = sda << 1 | lastSda_;
    lastScl_ = scl >> 31;
    lastSda_ = sda >> 31;
    const std::uint32_t conditions = scl & (sda ^ sdaBefore);
    return {(scl & ~sclBefore) | conditions, conditions, sda};
  }

 private:
  // Eight samples shifted down so that SCL is bit 0 and SDA bit 1.
  __attribute__((target("avx2"))) static __m256i busLevels(
      const SampleWord* at) {
    return _mm256_srli_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), 16);
  }

  std::uint32_t lastScl_;
  std::uint32_t lastSda_;
};
#endif

// Steps the machine through every acting sample of whole blocks of `Width`
// samples from `i` on; leaves `i` at the first sample not yet looked at.
template <std::size_t Width, typename ActingMask>
bool walkBlocks(std::span<const SampleWord> samples, std::size_t& i,
                Machine& machine, ActingMask actingMask) {
  const SampleWord* const words = samples.data();
  for (; i + Width <= samples.size(); i += Width) {
    for (auto mask = actingMask(words + i); mask != 0; mask &= mask - 1) {
      const std::size_t at =
          i + static_cast<std::size_t>(std::countr_zero(mask));
      if (!machine.step(at, words[at], words[at - 1])) return false;
    }
  }
  return true;
}

#if defined(I2CDEC_HAVE_AVX2)
// The 32-sample walks go a stretch at a time, on a copy of the machine that
// the compiler can keep in registers (the log's byte stores could alias a
// machine reached through a reference).  Each tells how many samples of
// its stretch acted.
constexpr std::size_t StretchSamples = 8192;
// Stretches with at least this many acting samples, four a block, go
// through the gathering walk.
constexpr unsigned BusyStretch = StretchSamples / 8;

// Blocks from `i` to `end` (a multiple of 32 samples on), one step per
// acting sample.
__attribute__((target("avx2,bmi,popcnt"))) bool walkSparse(
    const SampleWord* words, std::size_t& i, std::size_t end, Machine& shared,
    unsigned& acted) {
  Machine machine = shared;
  unsigned count = 0;
  bool ok = true;
  for (; ok && i < end; i += 32) {
    auto mask = actingMask32(words + i);
    count += static_cast<unsigned>(std::popcount(mask));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at =
          i + static_cast<std::size_t>(std::countr_zero(mask));
      if (!machine.step(at, words[at], words[at - 1])) {
        ok = false;
        break;
      }
    }
  }
  shared = machine;
  acted = count;
  return ok;
}
#endif

}  // namespace
}  // namespace i2cdec
