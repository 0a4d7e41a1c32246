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
  // Where the memory bits sit in the device address: from its bit 0, or
  // higher (24xx1025: its bit 2, the block select B0 above A1 and A0).
  int deviceBitsShift = 0;
  // Bytes of a block a word address reaches, where a chip's blocks are
  // apart (24xx515: 32 KiB, the word address's top bit ignored): sequential
  // reads wrap within the block.  0 where reads go on through the chip.
  std::uint32_t blockBytes = 0;

  // One of the generic parts, which the size guess chooses among.
  bool generic() const;
  // The device address bits that are memory bits.
  int deviceMask() const {
    return ((1 << deviceAddressBits) - 1) << deviceBitsShift;
  }
};

// Every chip: the generic parts, smallest first within each kind of
// addressing, then the makers'.
std::span<const Chip> chips();

// The chip of that name, ignoring case; nullptr when there is none.
const Chip* findChip(std::string_view name);

// The table as --list-chips prints it, a header line and a line per chip.
std::string chipTable();

}  // namespace i2cdec::eeprom
