#pragma once

// The PMBus commands: each one's name, the protocols it is read and written
// with, and how its data reads (a format and a unit).

#include <cstdint>
#include <string_view>

#include "smbus/classify.h"

namespace i2cdec::smbus {

enum class Format : std::uint8_t {
  None,          // no data (a Send Byte command)
  Raw,           // a byte or word shown as its number
  Linear11,      // 5-bit exponent, 11-bit mantissa, or DIRECT
  Vout,          // as VOUT_MODE says: LINEAR16, DIRECT
  Status,        // bits named by the status table
  Text,          // a block of ASCII
  Block,         // a block of bytes
  Page,          // PAGE: the device's page from here on
  Phase,         // PHASE
  VoutMode,      // VOUT_MODE
  Coefficients,  // COEFFICIENTS: m, b and R of a DIRECT command
};

enum class Unit : std::uint8_t { None, Volt, Amp, Watt, Celsius, Hz, Percent };
// "V", "A", "W", "°C", "Hz", "%"; empty for none.
std::string_view unitName(Unit unit);

// The status registers whose bits have names.
enum class StatusTable : std::uint8_t {
  None,
  Byte,
  Word,
  Vout,
  Iout,
  Input,
  Temperature,
  Cml,
  Other,
  Fans12,
  Fans34,
};

struct PmbusCommand {
  std::string_view name;  // empty for a reserved code
  ProtocolSet protocols = 0;
  Format format = Format::Raw;
  Unit unit = Unit::None;
  StatusTable status = StatusTable::None;
  double scale = 1;  // to the unit (FREQUENCY_SWITCH is in kHz)
};

// The command `code`; the name of 0xD0-0xFD is MFR_SPECIFIC_xx.
const PmbusCommand& pmbusCommand(std::uint8_t code);

// The name of bit `bit` (0-15) of `table`, empty where it has none.
std::string_view statusBit(StatusTable table, int bit);

}  // namespace i2cdec::smbus
