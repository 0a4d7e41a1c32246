#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace i2cdec::testing {

// What one walk produced, as comparable values.
struct Decoded {
  std::string lines;    // the control file's text
  std::string console;  // what the console received
  std::string image;    // the ROM image's bytes (ROM-image mode on)
  bool completed = true;
};

Decoded decode(const std::vector<std::uint32_t>& words);
Decoded decodeWithReference(const std::vector<std::uint32_t>& words);

}  // namespace i2cdec::testing
