#pragma once

// The Packet Error Code: CRC-8 with the polynomial x^8 + x^2 + x + 1, no
// reflection, starting at 0, over every byte of a transaction in bus order,
// each address byte with its R/W bit.

#include <array>
#include <cstdint>
#include <span>

namespace i2cdec::smbus {

namespace detail {
inline constexpr auto CrcTable = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned crc = byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1;
    table[byte] = static_cast<std::uint8_t>(crc);
  }
  return table;
}();
}  // namespace detail

// `crc` carried on over `byte`.
constexpr std::uint8_t pecStep(std::uint8_t crc, std::uint8_t byte) {
  return detail::CrcTable[crc ^ byte];
}

constexpr std::uint8_t pecOf(std::span<const std::uint8_t> bytes,
                             std::uint8_t crc = 0) {
  for (const std::uint8_t byte : bytes) crc = pecStep(crc, byte);
  return crc;
}

}  // namespace i2cdec::smbus
