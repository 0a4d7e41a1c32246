#include "eeprom/control_file.h"

#include <cstdio>

namespace i2cdec::eeprom::detail {

void badLine(std::uint64_t line, std::string_view text) {
  std::string shown;
  for (char c : text.substr(0, 40)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      shown += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
      shown += escaped;
    }
  }
  if (text.size() > 40) shown += "...";
  throw ControlError(line, "'" + shown + "' is not a line i2cdec writes");
}

}  // namespace i2cdec::eeprom::detail
