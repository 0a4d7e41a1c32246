#pragma once

// The bus's two lines in one word, as the word file holds each sample and
// every room passes levels on: a little-endian 32-bit word, SCL in bit 16,
// SDA in bit 17, a set bit the high level; the other bits carry nothing.

#include <cstdint>

namespace i2cdec::bus {

using LevelWord = std::uint32_t;
inline constexpr LevelWord SclBit = 0x00010000u;
inline constexpr LevelWord SdaBit = 0x00020000u;

// The samples of a run of `count` equal ones that the compact word file
// keeps, and so those the decoder steps through for it: one, or two where
// it is longer (word_writer.h tells why two decode as any longer run).
constexpr std::uint64_t compactSamples(std::uint64_t count) {
  return count < 2 ? count : 2;
}

// A level held shorter than this is a glitch, a spike the bus's input
// filters suppress in Fast-mode: 50 ns, in picoseconds.
inline constexpr std::uint64_t GlitchPicos = 50'000;

// SCL held low this long ends a transaction (SMBus's tTIMEOUT) and, on any
// bus, is a stuck line: 25 ms, in picoseconds.
inline constexpr std::uint64_t ClockLowTimeoutPicos = 25'000'000'000;

}  // namespace i2cdec::bus
