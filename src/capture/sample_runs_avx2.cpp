// The AVX2 finders (see sample_runs.h): compiled with a per-function target
// and run only where the processor says it has AVX2.
#include <algorithm>
#include <array>
#include <cstring>

#include "capture/sample_finders.h"

// The AVX2 finders need a per-function target and a processor check at run
// time, which GCC and Clang give on x86-64.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

namespace i2cdec::capture::finders {
namespace {
// The words of eight samples are made in the eight lanes of a register and
// stored straight into the writer's buffer.  Every sample: that is all.
// Compact: in each 64 samples, a mask of SCL and one of SDA give the
// samples that differ from the one before, each the start of a run.  The
// compact words of a run are its first sample and, when it has one, its
// second, so the words to keep are the starts and the samples after them;
// each eight lanes are packed down to the kept ones with a permutation
// from a table, with no branch per run.  The run open at the end of a
// segment is taken back out of the words and handed to the writer as a
// run, to join the samples after it.

// For each byte k, the positions of its set bits in order, one per byte.
constexpr std::array<std::uint64_t, 256> keptLanes() {
  std::array<std::uint64_t, 256> table{};
  for (unsigned k = 0; k < 256; ++k) {
    std::uint64_t lanes = 0;
    unsigned used = 0;
    for (unsigned bit = 0; bit < 8; ++bit)
      if (k >> bit & 1) lanes |= std::uint64_t{bit} << (8 * used++);
    table[k] = lanes;
  }
  return table;
}
constexpr std::array<std::uint64_t, 256> KeptLanes = keptLanes();

constexpr std::size_t Group = 64;
// Samples per segment: its words, and the eight a store may write past
// them, fit in the writer's buffer.
constexpr std::size_t Segment = 1 << 14;
static_assert(Segment + 8 <= WordWriter::BufferWords);

// The compact words of the `m` samples of a segment from `source`, which
// gives, for each 64 samples, the masks of SCL and SDA (group()) and then
// the words of each eight of them (words()), and the levels of any one.
// `w` is the source's to keep words in between; it lives here, so that
// they can stay in registers.
template <typename Source>
__attribute__((target("avx2,popcnt"))) inline void compactAvx2(
    Source& source, std::size_t m, WordWriter& writer) {
  const Word firstLevels = source.levels(0);
  // The sample before the first is taken to be the first, so that a run
  // going on from the writer's last is no change here.
  std::uint64_t lastScl = firstLevels & SclBit ? 1 : 0;
  std::uint64_t lastSda = firstLevels & SdaBit ? 1 : 0;
  std::uint64_t carry = 0;  // a change in the last sample of a group
  std::size_t first = m;    // the first change
  std::size_t open = 0;     // the last change so far
  Word* out = nullptr;
  std::size_t used = 0;
  for (std::size_t g = 0; g < m; g += Group) {
    const std::size_t count = std::min(Group, m - g);
    std::uint64_t scl, sda;
    __m256i w[8];
    source.group(g, count, scl, sda, w);
    const std::uint64_t valid =
        count == Group ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
    const std::uint64_t changed =
        ((scl ^ (scl << 1 | lastScl)) | (sda ^ (sda << 1 | lastSda))) & valid;
    const std::uint64_t keep = (changed | changed << 1 | carry) & valid;
    lastScl = scl >> 63;
    lastSda = sda >> 63;
    carry = changed >> 63;
    if (keep == 0) continue;
    if (out == nullptr) {
      // The first change: the samples before it go on from the writer's
      // run, and the words from here go straight to its buffer.
      first = g + static_cast<std::size_t>(std::countr_zero(changed));
      writer.run(firstLevels, first);
      out = writer.room(m + 8);
    }
    for (unsigned r = 0; r < 8; ++r) {
      const unsigned kept = static_cast<unsigned>(keep >> (8 * r)) & 0xff;
      const __m256i lanes = _mm256_cvtepu8_epi32(
          _mm_cvtsi64_si128(static_cast<long long>(KeptLanes[kept])));
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(out + used),
          _mm256_permutevar8x32_epi32(source.words(r, w), lanes));
      used += static_cast<std::size_t>(std::popcount(kept));
    }
    if (changed != 0)
      open = g + 63 - static_cast<std::size_t>(std::countl_zero(changed));
  }
  if (out == nullptr) {
    writer.run(firstLevels, m);
    return;
  }
  // The last run's words, its first sample and the one after it if the
  // segment has it, come back out: it is handed on as a run.
  used -= open + 1 < m ? 2 : 1;
  writer.wrote(used, open - first);
  writer.run(source.levels(open), m - open);
}

// Packed samples of `Unit` bytes as a source for compactAvx2().
template <std::size_t Unit>
class PackedSamples {
 public:
  PackedSamples(const SampleLayout& layout, const std::uint8_t* q)
      : levelsOf_(layout),
        q_(q),
        sclShift_(_mm_cvtsi32_si128(layout.sclBit)),
        sdaShift_(_mm_cvtsi32_si128(layout.sdaBit)),
        // Units of 1 and 2: how far a line's bit is from the top of its
        // 8- or 16-bit lane.
        sclToTop_(
            _mm_cvtsi32_si128(static_cast<int>(8 * Unit - 1) - layout.sclBit)),
        sdaToTop_(_mm_cvtsi32_si128(static_cast<int>(8 * Unit - 1) -
                                    layout.sdaBit)) {}

  Word levels(std::size_t i) const { return levelsOf_(q_ + i * Unit); }

  // The words of eight samples at p.
  __attribute__((target("avx2"))) __m256i wordsAt(const std::uint8_t* p) const {
    __m256i v;
    if constexpr (Unit == 4) {
      v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    } else if constexpr (Unit == 2) {
      v = _mm256_cvtepu16_epi32(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    } else {
      v = _mm256_cvtepu8_epi32(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i scl = _mm256_and_si256(_mm256_srl_epi32(v, sclShift_), one);
    const __m256i sda = _mm256_and_si256(_mm256_srl_epi32(v, sdaShift_), one);
    return _mm256_slli_epi32(_mm256_or_si256(scl, _mm256_slli_epi32(sda, 1)),
                             16);
  }

  __attribute__((target("avx2"))) void group(std::size_t g, std::size_t count,
                                             std::uint64_t& scl,
                                             std::uint64_t& sda,
                                             __m256i (&w)[8]) {
    at_ = q_ + g * Unit;
    if (count < Group) {
      // The last few samples, from a copy that can be read whole.
      std::memset(tail_, 0, sizeof tail_);
      std::memcpy(tail_, at_, count * Unit);
      at_ = tail_;
    }
    if constexpr (Unit == 4) {
      scl = sda = 0;
      for (unsigned r = 0; r < 8; ++r) {
        w[r] = wordsAt(at_ + 8 * r * Unit);
        scl |= std::uint64_t{static_cast<unsigned>(_mm256_movemask_ps(
                   _mm256_castsi256_ps(_mm256_slli_epi32(w[r], 15))))}
               << (8 * r);
        sda |= std::uint64_t{static_cast<unsigned>(_mm256_movemask_ps(
                   _mm256_castsi256_ps(_mm256_slli_epi32(w[r], 14))))}
               << (8 * r);
      }
    } else {
      scl = lineMask(at_, sclToTop_);
      sda = lineMask(at_, sdaToTop_);
    }
  }

  __attribute__((target("avx2"))) __m256i words(unsigned r,
                                                const __m256i (&w)[8]) const {
    if constexpr (Unit == 4) return w[r];
    return wordsAt(at_ + 8 * r * Unit);
  }

 private:
  // Units of 1 and 2: bit k is the line `toTop` from the top of sample k of
  // the 64 at p.
  __attribute__((target("avx2"))) static std::uint64_t lineMask(
      const std::uint8_t* p, __m128i toTop) {
    __m256i v[4];
    for (unsigned i = 0; i < 2 * Unit; ++i)
      v[i] = _mm256_sll_epi16(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i)),
          toTop);
    if constexpr (Unit == 2) {
      // Sixteen-bit lanes to bytes, sign kept; the pack works in 128-bit
      // halves, so the quarters are put back in order after it.
      v[0] = _mm256_permute4x64_epi64(_mm256_packs_epi16(v[0], v[1]), 0xd8);
      v[1] = _mm256_permute4x64_epi64(_mm256_packs_epi16(v[2], v[3]), 0xd8);
    }
    return std::uint64_t{
               static_cast<std::uint32_t>(_mm256_movemask_epi8(v[0]))} |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(v[1]))}
               << 32;
  }

  LevelsOf levelsOf_;
  const std::uint8_t* q_;
  __m128i sclShift_, sdaShift_, sclToTop_, sdaToTop_;
  const std::uint8_t* at_ = nullptr;  // the group's samples
  alignas(32) std::uint8_t tail_[Group * Unit];
};

// Bit planes as a source for compactAvx2().
class BitPlanes {
 public:
  BitPlanes(const std::uint8_t* scl, const std::uint8_t* sda)
      : scl_(scl), sda_(sda) {}

  Word levels(std::size_t i) const {
    return capture::levels(scl_[i / 8] >> (i % 8) & 1,
                           sda_[i / 8] >> (i % 8) & 1);
  }

  // The words of the eight samples whose bits are these.
  __attribute__((target("avx2"))) static __m256i wordsOf(unsigned sclByte,
                                                         unsigned sdaByte) {
    const __m256i bits = _mm256_srlv_epi32(
        _mm256_set1_epi32(static_cast<int>(sclByte | sdaByte << 8)),
        _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    // SCL from bit 0, SDA from bit 8, to bits 16 and 17.
    return _mm256_slli_epi32(
        _mm256_or_si256(
            _mm256_and_si256(bits, _mm256_set1_epi32(1)),
            _mm256_and_si256(_mm256_srli_epi32(bits, 7), _mm256_set1_epi32(2))),
        16);
  }

  void group(std::size_t g, std::size_t, std::uint64_t& scl, std::uint64_t& sda,
             __m256i (&)[8]) {
    scl = sclGroup_ = planeWord(scl_ + g / 8);
    sda = sdaGroup_ = planeWord(sda_ + g / 8);
  }

  __attribute__((target("avx2"))) __m256i words(unsigned r,
                                                const __m256i (&)[8]) const {
    return wordsOf(static_cast<unsigned>(sclGroup_ >> (8 * r)) & 0xff,
                   static_cast<unsigned>(sdaGroup_ >> (8 * r)) & 0xff);
  }

 private:
  const std::uint8_t* scl_;
  const std::uint8_t* sda_;
  std::uint64_t sclGroup_ = 0, sdaGroup_ = 0;
};

template <std::size_t Unit>
__attribute__((target("avx2,popcnt"))) void runsOfUnitsOf(
    const std::uint8_t* p, std::size_t n, const SampleLayout& layout,
    WordWriter& writer) {
  for (std::size_t at = 0; at < n; at += Segment) {
    const std::size_t m = std::min(Segment, n - at);
    PackedSamples<Unit> source(layout, p + at * Unit);
    if (!writer.everySample()) {
      compactAvx2(source, m, writer);
      continue;
    }
    Word* out = writer.room(m + 8);
    std::size_t i = 0;
    for (; i + 8 <= m; i += 8)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                          source.wordsAt(p + (at + i) * Unit));
    if (i < m) {
      alignas(32) std::uint8_t tail[8 * Unit] = {};
      std::memcpy(tail, p + (at + i) * Unit, (m - i) * Unit);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                          source.wordsAt(tail));
    }
    writer.wrote(m, m);
  }
}

}  // namespace

bool avx2Runs() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

void runsOfUnitsAvx2(const std::uint8_t* p, std::size_t n,
                     const SampleLayout& layout, WordWriter& writer) {
  if (layout.unit == 1) return runsOfUnitsOf<1>(p, n, layout, writer);
  if (layout.unit == 2) return runsOfUnitsOf<2>(p, n, layout, writer);
  runsOfUnitsOf<4>(p, n, layout, writer);
}

__attribute__((target("avx2,popcnt"))) void planeRunsAvx2(
    const std::uint8_t* sclPlane, const std::uint8_t* sdaPlane, std::size_t n,
    WordWriter& writer) {
  for (std::size_t at = 0; at < n; at += Segment) {
    const std::size_t m = std::min(Segment, n - at);
    BitPlanes source(sclPlane + at / 8, sdaPlane + at / 8);
    if (!writer.everySample()) {
      compactAvx2(source, m, writer);
      continue;
    }
    Word* out = writer.room(m + 8);
    for (std::size_t i = 0; i < m; i += 8)
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(out + i),
          BitPlanes::wordsOf(sclPlane[(at + i) / 8], sdaPlane[(at + i) / 8]));
    writer.wrote(m, m);
  }
}

}  // namespace i2cdec::capture::finders
#endif
