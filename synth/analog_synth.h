#pragma once

// Analog waveforms of a bus for tests and benchmarks: each line's logic
// levels (from a word sequence) become volts with chosen edges and faults.
// Deterministic: noise comes from a seed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace i2cdec::synth {

struct AnalogShape {
  double vdd = 3.3;
  // A rise charges the line through the pull-up: VDD - (VDD - v0) e^(-t/RC),
  // so that 0.3 to 0.7 VDD takes RC ln(7/3) = 0.847 RC from 0 V.
  double rc = 100e-9;
  // A fall discharges it at a constant rate: VDD to the low level in
  // `fall` seconds, so that 0.7 to 0.3 VDD takes 0.4 `fall` from VDD to 0.
  double fall = 100e-9;
  double vol = 0;    // the level a low settles at
  double noise = 0;  // uniform noise of +- this many volts
  std::uint32_t seed = 1;
};

// `volts` more on `count` samples from `sample` on: a spike, or ringing.
struct Bump {
  std::size_t sample;
  std::size_t count;
  double volts;
};

// The volts of the line `bit` (Scl or Sda of capture_synth.h) of `words`
// sampled at `rate` Hz: each edge begins at the sample where the level
// changes.
std::vector<float> analogLine(const std::vector<std::uint32_t>& words,
                              std::uint32_t bit, double rate,
                              const AnalogShape& shape,
                              const std::vector<Bump>& bumps = {});

}  // namespace i2cdec::synth
