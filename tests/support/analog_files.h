#pragma once

// Analog captures written as the instruments write them, from the
// waveforms of synth/analog_synth.h.

#include <cstdint>
#include <string>
#include <vector>

namespace i2cdec::testing {

// A sigrok session at `rate` Hz with logic probes SCL and SDA (from
// `words`) and the analog channels "SCL analog" and "SDA analog" (`scl`,
// `sda`: volts), each in chunks of `chunk` samples (the logic ones a
// little shorter, so that the two never end together).
std::string analogSession(const std::vector<std::uint32_t>& words,
                          const std::vector<float>& scl,
                          const std::vector<float>& sda, std::uint64_t rate,
                          std::size_t chunk = 1 << 14);

}  // namespace i2cdec::testing
