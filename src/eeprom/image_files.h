#pragma once

// The memory as files: the binary image of the whole chip, and the known
// bytes alone as Intel HEX.

#include <cstdint>
#include <string>
#include <vector>

#include "eeprom/eeprom_model.h"

namespace i2cdec::eeprom {

// "0x" and `value` in at least `digits` upper-case hex digits, as the
// report and the page show addresses and bytes.
std::string hexText(std::uint64_t value, int digits);

// Every address: its byte where known, `fill` elsewhere.
std::string binaryImage(const std::vector<std::uint8_t>& bytes,
                        const std::vector<Known>& known, std::uint8_t fill);

// Data records of up to 16 bytes for each run of known addresses, an
// extended linear address record before the first record of each 64 KiB
// segment past the first, and the end record; lines end in LF.
std::string intelHex(const std::vector<std::uint8_t>& bytes,
                     const std::vector<Known>& known);

}  // namespace i2cdec::eeprom
