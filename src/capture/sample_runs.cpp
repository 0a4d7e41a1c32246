#include "capture/sample_runs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define I2CDEC_IMPORT_SSE2 1
#endif
// The AVX2 finder needs a per-function target and a processor check at run
// time, which GCC and Clang give on x86-64.
#if defined(I2CDEC_IMPORT_SSE2) && defined(__x86_64__) && \
    (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define I2CDEC_IMPORT_AVX2 1
#endif

namespace i2cdec::capture {
namespace {

// A sample's levels as a word.
struct LevelsOf {
  explicit LevelsOf(const SampleLayout& layout)
      : sclByte(static_cast<std::size_t>(layout.sclBit / 8)),
        sdaByte(static_cast<std::size_t>(layout.sdaBit / 8)),
        sclShift(layout.sclBit % 8),
        sdaShift(layout.sdaBit % 8) {}
  Word operator()(const std::uint8_t* u) const {
    return levels((u[sclByte] >> sclShift) & 1, (u[sdaByte] >> sdaShift) & 1);
  }
  std::size_t sclByte, sdaByte;
  int sclShift, sdaShift;
};

// The bits of a sample that matter, as its bytes lie in memory; units of
// up to 8 bytes.
std::uint64_t sampleMask(const SampleLayout& layout) {
  return std::uint64_t{1} << layout.sclBit | std::uint64_t{1} << layout.sdaBit;
}

// One sample at a time, for any unit size.
template <class Out>
void runsOfAnyUnits(const std::uint8_t* p, std::size_t n,
                    const SampleLayout& layout, Out& writer) {
  const LevelsOf levelsOf(layout);
  const std::size_t unit = layout.unit;
  std::size_t i = 0;
  while (i < n) {
    const Word current = levelsOf(p + i * unit);
    std::size_t j = i + 1;
    while (j < n && levelsOf(p + j * unit) == current) ++j;
    writer.run(current, j - i);
    i = j;
  }
}

// Bit k of the result is bit k % 8 of byte k / 8.
std::uint64_t planeWord(const std::uint8_t* p) {
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, 8);
  } else {
    for (int k = 7; k >= 0; --k) v = v << 8 | p[k];
  }
  return v;
}

// Bit planes, 64 samples at a time: sample i differs from sample i - 1
// where either plane's bit does, so each 64 samples' changes come as one
// mask.
template <class Out>
void planeRunsPlain(const std::uint8_t* sclPlane, const std::uint8_t* sdaPlane,
                    std::size_t n, Out& writer) {
  if (n == 0) return;
  // The run under way: its levels and where it began.
  bool sclLevel = sclPlane[0] & 1, sdaLevel = sdaPlane[0] & 1;
  std::size_t runStart = 0;
  for (std::size_t base = 0; base < n; base += 64) {
    const std::uint64_t scl = planeWord(sclPlane + base / 8);
    const std::uint64_t sda = planeWord(sdaPlane + base / 8);
    std::uint64_t changed = (scl ^ (scl << 1 | (sclLevel ? 1u : 0u))) |
                            (sda ^ (sda << 1 | (sdaLevel ? 1u : 0u)));
    const std::size_t valid = std::min<std::size_t>(n - base, 64);
    if (valid < 64) changed &= (std::uint64_t{1} << valid) - 1;
    while (changed != 0) {
      const int bit = std::countr_zero(changed);
      changed &= changed - 1;
      const std::size_t at = base + static_cast<unsigned>(bit);
      writer.run(levels(sclLevel, sdaLevel), at - runStart);
      runStart = at;
      sclLevel = scl >> bit & 1;
      sdaLevel = sda >> bit & 1;
    }
    // The levels of the last valid sample carry into the next word.
    sclLevel = scl >> (valid - 1) & 1;
    sdaLevel = sda >> (valid - 1) & 1;
  }
  writer.run(levels(sclLevel, sdaLevel), n - runStart);
}

// One-byte samples: a run goes on while the two bits stay the same, which
// is checked eight bytes at a time.
template <class Out>
void runsOfBytes(const std::uint8_t* p, std::size_t n,
                 const SampleLayout& layout, Out& writer) {
  const LevelsOf levelsOf(layout);
  const auto mask = static_cast<std::uint8_t>(sampleMask(layout));
  constexpr std::uint64_t Ones = 0x0101010101010101ull;
  const std::uint64_t wideMask = mask * Ones;
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t current = p[i] & mask;
    const std::uint64_t wideCurrent = current * Ones;
    std::size_t j = i + 1;
    for (;;) {
      if (j + 8 > n) {
        while (j < n && (p[j] & mask) == current) ++j;
        break;
      }
      std::uint64_t eight;
      std::memcpy(&eight, p + j, 8);
      const std::uint64_t differ = (eight & wideMask) ^ wideCurrent;
      if (differ != 0) {
        j += static_cast<std::size_t>(std::endian::native == std::endian::little
                                          ? std::countr_zero(differ)
                                          : std::countl_zero(differ)) /
             8;
        break;
      }
      j += 8;
    }
    writer.run(levelsOf(p + i), j - i);
    i = j;
  }
}

// Samples of `Unit` bytes (2 or 4): eight bytes, 8 / Unit samples, are
// compared with their predecessors at once, and the lanes that changed are
// taken from a bit mask, so that the branches follow the runs, not the
// samples.  Little-endian machines only: lane k of a load is the k-th
// sample.
template <std::size_t Unit, class Out>
void runsOfUnits(const std::uint8_t* p, std::size_t n,
                 const SampleLayout& layout, Out& writer) {
  static_assert(Unit == 2 || Unit == 4);
  const LevelsOf levelsOf(layout);
  constexpr std::size_t PerLoad = 8 / Unit;
  constexpr unsigned LaneBits = 8 * Unit;
  constexpr std::uint64_t Repeat =
      Unit == 2 ? 0x0001000100010001ull : 0x0000000100000001ull;
  constexpr std::uint64_t Low7 = 0x7f7f7f7f7f7f7f7full;
  constexpr std::uint64_t High = 0x8080808080808080ull;
  const auto load = [](const std::uint8_t* at) {
    std::uint64_t v = 0;
    std::memcpy(&v, at, Unit);
    return v;
  };
  const std::uint64_t mask = sampleMask(layout);
  const std::uint64_t wideMask = mask * Repeat;
  if (n == 0) return;
  std::size_t runStart = 0;
  std::uint64_t previous = load(p) & mask;  // the sample before lane 0
  std::size_t j = 1;
  for (; j + PerLoad <= n; j += PerLoad) {
    std::uint64_t x;
    std::memcpy(&x, p + j * Unit, 8);
    x &= wideMask;
    const std::uint64_t differ = x ^ (x << LaneBits | previous);
    previous = x >> (64 - LaneBits);
    if (differ == 0) continue;
    // 0x80 in each byte that differs, then one lane at a time.
    std::uint64_t changed = (((differ & Low7) + Low7) | differ) & High;
    while (changed != 0) {
      const unsigned lane =
          static_cast<unsigned>(std::countr_zero(changed)) / LaneBits;
      const std::size_t at = j + lane;
      writer.run(levelsOf(p + runStart * Unit), at - runStart);
      runStart = at;
      const unsigned next = (lane + 1) * LaneBits;
      changed = next >= 64 ? 0 : changed & (~std::uint64_t{0} << next);
    }
  }
  for (; j < n; ++j) {
    const std::uint64_t x = load(p + j * Unit) & mask;
    if (x != previous) {
      writer.run(levelsOf(p + runStart * Unit), j - runStart);
      runStart = j;
      previous = x;
    }
  }
  writer.run(levelsOf(p + runStart * Unit), n - runStart);
}

#if defined(I2CDEC_IMPORT_SSE2)
// Units of 1, 2 or 4 bytes, 64 samples at a time: a 64-bit mask of the
// samples that differ from the one before them, made with SSE2 compares,
// gives the run ends, so that the only branches are one per run and one
// per 64 samples.
template <std::size_t Unit>
std::uint64_t changedSamples(const std::uint8_t* p, __m128i mask) {
  // Bit k: sample k of the 64 at p differs from sample k - 1.
  const auto differs = [&](const std::uint8_t* at) {
    const __m128i now = _mm_and_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), mask);
    const __m128i before = _mm_and_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - Unit)), mask);
    if constexpr (Unit == 1) return _mm_cmpeq_epi8(now, before);
    if constexpr (Unit == 2) return _mm_cmpeq_epi16(now, before);
    if constexpr (Unit == 4) return _mm_cmpeq_epi32(now, before);
  };
  std::uint64_t equal = 0;
  for (unsigned k = 0; k < 4; ++k) {
    // Sixteen samples to one 16-bit mask.
    const std::uint8_t* at = p + 16 * k * Unit;
    __m128i same;
    if constexpr (Unit == 1) {
      same = differs(at);
    } else if constexpr (Unit == 2) {
      same = _mm_packs_epi16(differs(at), differs(at + 16));
    } else {
      same =
          _mm_packs_epi16(_mm_packs_epi32(differs(at), differs(at + 16)),
                          _mm_packs_epi32(differs(at + 32), differs(at + 48)));
    }
    equal |= static_cast<std::uint64_t>(
                 static_cast<unsigned>(_mm_movemask_epi8(same)))
             << (16 * k);
  }
  return ~equal;
}

template <std::size_t Unit, class Out>
void runsOfUnitsSse2(const std::uint8_t* p, std::size_t n,
                     const SampleLayout& layout, Out& writer) {
  if (n == 0) return;
  const LevelsOf levelsOf(layout);
  const std::uint64_t bits = sampleMask(layout);
  std::uint8_t wide[16];
  for (std::size_t i = 0; i < 16; ++i)
    wide[i] = static_cast<std::uint8_t>(bits >> (8 * (i % Unit)));
  const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide));
  std::size_t runStart = 0;
  std::size_t j = 1;  // the first sample of the next 64
  for (; j + 64 <= n; j += 64) {
    std::uint64_t changed = changedSamples<Unit>(p + j * Unit, mask);
    while (changed != 0) {
      const std::size_t at =
          j + static_cast<std::size_t>(std::countr_zero(changed));
      writer.run(levelsOf(p + runStart * Unit), at - runStart);
      runStart = at;
      changed &= changed - 1;
    }
  }
  // The last samples, one at a time.
  const auto load = [&](std::size_t i) {
    std::uint64_t v = 0;
    std::memcpy(&v, p + i * Unit, Unit);
    return v & bits;
  };
  std::uint64_t previous = load(j - 1);
  for (; j < n; ++j) {
    const std::uint64_t x = load(j);
    if (x != previous) {
      writer.run(levelsOf(p + runStart * Unit), j - runStart);
      runStart = j;
      previous = x;
    }
  }
  writer.run(levelsOf(p + runStart * Unit), n - runStart);
}
#endif

#if defined(I2CDEC_IMPORT_AVX2)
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

template <std::size_t Unit>
__attribute__((target("avx2,popcnt"))) void runsOfUnitsAvx2(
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
#endif

}  // namespace

std::vector<RunFinder> runFinders(const SampleLayout& layout) {
  std::vector<RunFinder> finders{RunFinder::Plain};
  const std::size_t unit = layout.unit;
  if (unit != 1 && unit != 2 && unit != 4) return finders;
  if (unit == 1 || std::endian::native == std::endian::little)
    finders.push_back(RunFinder::Wide);
#if defined(I2CDEC_IMPORT_SSE2)
  finders.push_back(RunFinder::Sse2);
#endif
#if defined(I2CDEC_IMPORT_AVX2)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"))
    finders.push_back(RunFinder::Avx2);
#endif
  return finders;
}

namespace {

// The finders that hand on runs one by one, to any consumer.  The AVX2 one
// fills the word writer's buffer and is the writer's alone; other
// consumers get the SSE2 finder in its place.
template <class Out>
void findRunsTo(RunFinder finder, const SampleLayout& layout,
                const std::uint8_t* p, std::size_t n, Out& writer) {
  switch (finder) {
    case RunFinder::Plain:
      break;
    case RunFinder::Wide:
      if (layout.unit == 1) return runsOfBytes(p, n, layout, writer);
      if constexpr (std::endian::native == std::endian::little) {
        if (layout.unit == 2) return runsOfUnits<2>(p, n, layout, writer);
        if (layout.unit == 4) return runsOfUnits<4>(p, n, layout, writer);
      }
      break;
    case RunFinder::Sse2:
#if defined(I2CDEC_IMPORT_SSE2)
      if (layout.unit == 1) return runsOfUnitsSse2<1>(p, n, layout, writer);
      if (layout.unit == 2) return runsOfUnitsSse2<2>(p, n, layout, writer);
      if (layout.unit == 4) return runsOfUnitsSse2<4>(p, n, layout, writer);
#endif
      break;
    case RunFinder::Avx2:
      if constexpr (std::is_same_v<Out, WordWriter>) {
#if defined(I2CDEC_IMPORT_AVX2)
        if (layout.unit == 1) return runsOfUnitsAvx2<1>(p, n, layout, writer);
        if (layout.unit == 2) return runsOfUnitsAvx2<2>(p, n, layout, writer);
        if (layout.unit == 4) return runsOfUnitsAvx2<4>(p, n, layout, writer);
#endif
      } else {
        return findRunsTo(RunFinder::Sse2, layout, p, n, writer);
      }
      break;
  }
  runsOfAnyUnits(p, n, layout, writer);
}

}  // namespace

void findRuns(RunFinder finder, const SampleLayout& layout,
              const std::uint8_t* p, std::size_t n, RunConsumer& consumer) {
  if (WordWriter* writer = consumer.wordWriter())
    return findRunsTo(finder, layout, p, n, *writer);
  findRunsTo(finder, layout, p, n, consumer);
}

UnitStream::UnitStream(const SampleLayout& layout)
    : layout_(layout),
      finder_(runFinders(layout).back()),
      partial_(layout.unit) {}

void UnitStream::take(std::span<const std::uint8_t> bytes, RunConsumer& writer,
                      std::uint64_t limit) {
  const std::size_t unit = layout_.unit;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  if (partialSize_ > 0) {
    const std::size_t take = std::min(n, unit - partialSize_);
    std::copy(p, p + take, partial_.begin() + partialSize_);
    partialSize_ += take;
    p += take;
    n -= take;
    if (partialSize_ < unit) return;
    partialSize_ = 0;
    if (samples_ < limit) {
      findRuns(RunFinder::Plain, layout_, partial_.data(), 1, writer);
      ++samples_;
    }
  }
  const std::size_t units = n / unit;
  const std::size_t used = static_cast<std::size_t>(
      std::min<std::uint64_t>(units, limit - samples_));
  findRuns(finder_, layout_, p, used, writer);
  samples_ += used;
  partialSize_ = n - units * unit;
  std::copy(p + units * unit, p + n, partial_.begin());
}

void findPlaneRuns(RunFinder finder, const std::uint8_t* sclPlane,
                   const std::uint8_t* sdaPlane, std::size_t n,
                   RunConsumer& consumer) {
  WordWriter* writer = consumer.wordWriter();
  if (writer == nullptr) return planeRunsPlain(sclPlane, sdaPlane, n, consumer);
#if defined(I2CDEC_IMPORT_AVX2)
  if (finder == RunFinder::Avx2)
    return planeRunsAvx2(sclPlane, sdaPlane, n, *writer);
#else
  (void)finder;
#endif
  planeRunsPlain(sclPlane, sdaPlane, n, *writer);
}

}  // namespace i2cdec::capture
