#include "decode/i2c_decoder.h"

#include <algorithm>
#include <array>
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
#include <cpuid.h>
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
// Bit k set when sample at[k] acts, for k in 0..31, eight lanes at a time.
__attribute__((target("avx2"))) inline std::uint32_t actingMask32(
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

// The acting samples of a 32-sample block, those of them that are
// conditions (SDA changed under a high SCL), and the samples whose SDA is
// high; bit k for sample k of the block.
struct BlockMasks {
  std::uint32_t acting;
  std::uint32_t conditions;
  std::uint32_t sdaHigh;
};

// Gives the masks of consecutive 32-sample blocks.  SCL and SDA of each
// sample become one bit each; the edges come from those bits, the last
// sample of one block being the previous sample of the next block's first.
class BlockScanner {
 public:
  // `before`: the sample ahead of the first block.
  explicit BlockScanner(SampleWord before)
      : lastScl_((before & SclMask) != 0), lastSda_((before & SdaMask) != 0) {}

  __attribute__((target("avx2,bmi"))) BlockMasks next(const SampleWord* at) {
    const __m256i busBits = _mm256_set1_epi16(3);
    // SCL in bit 0 and SDA in bit 1 of one byte per sample; the packs
    // interleave 128-bit halves, which the permutation puts back in order.
    const __m256i low = _mm256_and_si256(
        _mm256_packus_epi32(busLevels(at), busLevels(at + 8)), busBits);
    const __m256i high = _mm256_and_si256(
        _mm256_packus_epi32(busLevels(at + 16), busLevels(at + 24)), busBits);
    const __m256i levels =
        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high),
                                    _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const auto scl = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_slli_epi16(levels, 7)));
    const auto sda = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_slli_epi16(levels, 6)));
    const std::uint32_t sclBefore = scl << 1 | lastScl_;
    const std::uint32_t sdaBefore = sda << 1 | lastSda_;
    lastScl_ = scl >> 31;
    lastSda_ = sda >> 31;
    const std::uint32_t conditions = scl & (sda ^ sdaBefore);
    return {(scl & ~sclBefore) | conditions, conditions, sda};
  }

 private:
  // Eight samples shifted down so that SCL is bit 0 and SDA bit 1.
  __attribute__((target("avx2"))) static __m256i busLevels(
      const SampleWord* at) {
    return _mm256_srli_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), 16);
  }

  std::uint32_t lastScl_;
  std::uint32_t lastSda_;
};
#endif

// The decoder's variables and its action for one acting sample.
class Machine {
 public:
  Machine(ControlLog& log, RomImage& image) : log_(&log), image_(&image) {}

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
        log_->emit(StartCode, "\nSTART");
        state_ = DecoderState::AddressByte;
        startByte();
        break;
      case DecoderState::StopSeen:
        log_->emit(StopCode, "\nSTOP");
        state_ = DecoderState::Idle;
        stopIndex_ = index;
        break;
      case DecoderState::AckBit:
        acknowledge(sdaHigh);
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

  // In AddressByte and DataByte every clock rise is a data bit.
  bool gathering() const {
    return state_ == DecoderState::AddressByte ||
           state_ == DecoderState::DataByte;
  }
  unsigned bitsWanted() const { return 8 - bitCount_; }

  // A clock rise in AckBit: the acknowledge, then a data byte.
  bool acknowledging() const { return state_ == DecoderState::AckBit; }
  void acknowledge(bool sdaHigh) {
    state_ = DecoderState::DataByte;
    // Two calls, so that each copies a known length.
    if (sdaHigh) {
      log_->emit(AckCode, "NACK");
    } else {
      log_->emit(AckCode, "ACK");
    }
  }

  // In DataByte with no bit gathered: the byte's eight rises and the
  // acknowledge's may be taken together.  DataByte is entered only through
  // an acknowledge, so the log's last code is then AckCode.
  bool wantsWholeByte() const {
    return state_ == DecoderState::DataByte && bitCount_ == 0;
  }

  // When wantsWholeByte(): the next nine rises, none of them a condition,
  // gave the SDA levels in `levels`, the earliest in bit 0.  Does what nine
  // steps on them would do; false as step() is.
  bool takeByteAndAck(unsigned levels) {
    const DataAndAck& lines = DataAndAckLines[levels];
    if (kind_ == TransferKind::ReadAfterWrite &&
        !image_->writeByte(lines.value)) {
      // The walk stops after the byte's line, before its acknowledge.
      log_->appendLines(lines.text, 3, DataCode);
      return false;
    }
    // A data line never follows a data line, nor ACK an ACK: neither of
    // the two lines repeats the code before it.
    log_->appendLines(lines.text, lines.length, AckCode);
    return true;
  }

  // While gathering: the next `count` rises (1..bitsWanted()), none of them
  // a condition, gave the SDA levels in `bits`, the earliest in bit 0.  Does
  // what `count` steps on them would do; false as step() is.
  bool takeBits(unsigned bits, unsigned count) {
    shiftValue_ = shiftValue_ << count | ReversedBytes[bits] >> (8 - count);
    bitCount_ += count;
    if (bitCount_ != 8) return true;
    if (state_ == DecoderState::AddressByte) {
      addressByte();
      return true;
    }
    return dataByte();
  }

 private:
  // ReversedBytes[b]: b with its eight bits in the opposite order.
  static constexpr auto ReversedBytes = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
      unsigned r = 0;
      for (unsigned bit = 0; bit < 8; ++bit) r |= (b >> bit & 1u) << (7 - bit);
      table[b] = static_cast<std::uint8_t>(r);
    }
    return table;
  }();

  // For the nine SDA levels of a data byte and its acknowledge, earliest
  // in bit 0: the byte, and its line and the acknowledge's line.
  struct DataAndAck {
    char text[8];  // "HH\nACK\n" or "HH\nNACK\n"; the eighth byte is spare
    std::uint8_t length;
    std::uint8_t value;
  };
  static constexpr auto DataAndAckLines = [] {
    std::array<DataAndAck, 512> table{};
    for (unsigned levels = 0; levels < 512; ++levels) {
      DataAndAck& entry = table[levels];
      entry.value = ReversedBytes[levels & 0xffu];
      entry.text[0] = HexDigits[entry.value >> 4];
      entry.text[1] = HexDigits[entry.value & 0xfu];
      const char* ack = levels >> 8 != 0 ? "\nNACK\n" : "\nACK\n";
      std::uint8_t length = 2;
      for (; *ack != '\0'; ++ack) entry.text[length++] = *ack;
      entry.length = length;
    }
    return table;
  }();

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
    log_->emit(AddressCode, {text, sizeof text - 1});
    state_ = DecoderState::AckBit;
    startByte();
  }

  bool dataByte() {
    const char text[] = {HexDigits[shiftValue_ >> 4],
                         HexDigits[shiftValue_ & 0xfu]};
    log_->emit(DataCode, {text, 2});
    if (kind_ == TransferKind::ReadAfterWrite &&
        !image_->writeByte(static_cast<std::uint8_t>(shiftValue_))) {
      return false;
    }
    state_ = DecoderState::AckBit;
    startByte();
    return true;
  }

  ControlLog* log_;
  RomImage* image_;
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

#if defined(I2CDEC_HAVE_AVX2)
// The 32-sample walks go a stretch at a time, on a copy of the machine that
// the compiler can keep in registers (the log's byte stores could alias a
// machine reached through a reference).  Each tells how many samples of
// its stretch acted.
constexpr std::size_t StretchSamples = 8192;
// Stretches with at least this many acting samples, four a block, go
// through the gathering walk.
constexpr unsigned BusyStretch = StretchSamples / 8;

// Blocks from `i` to `end` (a multiple of 32 samples on), one step per
// acting sample.
__attribute__((target("avx2,bmi,popcnt"))) bool walkSparse(
    const SampleWord* words, std::size_t& i, std::size_t end, Machine& shared,
    unsigned& acted) {
  Machine machine = shared;
  unsigned count = 0;
  bool ok = true;
  for (; ok && i < end; i += 32) {
    auto mask = actingMask32(words + i);
    count += static_cast<unsigned>(std::popcount(mask));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at =
          i + static_cast<std::size_t>(std::countr_zero(mask));
      if (!machine.step(at, words[at], words[at - 1])) {
        ok = false;
        break;
      }
    }
  }
  shared = machine;
  acted = count;
  return ok;
}

// The acting samples of a window of 64 samples: the low half is the block
// being walked, the high half the block after it, looked into so that a
// byte begun in one block can be taken whole.  Bit k is sample base + k.
struct Window {
  std::uint64_t acting = 0;
  std::uint64_t conditions = 0;
  std::uint64_t sdaHigh = 0;
  std::size_t base = 0;
};

// Steps the machine through every acting sample of the window's low half,
// and through those of the high half that a byte begun in the low half
// takes; clears what it took from `window.acting`.
__attribute__((target("popcnt,bmi,bmi2"), always_inline)) inline bool
walkWindow(const SampleWord* words, Window& window, Machine& machine) {
  std::uint64_t& acting = window.acting;
  while ((acting & 0xffffffffu) != 0) {
    if (machine.gathering()) {
      // The acting samples before the next condition are all rises.
      const std::uint64_t pending = acting & window.conditions;
      std::uint64_t rises = acting & ((pending & (0 - pending)) - 1);
      if (machine.wantsWholeByte()) {
        const std::uint64_t byteAndAck = _pdep_u64(0x1ff, rises);
        if (std::popcount(byteAndAck) == 9) {
          acting &= ~byteAndAck;
          const auto levels =
              static_cast<unsigned>(_pext_u64(window.sdaHigh, byteAndAck));
          if (!machine.takeByteAndAck(levels)) return false;
          continue;
        }
      }
      if (rises != 0) {
        // The first bitsWanted() of them, or all when there are fewer.
        const unsigned wanted = machine.bitsWanted();
        auto taken = static_cast<unsigned>(std::popcount(rises));
        if (taken > wanted) {
          rises = _pdep_u64((std::uint64_t{1} << wanted) - 1, rises);
          taken = wanted;
        }
        acting &= ~rises;
        const auto levels =
            static_cast<unsigned>(_pext_u64(window.sdaHigh, rises));
        if (!machine.takeBits(levels, taken)) return false;
        continue;
      }
    } else if (machine.acknowledging()) {
      const std::uint64_t first = acting & (0 - acting);
      if ((first & window.conditions) == 0) {
        machine.acknowledge((window.sdaHigh & first) != 0);
        acting ^= first;
        continue;
      }
    }
    const std::size_t at =
        window.base + static_cast<std::size_t>(std::countr_zero(acting));
    if (!machine.step(at, words[at], words[at - 1])) return false;
    acting &= acting - 1;
  }
  return true;
}

// The same blocks, with the rises that make up a byte taken together: pdep
// finds the rise that completes the byte, pext gathers SDA at the rises.  A
// data byte and its acknowledge that lie whole in the window are written in
// one go.
__attribute__((target("avx2,popcnt,bmi,bmi2"))) bool walkGathering(
    const SampleWord* words, std::size_t& i, std::size_t end, Machine& shared,
    unsigned& acted) {
  Machine machine = shared;
  BlockScanner scanner(words[i - 1]);
  unsigned count = 0;
  // The low half starts empty; its base is never used then.
  Window window;
  window.base = i - 32;
  bool ok = true;
  for (; i < end; i += 32) {
    const BlockMasks next = scanner.next(words + i);
    count += static_cast<unsigned>(std::popcount(next.acting));
    window.acting |= std::uint64_t{next.acting} << 32;
    window.conditions |= std::uint64_t{next.conditions} << 32;
    window.sdaHigh |= std::uint64_t{next.sdaHigh} << 32;
    if (!walkWindow(words, window, machine)) {
      ok = false;
      break;
    }
    window.acting >>= 32;
    window.conditions >>= 32;
    window.sdaHigh >>= 32;
    window.base += 32;
  }
  // The last block, with nothing after it.
  ok = ok && walkWindow(words, window, machine);
  shared = machine;
  acted = count;
  return ok;
}

// pext and pdep run in hardware, a few cycles each, on Intel since Haswell
// and on AMD since Zen 3; earlier AMD designs run them in microcode, many
// times slower, and keep to the Avx2 walk.
bool fastBitGather() {
  if (!I2cDecoder::supports(ScanKernel::Avx2) ||
      !__builtin_cpu_supports("bmi2")) {
    return false;
  }
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool amdDesign = (ebx == 0x68747541u && edx == 0x69746e65u &&
                          ecx == 0x444d4163u) ||  // "AuthenticAMD"
                         (ebx == 0x6f677948u && edx == 0x6e65476eu &&
                          ecx == 0x656e6975u);  // "HygonGenuine"
  if (!amdDesign) return true;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  unsigned family = eax >> 8 & 0xfu;
  if (family == 0xfu) family += eax >> 20 & 0xffu;
  return family >= 0x19u;
}

// Whole 32-sample blocks from `i` on, leaving `i` at the first sample not
// yet looked at.  Best switches walks by how busy the last stretch was.
bool walkBlocks32(std::span<const SampleWord> samples, std::size_t& i,
                  Machine& machine, ScanKernel kernel) {
  const std::size_t blocksEnd =
      samples.size() > i ? i + (samples.size() - i) / 32 * 32 : i;
  bool busy = kernel == ScanKernel::Bmi2;
  while (i < blocksEnd) {
    const std::size_t end = std::min(blocksEnd, i + StretchSamples);
    unsigned acted = 0;
    const bool ok = busy ? walkGathering(samples.data(), i, end, machine, acted)
                         : walkSparse(samples.data(), i, end, machine, acted);
    if (!ok) return false;
    if (kernel == ScanKernel::Best) busy = acted >= BusyStretch;
  }
  return true;
}
#endif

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
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
             __builtin_cpu_supports("popcnt");
#else
      return false;
#endif
    case ScanKernel::Bmi2:
#if defined(I2CDEC_HAVE_AVX2)
      return fastBitGather();
#else
      return false;
#endif
  }
  return false;
}

bool I2cDecoder::walk(std::span<const SampleWord> samples, ControlLog& log,
                      RomImage& image) {
  // What this processor lacks falls back to the next kernel down.
  ScanKernel kernel = kernel_;
  if (kernel == ScanKernel::Best && !supports(ScanKernel::Bmi2)) {
    kernel = ScanKernel::Avx2;
  }
  if (kernel == ScanKernel::Bmi2 && !supports(kernel)) {
    kernel = ScanKernel::Avx2;
  }
  if (kernel == ScanKernel::Avx2 && !supports(kernel)) {
    kernel = ScanKernel::Sse2;
  }
  if (kernel == ScanKernel::Sse2 && !supports(kernel)) {
    kernel = ScanKernel::Portable;
  }

  // Sample 0 only gives the previous levels.
  Machine machine(log, image);
  std::size_t i = 1;
#if defined(I2CDEC_HAVE_AVX2)
  if (kernel != ScanKernel::Portable && kernel != ScanKernel::Sse2 &&
      !walkBlocks32(samples, i, machine, kernel)) {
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
