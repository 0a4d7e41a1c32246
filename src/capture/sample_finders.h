#pragma once

// The sample finders' own helpers, shared by the plain and SSE2 finders
// (sample_runs.cpp) and the AVX2 ones (sample_runs_avx2.cpp).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "capture/sample_runs.h"

namespace i2cdec::capture::finders {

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

// Bit k of the result is bit k % 8 of byte k / 8.
inline std::uint64_t planeWord(const std::uint8_t* p) {
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, 8);
  } else {
    for (int k = 7; k >= 0; --k) v = v << 8 | p[k];
  }
  return v;
}

// The AVX2 finders, where the build has them (x86-64, GCC or Clang): the
// processor says at run time whether they may run.
bool avx2Runs();
void runsOfUnitsAvx2(const std::uint8_t* p, std::size_t n,
                     const SampleLayout& layout, WordWriter& writer);
void planeRunsAvx2(const std::uint8_t* sclPlane, const std::uint8_t* sdaPlane,
                   std::size_t n, WordWriter& writer);

}  // namespace i2cdec::capture::finders
