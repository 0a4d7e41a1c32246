#pragma once

// Whether a device at an EEPROM's address behaves as one: a clock, a
// sensor or a controller answers there too, and its registers are no
// memory to image.

#include <string>

#include "eeprom/eeprom_model.h"

namespace i2cdec::eeprom {

// "" where the reads of a model with `addressBytes` word address bytes may
// be an EEPROM's, else what they show instead ("its bytes change without
// writes (a clock or a sensor?)"): more than a few reads whose bytes
// changed with no write between, or register-like traffic (mostly reads of
// a few bytes after 1-byte addresses, their values moving).
std::string notAnEeprom(const ReadShape& shape, int addressBytes);

// For a device without random reads: "" unless its reads are all of a few
// bytes, as a sensor's or a controller's are, which the report then says.
std::string unaddressedNote(const ReadShape& shape);

}  // namespace i2cdec::eeprom
