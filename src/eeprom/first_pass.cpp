#include "eeprom/first_pass.h"

namespace i2cdec::eeprom {

const Chip* genericOfSize(std::uint32_t size, int addressBytes,
                          int deviceBits) {
  const Chip* like = nullptr;
  for (const Chip& chip : chips())
    if (chip.generic() && chip.addressBytes == addressBytes &&
        chip.size == size && chip.deviceAddressBits == deviceBits)
      like = &chip;
  return like;
}

bool valid(const Geometry& g, std::uint64_t space) {
  return g.page != 0 && g.size != 0 && g.size <= space && g.page <= g.size &&
         g.size % g.page == 0 && (!g.startAddress || *g.startAddress < g.size);
}

}  // namespace i2cdec::eeprom
