#pragma once

#include <cstdint>

namespace i2cdec {

// One capture sample: a little-endian 32-bit word of which only two bits
// carry the bus; a set bit is the high level.
using SampleWord = std::uint32_t;

inline constexpr SampleWord SclMask = 0x00010000u;
inline constexpr SampleWord SdaMask = 0x00020000u;

}  // namespace i2cdec
