#pragma once

#include "bus/levels.h"

namespace i2cdec {

// One capture sample: a word of the layout in bus/levels.h.
using SampleWord = bus::LevelWord;

inline constexpr SampleWord SclMask = bus::SclBit;
inline constexpr SampleWord SdaMask = bus::SdaBit;

}  // namespace i2cdec
