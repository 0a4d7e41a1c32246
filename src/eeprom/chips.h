#pragma once

// The serial EEPROMs the tool knows: data, not behaviour.  Nothing branches
// on a chip's name; the model reads only these numbers.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace i2cdec::eeprom {

struct Chip {
  const char* name;
  std::uint32_t size;          // bytes
  std::uint32_t page;          // bytes a write may fill before it wraps
  int addressBytes;            // word address bytes after the device address
  int deviceAddressBits;       // high address bits in the device address's
                               // low bits (24C16: A8-A10, 3)
  std::uint32_t readOnlyFrom;  // the first address of a read-only area up
                               // to the end, 0 for none (24AA025UID: 0x80)
  const char* maker;           // "generic" for the generic 24Cxx parts

  // One of the generic parts, which the size guess chooses among.
  bool generic() const;
};

// Every chip: the generic parts, smallest first within each kind of
// addressing, then the makers'.
std::span<const Chip> chips();

// The chip of that name, ignoring case; nullptr when there is none.
const Chip* findChip(std::string_view name);

// The table as --list-chips prints it, a header line and a line per chip.
std::string chipTable();

}  // namespace i2cdec::eeprom
