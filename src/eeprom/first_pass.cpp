/*
 * Looks chips up in the table by size and addressing and checks that a geometry can be modelled;
 * FirstPass calls all three functions to set up its models.
 */
#include "eeprom/first_pass.h"

#include <algorithm>

namespace i2cdec::eeprom {

const Chip* genericOfSize(std::uint32_t size, int addressBytes,
                          int deviceBits) {
  const Chip* like = nullptr;
  // No early return: where several entries match, the last in the table wins.
  for (const Chip& chip : chips())
    if (chip.generic() && chip.addressBytes == addressBytes &&
        chip.size == size && chip.deviceAddressBits == deviceBits)
      like = &chip;
  return like;
}

bool valid(const Geometry& g, std::uint64_t space) {
  // The zero tests come first, so the modulo can't divide by zero.
  return g.page != 0 && g.size != 0 && g.size <= space && g.page <= g.size &&
         g.size % g.page == 0 && (!g.startAddress || *g.startAddress < g.size);
}

std::pair<std::uint32_t, std::uint32_t> pageRange(int addressBytes,
                                                  std::uint32_t size) {
  std::pair<std::uint32_t, std::uint32_t> range{0, 0};
  for (const Chip& chip : chips())
    if (chip.addressBytes == addressBytes && chip.deviceAddressBits == 0 &&
        (size == 0 || chip.size == size)) {
      // A smallest page of 0 means none found yet.
      if (range.first == 0 || chip.page < range.first) range.first = chip.page;
      range.second = std::max(range.second, chip.page);
    }
  return range;
}

}  // namespace i2cdec::eeprom
