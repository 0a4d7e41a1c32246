#include "capture/sample_runs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#include "capture/sample_finders.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define I2CDEC_IMPORT_SSE2 1
#endif
// The AVX2 finders (sample_runs_avx2.cpp) are built on x86-64 with GCC or
// Clang.
#if defined(I2CDEC_IMPORT_SSE2) && defined(__x86_64__) && \
    (defined(__GNUC__) || defined(__clang__))
#define I2CDEC_IMPORT_AVX2 1
#endif

namespace i2cdec::capture {
namespace {

using finders::LevelsOf;
using finders::planeWord;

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
  if (finders::avx2Runs()) finders.push_back(RunFinder::Avx2);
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
        if (layout.unit == 1 || layout.unit == 2 || layout.unit == 4)
          return finders::runsOfUnitsAvx2(p, n, layout, writer);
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
  if (BatchedRunConsumer* batched = consumer.batched())
    return findRunsTo(finder, layout, p, n, *batched);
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
  if (writer == nullptr) {
    if (BatchedRunConsumer* batched = consumer.batched())
      return planeRunsPlain(sclPlane, sdaPlane, n, *batched);
    return planeRunsPlain(sclPlane, sdaPlane, n, consumer);
  }
#if defined(I2CDEC_IMPORT_AVX2)
  if (finder == RunFinder::Avx2)
    return finders::planeRunsAvx2(sclPlane, sdaPlane, n, *writer);
#else
  (void)finder;
#endif
  planeRunsPlain(sclPlane, sdaPlane, n, *writer);
}

}  // namespace i2cdec::capture
