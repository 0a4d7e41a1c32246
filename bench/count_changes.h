#pragma once

#include <cstddef>
#include <cstdint>

// The speed of a scan: counts the samples whose SCL or SDA bit differs from
// the sample before.  Both benchmarks compare the decoder against it.
inline std::size_t countChanges(const std::uint32_t* words, std::size_t count) {
  constexpr std::uint32_t lines = 0x00030000u;
  std::size_t changes = 0;
  for (std::size_t i = 1; i < count; ++i) {
    changes += ((words[i] ^ words[i - 1]) & lines) != 0;
  }
  return changes;
}
