/*
 * Walks the samples through a small state machine that compares each one with the sample before
 * it. The levels on SCL and SDA choose the state, and the state decides whether a bit is gathered,
 * a line is logged or a byte goes to the ROM image. The first sample only sets the starting levels
 * and causes no event.
 */
#include "support/reference_walk.h"

#include <cstdio>

namespace i2cdec::testing {

bool referenceWalk(std::span<const SampleWord> samples, ControlLog& log,
                   RomImage& image) {
  enum { Idle, StartSeen, StopSeen, AckBit, AddressByte, DataByte };
  enum { NoTransfer, WriteAddressed, ReadAfterWrite };
  if (samples.empty()) return true;
  int state = Idle;
  int kind = NoTransfer;
  int bitCount = 0;
  int shiftValue = 0;
  bool previousScl = (samples[0] & SclMask) != 0;
  bool previousSda = (samples[0] & SdaMask) != 0;
  char text[16];

  for (std::size_t n = 1; n < samples.size(); ++n) {
    const bool scl = (samples[n] & SclMask) != 0;
    const bool sda = (samples[n] & SdaMask) != 0;
    const bool sdaChanged = sda != previousSda;
    const bool clockRise = scl && !previousScl;
    // These two tests run before the switch and override whatever state was active, so a start or
    // stop inside a byte drops its gathered bits. They look at the new SCL level alone: SDA
    // changing in the very sample where SCL rises counts as a start or stop, not as a data bit.
    if (scl && sdaChanged && !sda) state = StartSeen;
    if (scl && sdaChanged && sda) state = StopSeen;
    previousScl = scl;
    previousSda = sda;

    const auto gather = [&] {
      // Bits arrive most significant first: 1, 0, 1 gathers as 1, 2, 5.
      if (bitCount != 0) shiftValue <<= 1;
      if (sda) shiftValue |= 1;
      ++bitCount;
    };
    switch (state) {
      case Idle:
        // A repeated start doesn't pass through Idle, so the write address before it is still
        // remembered.
        kind = NoTransfer;
        break;
      case StartSeen:
        log.emit(1, "\nSTART");
        state = AddressByte;
        bitCount = 0;
        shiftValue = 0;
        break;
      case StopSeen:
        log.emit(2, "\nSTOP");
        state = Idle;
        break;
      case AckBit:
        if (clockRise) {
          state = DataByte;
          log.emit(3, sda ? "NACK" : "ACK");
        }
        break;
      case AddressByte:
        if (clockRise) gather();
        if (bitCount == 8) {
          const bool read = (shiftValue & 1) != 0;
          std::snprintf(text, sizeof text, "SlaveADR %02X %s", shiftValue,
                        read ? "RD" : "WR");
          // A0 and then A1 gives WriteAddressed, then ReadAfterWrite. A read with no write before
          // it leaves `kind` alone, and its bytes are logged but not put in the image.
          if (read && kind == WriteAddressed) kind = ReadAfterWrite;
          if (!read) kind = WriteAddressed;
          log.emit(4, text);
          state = AckBit;
          bitCount = 0;
          shiftValue = 0;
        }
        break;
      case DataByte:
        if (clockRise) gather();
        if (bitCount == 8) {
          std::snprintf(text, sizeof text, "%02X", shiftValue);
          log.emit(5, text);
          // The byte is already logged when the image refuses it, and the walk ends there.
          if (kind == ReadAfterWrite &&
              !image.writeByte(static_cast<std::uint8_t>(shiftValue))) {
            return false;
          }
          state = AckBit;
          bitCount = 0;
          shiftValue = 0;
        }
        break;
    }
  }
  return true;
}

}  // namespace i2cdec::testing
