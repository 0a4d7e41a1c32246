/*
 * Builds sequences of sampled words with SCL and SDA of an I2C bus among their bits. CaptureSynth
 * adds samples through push, which also remembers the last levels; start, stop and bit read those
 * to choose the steps that lead to the next state. The free functions play fixed transfers or
 * seeded random ones on it. A seed stands for one capture, so adding or moving a random draw
 * changes what follows it.
 */
#include "capture_synth.h"

#include <algorithm>

namespace i2cdec::synth {
namespace {

// xorshift32: small, seeded, the same on every platform.
std::uint32_t nextRandom(std::uint32_t& state) {
  // Zero stays zero under these shifts, so both users of this function replace a seed of 0 with a
  // fixed nonzero state.
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

class Random {
 public:
  explicit Random(std::uint32_t seed)
      : state_(seed == 0 ? 0x9e3779b9u : seed) {}
  std::uint32_t next() { return nextRandom(state_); }
  // Uniform enough in [0, bound).
  std::uint32_t below(std::uint32_t bound) { return next() % bound; }
  bool chance(std::uint32_t percent) { return below(100) < percent; }

 private:
  std::uint32_t state_;
};

}  // namespace

CaptureSynth::CaptureSynth(int halfPeriod)
    : halfPeriod_(std::max(1, halfPeriod)) {}

CaptureSynth& CaptureSynth::noise(std::uint32_t seed) {
  noisy_ = true;
  noiseState_ = seed == 0 ? 0x2545f491u : seed;
  return *this;
}

void CaptureSynth::push(bool scl, bool sda) {
  scl_ = scl;
  sda_ = sda;
  std::uint32_t word = (scl ? Scl : 0u) | (sda ? Sda : 0u);
  // Noise goes only into the other bits, so SCL and SDA read the same with or without it.
  if (noisy_) word |= nextRandom(noiseState_) & ~(Scl | Sda);
  words_.push_back(word);
}

CaptureSynth& CaptureSynth::sample(bool scl, bool sda, int count) {
  for (int i = 0; i < count; ++i) push(scl, sda);
  return *this;
}

CaptureSynth& CaptureSynth::idle(int count) {
  return sample(true, true, count);
}

CaptureSynth& CaptureSynth::start() {
  // Unless both lines are high already, SDA is raised while SCL is low, and SCL only after it.
  // Raising SDA with SCL high would be a STOP, so this order is what makes a repeated START.
  if (!(scl_ && sda_)) {
    if (scl_) sample(false, sda_);
    sample(false, true, halfPeriod_);
    sample(true, true, halfPeriod_);
  }
  sample(true, false, halfPeriod_);
  return sample(false, false, halfPeriod_);
}

CaptureSynth& CaptureSynth::stop() {
  // The mirror of start: SDA goes low while SCL is low, since falling with SCL high it would read
  // as a START.
  if (!(scl_ && !sda_)) {
    if (scl_) sample(false, sda_);
    sample(false, false, halfPeriod_);
    sample(true, false, halfPeriod_);
  }
  return sample(true, true, halfPeriod_);
}

CaptureSynth& CaptureSynth::bit(bool level) {
  // With a half period of 4 after a high clock, the low is one sample of the old SDA and three of
  // the new, then come four high. With 1 there is no room for that and both lines may change
  // together.
  int low = halfPeriod_;
  if (scl_ && halfPeriod_ > 1) {
    sample(false, sda_);  // SCL falls first, SDA follows a sample later
    --low;
  }
  sample(false, level, low);
  return sample(true, level, halfPeriod_);
}

CaptureSynth& CaptureSynth::byte(std::uint8_t value, bool ack) {
  for (int i = 7; i >= 0; --i) bit(((value >> i) & 1u) != 0);
  return bit(!ack);
}

CaptureSynth& CaptureSynth::glitch(std::uint32_t line) {
  // Copied first because push overwrites scl_ and sda_. The flip lasts one sample, and one more
  // puts the line back.
  const bool scl = scl_, sda = sda_;
  push(line == Scl ? !scl : scl, line == Sda ? !sda : sda);
  return sample(scl, sda);
}

std::string CaptureSynth::fileBytes(std::size_t trailing) const {
  std::string bytes = toFileBytes(words_);
  bytes.append(trailing, '\x5a');
  return bytes;
}

std::string toFileBytes(const std::vector<std::uint32_t>& words) {
  std::string bytes;
  bytes.reserve(words.size() * 4);
  for (std::uint32_t word : words) {
    // Lowest byte first whatever the host's order: 0x12345678 becomes 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<char>(word >> shift & 0xffu));
    }
  }
  return bytes;
}

CaptureSynth eepromRandomRead() {
  CaptureSynth bus(4);
  bus.idle(8).start().byte(0xA0, true).byte(0x10, true);
  bus.start().byte(0xA1, true).byte(0x12, true).byte(0x34, false);
  bus.stop().idle(8);
  return bus;
}

CaptureSynth mixedTraffic() {
  CaptureSynth bus(4);
  // Write 0xAB 0xCD at word address 0x20.
  bus.idle(8).start().byte(0xA0, true).byte(0x20, true).byte(0xAB, true);
  bus.byte(0xCD, true).stop().idle(8);
  // A plain read: not collected.
  bus.start().byte(0xA1, true).byte(0x99, true).byte(0x98, false).stop();
  bus.idle(8);
  // Random read of three bytes at 0x00, one of them a line feed.
  bus.start().byte(0xA0, true).byte(0x00, true);
  bus.start().byte(0xA1, true).byte(0x0A, true).byte(0x0D, true);
  bus.byte(0x1A, false).stop().idle(8);
  // Random read of one byte at 0x7F.
  bus.start().byte(0xA0, true).byte(0x7F, true);
  bus.start().byte(0xA1, true).byte(0xFF, false).stop().idle(8);
  return bus;
}

namespace {

void randomTransfer(CaptureSynth& bus, Random& random) {
  // The shift binds tighter than the or: a draw of 3 gives 0xA6, and bit 0 set for a read makes it
  // 0xA7.
  const std::uint8_t device =
      static_cast<std::uint8_t>(0xA0 | random.below(8) << 1);
  bus.start()
      .byte(device, true)
      .byte(static_cast<std::uint8_t>(random.next()), true);
  if (random.chance(60)) {
    bus.start().byte(device | 1u, true);
    // A read has 1 to 16 bytes, the last one not acknowledged. A write has 0 to 15, so it may end
    // after its word address.
    const int count = 1 + static_cast<int>(random.below(16));
    for (int i = 0; i < count; ++i) {
      bus.byte(static_cast<std::uint8_t>(random.next()), i + 1 < count);
    }
  } else {
    const int count = static_cast<int>(random.below(16));
    for (int i = 0; i < count; ++i) {
      bus.byte(static_cast<std::uint8_t>(random.next()), true);
    }
  }
  bus.stop();
}

// idleSpread must be above zero, as below divides by it. With idleMin 20 and idleSpread 400 the
// gaps are 20 to 419 samples. The loop runs until the size is reached or passed, and resize then
// cuts to it, even inside a transfer.
std::vector<std::uint32_t> fill(std::size_t samples, std::uint32_t seed,
                                int halfPeriod, int idleMin, int idleSpread) {
  Random random(seed);
  CaptureSynth bus(halfPeriod);
  bus.noise(seed);
  while (bus.words().size() < samples) {
    bus.idle(idleMin + static_cast<int>(random.below(
                           static_cast<std::uint32_t>(idleSpread))));
    randomTransfer(bus, random);
  }
  std::vector<std::uint32_t> words = bus.words();
  words.resize(samples);
  return words;
}

}  // namespace

std::vector<std::uint32_t> realisticCapture(std::size_t samples,
                                            std::uint32_t seed) {
  return fill(samples, seed, 10, 20, 400);
}

std::vector<std::uint32_t> idleCapture(std::size_t samples,
                                       std::uint32_t seed) {
  return fill(samples, seed, 10, 200000, 400000);
}

std::vector<std::uint32_t> denseCapture(std::size_t samples,
                                        std::uint32_t seed) {
  return fill(samples, seed, 1, 1, 2);
}

std::vector<std::uint32_t> randomCapture(std::uint32_t seed,
                                         std::size_t approxSamples) {
  Random random(seed);
  CaptureSynth bus(1 + static_cast<int>(random.below(3)));
  if (random.chance(50)) bus.noise(random.next());
  // Sometimes begin inside a transfer.
  if (random.chance(30)) bus.sample(false, false).bit(true).bit(false);
  // Steps are drawn without regard to the protocol, so a START may follow half a byte. The size is
  // checked between steps and nothing is cut, so the result can be longer than approxSamples.
  while (bus.words().size() < approxSamples) {
    switch (random.below(10)) {
      case 0:
        bus.idle(1 + static_cast<int>(random.below(5)));
        break;
      case 1:
        bus.start();
        break;
      case 2:
        bus.stop();
        break;
      case 3:
        bus.glitch(random.chance(50) ? Scl : Sda);
        break;
      case 4:  // both lines change in one sample
        bus.sample(!bus.scl(), !bus.sda());
        break;
      case 5:
        bus.sample(random.chance(50), random.chance(50));
        break;
      case 6:
        bus.bit(random.chance(50));
        break;
      default:
        bus.byte(static_cast<std::uint8_t>(random.next()), random.chance(70));
        break;
    }
  }
  return bus.words();
}

}  // namespace i2cdec::synth
