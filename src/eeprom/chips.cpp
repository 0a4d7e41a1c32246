#include "eeprom/chips.h"

#include <cctype>
#include <cstdio>

#include "eeprom/image_files.h"

namespace i2cdec::eeprom {
namespace {

constexpr const char* Generic = "generic";
constexpr const char* Microchip = "Microchip";
constexpr const char* Atmel = "Microchip (Atmel)";
constexpr const char* St = "ST";
constexpr const char* Onsemi = "onsemi";
constexpr const char* Xicor = "Xicor";

// The generic parts first, smallest first within each kind of addressing
// (the size guess takes the first that fits), then the makers' parts with
// their data sheets' sizes and pages; they differ by maker (M24C02 and
// CAT24C02 write 16-byte pages, the generic 24C02 8).
constexpr Chip Chips[] = {
    {"24C01", 128, 8, 1, 0, 0, Generic},
    {"24C02", 256, 8, 1, 0, 0, Generic},
    {"24C04", 512, 16, 1, 1, 0, Generic},
    {"24C08", 1024, 16, 1, 2, 0, Generic},
    {"24C16", 2048, 16, 1, 3, 0, Generic},
    {"24C32", 4096, 32, 2, 0, 0, Generic},
    {"24C64", 8192, 32, 2, 0, 0, Generic},
    {"24C128", 16384, 64, 2, 0, 0, Generic},
    {"24C256", 32768, 64, 2, 0, 0, Generic},
    {"24C512", 65536, 128, 2, 0, 0, Generic},
    {"24M01", 131072, 256, 2, 1, 0, Generic},
    {"24M02", 262144, 256, 2, 2, 0, Generic},

    {"24AA01", 128, 8, 1, 0, 0, Microchip},
    {"24LC01B", 128, 8, 1, 0, 0, Microchip},
    {"24AA02", 256, 8, 1, 0, 0, Microchip},
    {"24LC02B", 256, 8, 1, 0, 0, Microchip},
    // The upper half holds a factory serial number: writes there are
    // acknowledged and change nothing.
    {"24AA02UID", 256, 8, 1, 0, 0x80, Microchip},
    {"24AA025UID", 256, 16, 1, 0, 0x80, Microchip},
    {"24AA04", 512, 16, 1, 1, 0, Microchip},
    {"24LC04B", 512, 16, 1, 1, 0, Microchip},
    {"24AA08", 1024, 16, 1, 2, 0, Microchip},
    {"24LC08B", 1024, 16, 1, 2, 0, Microchip},
    {"24AA16", 2048, 16, 1, 3, 0, Microchip},
    {"24LC16B", 2048, 16, 1, 3, 0, Microchip},
    {"24AA32A", 4096, 32, 2, 0, 0, Microchip},
    {"24LC32A", 4096, 32, 2, 0, 0, Microchip},
    {"24AA64", 8192, 32, 2, 0, 0, Microchip},
    {"24LC64", 8192, 32, 2, 0, 0, Microchip},
    {"24FC64", 8192, 32, 2, 0, 0, Microchip},
    {"24AA128", 16384, 64, 2, 0, 0, Microchip},
    {"24LC128", 16384, 64, 2, 0, 0, Microchip},
    {"24FC128", 16384, 64, 2, 0, 0, Microchip},
    {"24AA256", 32768, 64, 2, 0, 0, Microchip},
    {"24LC256", 32768, 64, 2, 0, 0, Microchip},
    {"24FC256", 32768, 64, 2, 0, 0, Microchip},
    {"24AA512", 65536, 128, 2, 0, 0, Microchip},
    {"24LC512", 65536, 128, 2, 0, 0, Microchip},
    {"24FC512", 65536, 128, 2, 0, 0, Microchip},
    // The block select bit B0 sits above the chip select bits A1 and A0:
    // 0x50-0x53 address the lower half, 0x54-0x57 the upper, and a
    // sequential read wraps within its half.  The 24xx515 ignores the word
    // address's top bit.
    {"24AA515", 65536, 64, 2, 1, 0, Microchip, 2, 32768},
    {"24LC515", 65536, 64, 2, 1, 0, Microchip, 2, 32768},
    {"24FC515", 65536, 64, 2, 1, 0, Microchip, 2, 32768},
    {"24AA1025", 131072, 128, 2, 1, 0, Microchip, 2, 65536},
    {"24LC1025", 131072, 128, 2, 1, 0, Microchip, 2, 65536},
    {"24FC1025", 131072, 128, 2, 1, 0, Microchip, 2, 65536},

    {"AT24C01", 128, 8, 1, 0, 0, Atmel},
    {"AT24C02", 256, 8, 1, 0, 0, Atmel},
    {"AT24C04", 512, 16, 1, 1, 0, Atmel},
    {"AT24C08", 1024, 16, 1, 2, 0, Atmel},
    {"AT24C16", 2048, 16, 1, 3, 0, Atmel},
    {"AT24C16C", 2048, 16, 1, 3, 0, Atmel},
    {"AT24C32", 4096, 32, 2, 0, 0, Atmel},
    {"AT24C64", 8192, 32, 2, 0, 0, Atmel},
    {"AT24C128", 16384, 64, 2, 0, 0, Atmel},
    {"AT24C256", 32768, 64, 2, 0, 0, Atmel},
    {"AT24C512", 65536, 128, 2, 0, 0, Atmel},
    {"AT24CM01", 131072, 256, 2, 1, 0, Atmel},
    {"AT24CM02", 262144, 256, 2, 2, 0, Atmel},

    {"M24C01", 128, 16, 1, 0, 0, St},
    {"M24C02", 256, 16, 1, 0, 0, St},
    {"M24C04", 512, 16, 1, 1, 0, St},
    {"M24C08", 1024, 16, 1, 2, 0, St},
    {"M24C16", 2048, 16, 1, 3, 0, St},
    {"M24C32", 4096, 32, 2, 0, 0, St},
    {"M24C64", 8192, 32, 2, 0, 0, St},
    {"M24128", 16384, 64, 2, 0, 0, St},
    {"M24256", 32768, 64, 2, 0, 0, St},
    {"M24512", 65536, 128, 2, 0, 0, St},
    {"M24M01", 131072, 256, 2, 1, 0, St},
    {"M24M02", 262144, 256, 2, 2, 0, St},

    {"CAT24C01", 128, 16, 1, 0, 0, Onsemi},
    {"CAT24C02", 256, 16, 1, 0, 0, Onsemi},
    {"CAT24C04", 512, 16, 1, 1, 0, Onsemi},
    {"CAT24C08", 1024, 16, 1, 2, 0, Onsemi},
    {"CAT24C16", 2048, 16, 1, 3, 0, Onsemi},
    {"CAT24C32", 4096, 32, 2, 0, 0, Onsemi},
    {"CAT24C64", 8192, 32, 2, 0, 0, Onsemi},
    {"CAT24C128", 16384, 64, 2, 0, 0, Onsemi},
    {"CAT24C256", 32768, 64, 2, 0, 0, Onsemi},
    {"CAT24C512", 65536, 128, 2, 0, 0, Onsemi},
    {"CAT24M01", 131072, 256, 2, 1, 0, Onsemi},

    {"X24C02", 256, 4, 1, 0, 0, Xicor},
};

}  // namespace

// Callers see the rows in table order, so moving a row changes both the listing and which part a
// first-fit search meets first.
std::span<const Chip> chips() { return Chips; }

// Compares addresses, not characters: it holds for rows of the table and copies of them, but a
// Chip built elsewhere with its own "generic" text need not match.
bool Chip::generic() const { return maker == Generic; }

// Only the caller's name is folded to upper case, so a name in the table must be written in upper
// case or it can never be found. "24lc64" finds 24LC64; an empty name finds nothing.
const Chip* findChip(std::string_view name) {
  for (const Chip& chip : Chips) {
    const std::string_view known = chip.name;
    // Equal lengths keep known[i] in range below and stop a prefix from matching: "24AA02" must
    // not find 24AA02UID.
    if (known.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(name[i])) == known[i];
    if (same) return &chip;
  }
  return nullptr;
}

std::string chipTable() {
  std::string table;
  char line[160];
  std::snprintf(line, sizeof line, "%-11s %-18s %7s %5s %10s %11s  %s\n",
                "chip", "maker", "bytes", "page", "addr bytes", "device bits",
                "read-only");
  table += line;
  for (const Chip& chip : chips()) {
    const std::string readOnly =
        chip.readOnlyFrom != 0
            ? hexText(chip.readOnlyFrom, 2) + "-" + hexText(chip.size - 1, 2)
            : "-";
    // The memory bits of the device address, and where they sit when not
    // at its bit 0.
    std::string deviceBits = std::to_string(chip.deviceAddressBits);
    if (chip.deviceBitsShift != 0)
      deviceBits += " at bit " + std::to_string(chip.deviceBitsShift);
    std::snprintf(line, sizeof line, "%-11s %-18s %7u %5u %10d %11s  %s\n",
                  chip.name, chip.maker, chip.size, chip.page,
                  chip.addressBytes, deviceBits.c_str(), readOnly.c_str());
    table += line;
  }
  return table;
}

}  // namespace i2cdec::eeprom
