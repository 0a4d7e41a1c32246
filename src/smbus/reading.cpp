/*
 * Turns a payload into the two forms that need no knowledge of the command: bytes as escaped text,
 * and bytes as one little-endian number. plainReading expects a cleared Reading, since it leaves
 * the kind as it was for protocols without a number.
 */
#include "smbus/reading.h"

#include <cstdio>

namespace i2cdec::smbus {

void Reading::setText(std::span<const std::uint8_t> bytes) {
  kind = Kind::Text;
  text.clear();
  for (const std::uint8_t b : bytes) {
    // The backslash is escaped too, so that \x in the text marks an escape: a 0x5C byte gives
    // \x5C.
    if (b >= 0x20 && b < 0x7f && b != '\\') {
      text += static_cast<char>(b);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      text += escaped;
    }
  }
}

void plainReading(const Named& named, Reading& reading) {
  const std::span<const std::uint8_t> data(named.data);
  switch (named.protocol) {
    case Protocol::ReceiveByte:
    case Protocol::WriteByte:
    case Protocol::ReadByte:
    case Protocol::WriteWord:
    case Protocol::ReadWord:
    case Protocol::Write32:
    case Protocol::Read32:
    case Protocol::Write64:
    case Protocol::Read64:
      reading.setInteger(littleEndian(data));
      return;
    case Protocol::ProcessCall:
      // The bytes before readFrom were written, not read.
      reading.setInteger(littleEndian(data.subspan(named.readFrom)));
      return;
    case Protocol::HostNotify:
      reading.setInteger(littleEndian(data.subspan(1)));
      return;
    case Protocol::QuickCommand:
    case Protocol::SendByte:
    case Protocol::BlockWrite:
    case Protocol::BlockRead:
    case Protocol::BlockProcessCall:
    case Protocol::I2c:
      return;
  }
}

}  // namespace i2cdec::smbus
