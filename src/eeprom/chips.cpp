#include "eeprom/chips.h"

#include <cctype>

namespace i2cdec::eeprom {
namespace {

// The generic parts with their datasheets' page sizes.
constexpr Chip Chips[] = {
    {"24C01", 128, 8, 1, 0},      {"24C02", 256, 8, 1, 0},
    {"24C04", 512, 16, 1, 1},     {"24C08", 1024, 16, 1, 2},
    {"24C16", 2048, 16, 1, 3},    {"24C32", 4096, 32, 2, 0},
    {"24C64", 8192, 32, 2, 0},    {"24C128", 16384, 64, 2, 0},
    {"24C256", 32768, 64, 2, 0},  {"24C512", 65536, 128, 2, 0},
    {"24M01", 131072, 256, 2, 1}, {"24M02", 262144, 256, 2, 2},
};

}  // namespace

std::span<const Chip> chips() { return Chips; }

const Chip* findChip(std::string_view name) {
  for (const Chip& chip : Chips) {
    const std::string_view known = chip.name;
    if (known.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(name[i])) == known[i];
    if (same) return &chip;
  }
  return nullptr;
}

}  // namespace i2cdec::eeprom
