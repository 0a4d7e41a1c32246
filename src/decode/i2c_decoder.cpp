#include "decode/i2c_decoder.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "output/control_log.h"
#include "output/rom_image.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define I2CDEC_HAVE_SSE2 1
#endif
// The AVX2 kernel needs per-function targets and a processor check at run
// time, which GCC and Clang give on x86-64.
#if defined(I2CDEC_HAVE_SSE2) && defined(__x86_64__) && \
    (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define I2CDEC_HAVE_AVX2 1
#endif

namespace i2cdec {
namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// Only two kinds of sample can do anything: a clock rise, and an SDA change
// while SCL is high (START or STOP).  Both need SCL high now.  In every other
// sample the active states wait, and Idle only resets the transfer kind,
// which the machine catches up on lazily (see Machine::step).
constexpr bool acts(SampleWord current, SampleWord previous) {
  const SampleWord changed = current ^ previous;
  return (current & SclMask) != 0 &&
         ((previous & SclMask) == 0 || (changed & SdaMask) != 0);
}

#if defined(I2CDEC_HAVE_SSE2)
// Bit k set when sample at[k] acts, for k in 0..15; reads at[-1] too.
unsigned actingMask16(const SampleWord* at) {
  const auto lanes = [](const SampleWord* p) {
    const __m128i current =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i previous =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    const __m128i changed = _mm_xor_si128(current, previous);
    // Bit 16: SCL now and (no SCL before, or SDA (bit 17) changed).
    const __m128i acting =
        _mm_or_si128(_mm_andnot_si128(previous, current),
                     _mm_and_si128(current, _mm_srli_epi32(changed, 1)));
    // Bit 16 to the sign bit, one bit per lane.
    return static_cast<unsigned>(
        _mm_movemask_ps(_mm_castsi128_ps(_mm_slli_epi32(acting, 15))));
  };
  return lanes(at) | lanes(at + 4) << 4 | lanes(at + 8) << 8 |
         lanes(at + 12) << 12;
}
#endif

#if defined(I2CDEC_HAVE_AVX2)
// The same for at[0..31], eight lanes at a time.
__attribute__((target("avx2"))) std::uint32_t actingMask32(
    const SampleWord* at) {
  std::uint32_t mask = 0;
  for (int block = 0; block < 4; ++block) {
    const SampleWord* p = at + 8 * block;
    const __m256i current =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i previous =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
    const __m256i changed = _mm256_xor_si256(current, previous);
    const __m256i acting = _mm256_or_si256(
        _mm256_andnot_si256(previous, current),
        _mm256_and_si256(current, _mm256_srli_epi32(changed, 1)));
    mask |= static_cast<std::uint32_t>(_mm256_movemask_ps(
                _mm256_castsi256_ps(_mm256_slli_epi32(acting, 15))))
            << (8 * block);
  }
  return mask;
}
#endif

// The decoder's variables and its action for one acting sample.
class Machine {
 public:
  Machine(ControlLog& log, RomImage& image) : log_(log), image_(image) {}

  // Sample `index` acts (clock rise or condition).  False when the ROM
  // image could not take a byte.
  bool step(std::size_t index, SampleWord current, SampleWord previous) {
    // The samples since the last STOP were handled in Idle, and each of them
    // reset the kind.  Only a START in the very next sample keeps it.
    if (state_ == DecoderState::Idle && index != stopIndex_ + 1) {
      kind_ = TransferKind::NoTransfer;
    }
    const bool sdaHigh = (current & SdaMask) != 0;
    // SCL is high here: an SDA change is a condition, anything else a rise.
    if (((current ^ previous) & SdaMask) != 0) {
      state_ = sdaHigh ? DecoderState::StopSeen : DecoderState::StartSeen;
    }
    switch (state_) {
      case DecoderState::Idle:
        kind_ = TransferKind::NoTransfer;
        break;
      case DecoderState::StartSeen:
        log_.emit(StartCode, "\nSTART");
        state_ = DecoderState::AddressByte;
        startByte();
        break;
      case DecoderState::StopSeen:
        log_.emit(StopCode, "\nSTOP");
        state_ = DecoderState::Idle;
        stopIndex_ = index;
        break;
      case DecoderState::AckBit:
        state_ = DecoderState::DataByte;
        log_.emit(AckCode, sdaHigh ? "NACK" : "ACK");
        break;
      case DecoderState::AddressByte:
        if (gatherBit(sdaHigh)) addressByte();
        break;
      case DecoderState::DataByte:
        if (gatherBit(sdaHigh)) return dataByte();
        break;
    }
    return true;
  }

 private:
  void startByte() {
    bitCount_ = 0;
    shiftValue_ = 0;
  }

  // True once the eighth bit is in; the first bit ends up the highest.
  bool gatherBit(bool sdaHigh) {
    shiftValue_ = shiftValue_ << 1 | static_cast<unsigned>(sdaHigh);
    return ++bitCount_ == 8;
  }

  void addressByte() {
    const bool read = (shiftValue_ & 1u) != 0;
    char text[] = "SlaveADR 00 WR";
    text[9] = HexDigits[shiftValue_ >> 4];
    text[10] = HexDigits[shiftValue_ & 0xfu];
    std::memcpy(text + 12, read ? "RD" : "WR", 2);
    if (!read) {
      kind_ = TransferKind::WriteAddressed;
    } else if (kind_ == TransferKind::WriteAddressed) {
      kind_ = TransferKind::ReadAfterWrite;
    }
    log_.emit(AddressCode, {text, sizeof text - 1});
    state_ = DecoderState::AckBit;
    startByte();
  }

  bool dataByte() {
    const char text[] = {HexDigits[shiftValue_ >> 4],
                         HexDigits[shiftValue_ & 0xfu]};
    log_.emit(DataCode, {text, 2});
    if (kind_ == TransferKind::ReadAfterWrite &&
        !image_.writeByte(static_cast<std::uint8_t>(shiftValue_))) {
      return false;
    }
    state_ = DecoderState::AckBit;
    startByte();
    return true;
  }

  ControlLog& log_;
  RomImage& image_;
  DecoderState state_ = DecoderState::Idle;
  TransferKind kind_ = TransferKind::NoTransfer;
  unsigned bitCount_ = 0;
  unsigned shiftValue_ = 0;
  std::size_t stopIndex_ = 0;
};

// Steps the machine through every acting sample of whole blocks of `Width`
// samples from `i` on; leaves `i` at the first sample not yet looked at.
template <std::size_t Width, typename ActingMask>
bool walkBlocks(std::span<const SampleWord> samples, std::size_t& i,
                Machine& machine, ActingMask actingMask) {
  const SampleWord* const words = samples.data();
  for (; i + Width <= samples.size(); i += Width) {
    for (auto mask = actingMask(words + i); mask != 0; mask &= mask - 1) {
      const std::size_t at =
          i + static_cast<std::size_t>(std::countr_zero(mask));
      if (!machine.step(at, words[at], words[at - 1])) return false;
    }
  }
  return true;
}

}  // namespace

I2cDecoder::I2cDecoder(ScanKernel kernel) : kernel_(kernel) {}

bool I2cDecoder::supports(ScanKernel kernel) {
  switch (kernel) {
    case ScanKernel::Portable:
    case ScanKernel::Best:
      return true;
    case ScanKernel::Sse2:
#if defined(I2CDEC_HAVE_SSE2)
      return true;
#else
      return false;
#endif
    case ScanKernel::Avx2:
#if defined(I2CDEC_HAVE_AVX2)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

bool I2cDecoder::walk(std::span<const SampleWord> samples, ControlLog& log,
                      RomImage& image) {
  ScanKernel kernel = kernel_;
  if (kernel == ScanKernel::Best) kernel = ScanKernel::Avx2;
  if (kernel == ScanKernel::Avx2 && !supports(kernel))
    kernel = ScanKernel::Sse2;
  if (kernel == ScanKernel::Sse2 && !supports(kernel)) {
    kernel = ScanKernel::Portable;
  }

  // Sample 0 only gives the previous levels.
  Machine machine(log, image);
  std::size_t i = 1;
#if defined(I2CDEC_HAVE_AVX2)
  if (kernel == ScanKernel::Avx2 &&
      !walkBlocks<32>(samples, i, machine, actingMask32)) {
    return false;
  }
#endif
#if defined(I2CDEC_HAVE_SSE2)
  if (kernel != ScanKernel::Portable &&
      !walkBlocks<16>(samples, i, machine, actingMask16)) {
    return false;
  }
#endif
  const SampleWord* const words = samples.data();
  for (; i < samples.size(); ++i) {
    if (acts(words[i], words[i - 1]) &&
        !machine.step(i, words[i], words[i - 1])) {
      return false;
    }
  }
  return true;
}

}  // namespace i2cdec
