#pragma once

// Builds captures the way a bus would produce them, for tests, benchmarks
// and the bundled examples.  Deterministic: noise comes from a seed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bus/levels.h"

namespace i2cdec::synth {

inline constexpr std::uint32_t Scl = bus::SclBit;
inline constexpr std::uint32_t Sda = bus::SdaBit;

class CaptureSynth {
 public:
  // `halfPeriod`: samples per SCL half-period, at least 1.
  explicit CaptureSynth(int halfPeriod = 2);

  // From here on, the 30 ignored bits of every sample carry seeded noise.
  CaptureSynth& noise(std::uint32_t seed);

  // `count` samples with the given levels.
  CaptureSynth& sample(bool scl, bool sda, int count = 1);
  // Bus free: both lines high.
  CaptureSynth& idle(int count = 1);
  // START from any state; inside a transfer this is a repeated START.
  CaptureSynth& start();
  CaptureSynth& stop();
  // One clock: SCL falls, SDA takes `level`, SCL rises and stays high.
  CaptureSynth& bit(bool level);
  // Eight bits, most significant first, then the acknowledge clock.
  CaptureSynth& byte(std::uint8_t value, bool ack);
  // One sample in which the given line (Scl or Sda) has the other level.
  CaptureSynth& glitch(std::uint32_t line);

  bool scl() const { return scl_; }
  bool sda() const { return sda_; }
  const std::vector<std::uint32_t>& words() const { return words_; }
  // The capture file: little-endian words and `trailing` leftover bytes.
  std::string fileBytes(std::size_t trailing = 0) const;

 private:
  void push(bool scl, bool sda);

  int halfPeriod_;
  bool scl_ = true;
  bool sda_ = true;
  bool noisy_ = false;
  std::uint32_t noiseState_ = 0;
  std::vector<std::uint32_t> words_;
};

// Little-endian file bytes of any word sequence.
std::string toFileBytes(const std::vector<std::uint32_t>& words);

// A master reads 0x12 0x34 from an EEPROM at 7-bit address 0x50, starting
// at word address 0x10.
CaptureSynth eepromRandomRead();

// A write, a plain read and two random reads, in separate transfers.
CaptureSynth mixedTraffic();

// Benchmark captures of `samples` words.
// 100 kHz-style traffic: ~10 samples per half-period, writes and random
// reads, idle gaps.
std::vector<std::uint32_t> realisticCapture(std::size_t samples,
                                            std::uint32_t seed);
// An idle bus with rare short transfers.
std::vector<std::uint32_t> idleCapture(std::size_t samples, std::uint32_t seed);
// A level change on nearly every sample.
std::vector<std::uint32_t> denseCapture(std::size_t samples,
                                        std::uint32_t seed);

// Arbitrary traffic with glitches, same-sample edges and noise bits, for
// differential tests and fuzz seeds.
std::vector<std::uint32_t> randomCapture(std::uint32_t seed,
                                         std::size_t approxSamples);

}  // namespace i2cdec::synth
