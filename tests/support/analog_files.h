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

// The analog CSV forms the instruments write.
enum class AnalogCsv {
  Scope,      // Time,SCL,SDA over second,Volt,Volt
  Pairs,      // TIME,SCL,TIME,SDA
  Sequence,   // X,SCL,SDA,Start,Increment over Sequence,Volt,Volt,0,1e-08
  SaleaeCsv,  // Time [s],SCL,SDA
  Semicolon,  // Time;SCL;SDA with decimal commas (a scope in German)
  Tektronix,  // a block of settings, then TIME,CH1,CH2
  Siglent,    // a block of settings, then Source,CH1,CH2 over Second,Volt,Volt
  PicoScope,  // Time,Channel A,Channel B over (us),(V),(mV), a blank line
  Keysight,   // x-axis,1,2 over second,Volt,Volt
};
// The volts `scl` and `sda` at `rate` Hz as one of those.
std::string analogCsv(AnalogCsv form, const std::vector<float>& scl,
                      const std::vector<float>& sda, double rate);

}  // namespace i2cdec::testing
