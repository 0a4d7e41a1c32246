#pragma once

#include "bus/levels.h"

namespace i2cdec {

// One capture sample: a word of the layout in bus/levels.h.
using SampleWord = bus::LevelWord;

inline constexpr SampleWord SclMask = bus::SclBit;
inline constexpr SampleWord SdaMask = bus::SdaBit;

// Only two kinds of sample can do anything: a clock rise, and an SDA change
// while SCL is high (START or STOP).  Both need SCL high now.
constexpr bool acts(SampleWord current, SampleWord previous) {
  const SampleWord changed = current ^ previous;
  return (current & SclMask) != 0 &&
         ((previous & SclMask) == 0 || (changed & SdaMask) != 0);
}

}  // namespace i2cdec
