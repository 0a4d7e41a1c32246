/*
 * Builds bus traffic for the tests in two forms at once: each step adds lines to the control text
 * and samples to the capture, so both describe the same transfer. The whole transactions are made
 * from the single steps and end with a STOP. A caller can chain the steps by hand for broken or
 * grouped transfers. The VCD is worked out from the samples on request, and changes nothing.
 */
#include "smbus/traffic.h"

#include <cstdio>

namespace i2cdec::testing {

std::uint8_t crc8(const std::vector<std::uint8_t>& bytes) {
  unsigned crc = 0;
  for (const std::uint8_t b : bytes) {
    crc ^= b;
    // The mask drops bits shifted out past bit 7. For 0x01, seven shifts give 0x80 and the eighth
    // brings in the polynomial, leaving 0x07.
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x80) != 0 ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
  }
  return static_cast<std::uint8_t>(crc);
}

namespace {
std::string hex(unsigned value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}
}  // namespace

Traffic::Traffic() : capture_(5) { capture_.idle(20); }

Traffic& Traffic::start() {
  line("");
  line("START");
  capture_.start();
  return *this;
}

Traffic& Traffic::stop() {
  line("");
  line("STOP");
  capture_.stop().idle(20);
  return *this;
}

Traffic& Traffic::address(int address, bool read, bool ack) {
  // The 7-bit address moves up one and the direction goes into bit 0: 0x40 read is 0x81.
  const auto byte = static_cast<std::uint8_t>(address << 1 | (read ? 1 : 0));
  line("SlaveADR " + hex(byte) + (read ? " RD" : " WR"));
  line(ack ? "ACK" : "NACK");
  capture_.byte(byte, ack);
  return *this;
}

Traffic& Traffic::byte(std::uint8_t value, bool ack) {
  line(hex(value));
  line(ack ? "ACK" : "NACK");
  capture_.byte(value, ack);
  return *this;
}

Traffic& Traffic::holdClockLow(int micros) {
  // A stretch leaves no line in the control text; it shows in the samples alone.
  capture_.sample(false, capture_.sda(), micros);
  return *this;
}

std::uint8_t Traffic::pecFor(const std::vector<std::uint8_t>& bytes,
                             bool wrong) {
  return static_cast<std::uint8_t>(crc8(bytes) ^ (wrong ? 1 : 0));
}

Traffic& Traffic::write(int address, const std::vector<std::uint8_t>& bytes,
                        bool pec, bool wrongPec) {
  start();
  // The parameter hides the method of the same name, hence the explicit this.
  this->address(address, false);
  for (const std::uint8_t b : bytes) byte(b);
  if (pec) {
    std::vector<std::uint8_t> all{static_cast<std::uint8_t>(address << 1)};
    all.insert(all.end(), bytes.begin(), bytes.end());
    byte(pecFor(all, wrongPec));
  }
  return stop();
}

Traffic& Traffic::writeRead(int address,
                            const std::vector<std::uint8_t>& written,
                            const std::vector<std::uint8_t>& read, bool pec,
                            bool wrongPec) {
  start();
  this->address(address, false);
  for (const std::uint8_t b : written) byte(b);
  start();
  this->address(address, true);
  // The host acknowledges a byte when it wants another, so the last data byte is NACKed unless a
  // PEC follows.
  for (std::size_t i = 0; i < read.size(); ++i)
    byte(read[i], pec || i + 1 < read.size());
  if (pec) {
    std::vector<std::uint8_t> all{static_cast<std::uint8_t>(address << 1)};
    all.insert(all.end(), written.begin(), written.end());
    // The second address byte, with its read bit, counts towards the PEC too.
    all.push_back(static_cast<std::uint8_t>(address << 1 | 1));
    all.insert(all.end(), read.begin(), read.end());
    byte(pecFor(all, wrongPec), false);
  }
  return stop();
}

Traffic& Traffic::read(int address, const std::vector<std::uint8_t>& bytes,
                       bool pec) {
  start();
  this->address(address, true);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    byte(bytes[i], pec || i + 1 < bytes.size());
  if (pec) {
    std::vector<std::uint8_t> all{static_cast<std::uint8_t>(address << 1 | 1)};
    all.insert(all.end(), bytes.begin(), bytes.end());
    byte(pecFor(all, false), false);
  }
  return stop();
}

std::string Traffic::vcd() const {
  std::string out =
      "$timescale 1us $end\n$scope module tb $end\n"
      "$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n$upscope $end\n"
      "$enddefinitions $end\n";
  // -1 equals neither level, so the first sample writes both lines' starting values.
  int scl = -1, sda = -1;
  const auto& words = capture_.words();
  for (std::size_t i = 0; i < words.size(); ++i) {
    const int c = (words[i] & synth::Scl) != 0;
    const int d = (words[i] & synth::Sda) != 0;
    if (c == scl && d == sda) continue;
    out += "#" + std::to_string(i) + "\n";
    if (c != scl) out += std::to_string(scl = c) + "!\n";
    if (d != sda) out += std::to_string(sda = d) + "\"\n";
  }
  // The closing time stamp gives the last level its length.
  out += "#" + std::to_string(words.size()) + "\n";
  return out;
}

}  // namespace i2cdec::testing
