#pragma once

// The serial EEPROMs the tool knows: data, not behaviour.  Nothing branches
// on a chip's name; the model reads only these numbers.

#include <cstdint>
#include <span>
#include <string_view>

namespace i2cdec::eeprom {

struct Chip {
  const char* name;
  std::uint32_t size;     // bytes
  std::uint32_t page;     // bytes a write may fill before it wraps
  int addressBytes;       // word address bytes after the device address
  int deviceAddressBits;  // high address bits in the device address's
                          // low bits (24C16: A8-A10, 3)
};

// Every chip, smallest first within each kind of addressing.
std::span<const Chip> chips();

// The chip of that name, ignoring case; nullptr when there is none.
const Chip* findChip(std::string_view name);

}  // namespace i2cdec::eeprom
