#include "decode/i2c_decoder.h"

#include <bit>
#include <cstring>

#include "output/control_log.h"
#include "output/rom_image.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define I2CDEC_HAVE_SSE2 1
#endif

namespace i2cdec {
namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// First sample at or after `p` whose two bus bits differ from `level`, or
// `end`.  Samples in between change nothing in the state machine except the
// Idle reset of the transfer kind, which the caller applies.
const SampleWord* findChange(const SampleWord* p, const SampleWord* end,
                             SampleWord level) {
#if defined(I2CDEC_HAVE_SSE2)
  const __m128i mask = _mm_set1_epi32(static_cast<int>(LineMask));
  const __m128i want = _mm_set1_epi32(static_cast<int>(level));
  const auto sameBits = [&](const SampleWord* at) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i same = _mm_cmpeq_epi32(_mm_and_si128(words, mask), want);
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(same)));
  };
  while (end - p >= 16) {
    const unsigned same = sameBits(p) | sameBits(p + 4) << 4 |
                          sameBits(p + 8) << 8 | sameBits(p + 12) << 12;
    if (same != 0xFFFFu) return p + std::countr_one(same);
    p += 16;
  }
#endif
  while (p != end && (*p & LineMask) == level) ++p;
  return p;
}

}  // namespace

bool I2cDecoder::walk(std::span<const SampleWord> samples, ControlLog& log,
                      RomImage& image) {
  if (samples.size() < 2) return true;

  DecoderState state = DecoderState::Idle;
  TransferKind kind = TransferKind::NoTransfer;
  unsigned bitCount = 0;
  unsigned shiftValue = 0;
  SampleWord previous = samples[0] & LineMask;

  char addressText[] = "SlaveADR 00 WR";
  char dataText[2];

  const auto startByte = [&] {
    bitCount = 0;
    shiftValue = 0;
  };
  // True once the eighth bit of the byte is in.
  const auto gatherBit = [&](bool sdaHigh) {
    shiftValue = shiftValue << 1 | static_cast<unsigned>(sdaHigh);
    return ++bitCount == 8;
  };

  const SampleWord* p = samples.data() + 1;
  const SampleWord* const end = samples.data() + samples.size();
  for (;;) {
    // Unchanged samples: no condition, no clock rise, only the Idle reset.
    const SampleWord* next = findChange(p, end, previous);
    if (next != p && state == DecoderState::Idle) {
      kind = TransferKind::NoTransfer;
    }
    if (next == end) return true;
    p = next + 1;

    // 1-3: levels, SDA change, clock rise.
    const SampleWord current = *next & LineMask;
    const SampleWord changed = current ^ previous;
    const bool sclHigh = (current & SclMask) != 0;
    const bool sdaHigh = (current & SdaMask) != 0;
    const bool clockRise = sclHigh && (changed & SclMask) != 0;
    // 4: conditions, in every state, before the state's action.
    if (sclHigh && (changed & SdaMask) != 0) {
      state = sdaHigh ? DecoderState::StopSeen : DecoderState::StartSeen;
    }
    // 5: previous levels.
    previous = current;
    // 6: exactly one action.
    switch (state) {
      case DecoderState::Idle:
        kind = TransferKind::NoTransfer;
        break;
      case DecoderState::StartSeen:
        log.emit(StartCode, "\nSTART");
        state = DecoderState::AddressByte;
        startByte();
        break;
      case DecoderState::StopSeen:
        log.emit(StopCode, "\nSTOP");
        state = DecoderState::Idle;
        break;
      case DecoderState::AckBit:
        if (!clockRise) break;
        state = DecoderState::DataByte;
        log.emit(AckCode, sdaHigh ? "NACK" : "ACK");
        break;
      case DecoderState::AddressByte: {
        if (!clockRise || !gatherBit(sdaHigh)) break;
        const bool read = (shiftValue & 1u) != 0;
        addressText[9] = HexDigits[shiftValue >> 4];
        addressText[10] = HexDigits[shiftValue & 0xFu];
        std::memcpy(addressText + 12, read ? "RD" : "WR", 2);
        if (!read) {
          kind = TransferKind::WriteAddressed;
        } else if (kind == TransferKind::WriteAddressed) {
          kind = TransferKind::ReadAfterWrite;
        }
        log.emit(AddressCode, addressText);
        state = DecoderState::AckBit;
        startByte();
        break;
      }
      case DecoderState::DataByte: {
        if (!clockRise || !gatherBit(sdaHigh)) break;
        dataText[0] = HexDigits[shiftValue >> 4];
        dataText[1] = HexDigits[shiftValue & 0xFu];
        log.emit(DataCode, {dataText, 2});
        if (kind == TransferKind::ReadAfterWrite &&
            !image.writeByte(static_cast<std::uint8_t>(shiftValue))) {
          return false;
        }
        state = DecoderState::AckBit;
        startByte();
        break;
      }
    }
  }
}

}  // namespace i2cdec
