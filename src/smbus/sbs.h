#pragma once

// Smart Battery Data as the battery (0x0B) answers it: each command's name,
// its value in its unit (capacities in Ah or Wh as BatteryMode says), the
// BatteryMode and BatteryStatus bits, the name strings.

#include <array>
#include <cstdint>

#include "smbus/classify.h"
#include "smbus/reading.h"

namespace i2cdec::smbus {

class Sbs {
 public:
  static constexpr int BatteryAddress = 0x0b;

  // The protocols of `command` (for the classifier).
  static ProtocolSet protocols(std::uint8_t command);

  // Reads `named` into `reading`, and takes BatteryMode's CAPACITY_MODE.
  void read(const Named& named, Reading& reading);

 private:
  // CAPACITY_MODE per device: capacities in 10 mWh (and rates in 10 mW)
  // where set, in mAh (and mA) as after a reset where not.
  std::array<bool, 128> inPower_{};
};

}  // namespace i2cdec::smbus
