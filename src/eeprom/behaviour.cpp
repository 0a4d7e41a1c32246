#include "eeprom/behaviour.h"

namespace i2cdec::eeprom {

std::string notAnEeprom(const ReadShape& shape, int addressBytes) {
  // A few changes are a chip read while it was written by another master,
  // or noise; a clock's seconds change at every read.
  if (shape.changed > 3)
    return "its bytes change without writes (a clock or a sensor?)";
  // A register block read again and again, its values moving: an EEPROM
  // read so gives back what it held or what was written.
  if (addressBytes == 1 && shape.shortReads * 2 > shape.reads &&
      shape.moved >= 2 && shape.moved * 3 >= shape.reads)
    return "its reads are register-like, a few bytes after a 1-byte "
           "address with values that move (a sensor or a controller?)";
  return "";
}

std::string unaddressedNote(const ReadShape& shape) {
  if (shape.reads == 0 || shape.shortReads != shape.reads) return "";
  return " (its reads are all of " + std::to_string(ReadShape::ShortRead) +
         " bytes or fewer at no address set: it may not be an EEPROM, but a "
         "sensor or a controller)";
}

}  // namespace i2cdec::eeprom
