#pragma once

// What a transaction says once its command is known: the command's name,
// the device's page and phase, the value in its unit, the status bits set.

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "smbus/classify.h"

namespace i2cdec::smbus {

struct Reading {
  enum class Kind : std::uint8_t { None, Integer, Real, Text };
  std::string_view name;  // empty: none
  std::optional<int> page, phase;
  Kind kind = Kind::None;
  std::uint64_t integer = 0;
  double real = 0;
  std::string text;
  std::string_view unit;  // "V", "°C"; empty: none
  std::vector<std::string_view> bits;
  std::string note;  // "VOUT_MODE unknown"
  bool hex = false;  // the integer reads best in hex (a status register)

  void clear() {
    name = {};
    page.reset();
    phase.reset();
    kind = Kind::None;
    integer = 0;
    text.clear();
    unit = {};
    bits.clear();
    note.clear();
    hex = false;
  }
  void setInteger(std::uint64_t value) {
    kind = Kind::Integer;
    integer = value;
  }
  void setReal(double value, std::string_view inUnit) {
    kind = Kind::Real;
    real = value;
    unit = inUnit;
  }
  // Bytes as text: printable ASCII kept, anything else as \xNN.
  void setText(std::span<const std::uint8_t> bytes);
};

// The payload's bytes as a little-endian number (up to 8 bytes).
inline std::uint64_t littleEndian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

// The names of the bits set in `word` into reading.bits, the highest
// first; `nameOf(bit)` is empty for a bit that has none.
template <typename NameOf>
void nameBits(std::uint16_t word, NameOf&& nameOf, Reading& reading) {
  for (unsigned w = word; w != 0;) {
    const int b = 31 - std::countl_zero(w);
    w &= ~(1u << b);
    const std::string_view name = nameOf(b);
    if (!name.empty()) reading.bits.push_back(name);
  }
}

// What plain SMBus makes of a transaction: a byte, word, 32 or 64 bits as
// their number (a Process Call's read word, a Host Notify's word).
void plainReading(const Named& named, Reading& reading);

}  // namespace i2cdec::smbus
