#pragma once

// PMBus as a capture shows it: each device's page and phase followed from
// its PAGE and PHASE, its VOUT_MODE per page and the COEFFICIENTS read from
// it, so that each command's data reads in volts, amps, watts and degrees.

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "smbus/classify.h"
#include "smbus/data_formats.h"
#include "smbus/reading.h"

namespace i2cdec::smbus {

class Pmbus {
 public:
  // `voutMode`: --vout-mode, for every device and page until one is read.
  explicit Pmbus(std::optional<std::uint8_t> voutMode)
      : givenVoutMode_(voutMode) {}

  // The protocols of `command` (for the classifier).
  static ProtocolSet protocols(std::uint8_t command);

  // Reads `named` into `reading`, and takes what it sets (a page, a
  // VOUT_MODE, COEFFICIENTS).
  void read(const Named& named, Reading& reading);

 private:
  static constexpr int NoPage = 256;
  struct Device {
    std::optional<int> page, phase;
    std::array<std::int16_t, NoPage + 1> voutMode;  // -1: not known
    Device() { voutMode.fill(-1); }
  };
  std::optional<std::uint8_t> voutModeOf(int address);
  void voutValue(int address, std::uint8_t command, std::uint16_t word,
                 Reading& reading);
  void linearValue(int address, std::uint8_t command, std::uint16_t word,
                   Reading& reading);
  void pageOrPhase(const Named& named, Reading& reading);
  // PAGE_PLUS_WRITE and PAGE_PLUS_READ: the command inside, read on the
  // page they name.
  void pagePlus(const Named& named, Reading& reading);

  std::optional<std::uint8_t> givenVoutMode_;
  std::array<std::optional<Device>, 128> devices_;
  std::map<int, Coefficients> coefficients_;  // address << 8 | command
};

}  // namespace i2cdec::smbus
