#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "output/sink.h"

namespace i2cdec {

// The bytes an EEPROM returned in random reads, appended to the data file in
// capture order.  When ROM-image mode is off it takes nothing and never fails.
class RomImage {
 public:
  RomImage(Sink& dataFile, bool enabled);

  // Appends one byte; false when the data file did not take it (the failure
  // of a buffered write shows when its block is handed over).
  bool writeByte(std::uint8_t value) {
    if (!enabled_) return true;
    buffer_[used_++] = static_cast<char>(value);
    return used_ < Capacity || flush();
  }

  // Hands the buffered bytes to the data file; false when it took fewer.
  bool flush();

 private:
  static constexpr std::size_t Capacity = 64 * 1024;

  Sink& dataFile_;
  bool enabled_;
  bool failed_ = false;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

}  // namespace i2cdec
