#pragma once

// SMBus traffic for the tests, built from the bus's own verbs and written
// out two ways: as the control file i2cdec writes for it, and as a VCD of
// the lines (one sample per microsecond, a 100 kHz clock).  The PEC is
// worked out here, bit by bit, apart from the tool's table.

#include <cstdint>
#include <string>
#include <vector>

#include "capture_synth.h"

namespace i2cdec::testing {

// CRC-8 with x^8 + x^2 + x + 1, bit by bit.
std::uint8_t crc8(const std::vector<std::uint8_t>& bytes);

class Traffic {
 public:
  Traffic();

  Traffic& start();
  Traffic& stop();
  // The address byte of 7-bit `address`, and the device's answer.
  Traffic& address(int address, bool read, bool ack = true);
  Traffic& byte(std::uint8_t value, bool ack = true);
  // SCL held low for `micros` microseconds (a clock stretch).
  Traffic& holdClockLow(int micros);

  // Whole transactions.  `pec`: a PEC after the last byte, the right one or
  // (with `wrongPec`) the right one with its low bit flipped.
  Traffic& write(int address, const std::vector<std::uint8_t>& bytes,
                 bool pec = false, bool wrongPec = false);
  // Bytes written, a repeated START, bytes read (the last NACKed by the
  // host, as is the PEC after it).
  Traffic& writeRead(int address, const std::vector<std::uint8_t>& written,
                     const std::vector<std::uint8_t>& read, bool pec = false,
                     bool wrongPec = false);
  Traffic& read(int address, const std::vector<std::uint8_t>& bytes,
                bool pec = false);

  const std::string& controlFile() const { return control_; }
  std::string vcd() const;
  // The capture's samples, one word each (synth::Scl, synth::Sda).
  const std::vector<std::uint32_t>& samples() const { return capture_.words(); }

 private:
  void line(const std::string& text) { control_ += text + "\n"; }
  std::uint8_t pecFor(const std::vector<std::uint8_t>& bytes, bool wrong);

  std::string control_;
  synth::CaptureSynth capture_;
};

}  // namespace i2cdec::testing
