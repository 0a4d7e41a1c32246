/*
 * Hands the gathered bytes on in blocks until one write fails.
 */
#include "output/rom_image.h"

#include <string_view>

namespace i2cdec {

RomImage::RomImage(Sink& dataFile, bool enabled)
    : dataFile_(dataFile),
      enabled_(enabled),
      buffer_(enabled ? std::make_unique<char[]>(Capacity) : nullptr) {}

bool RomImage::flush() {
  if (used_ != 0 && !failed_) {
    failed_ = !dataFile_.write(std::string_view(buffer_.get(), used_));
  }
  // Reset after a failure too, or writeByte() would run past the buffer.
  used_ = 0;
  return !failed_;
}

}  // namespace i2cdec
