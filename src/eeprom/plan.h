#pragma once

// The chip the EEPROM tool models: which device on the bus, how long its
// word addresses are, its size and its page, each given on the command line,
// taken from a chip of the table or guessed from the traffic, and what the
// report says of where each came from.  Small steps, each a function that a
// unit test reaches; makePlan() runs them in order over one control file.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bus/control_file.h"
#include "bus/survey.h"
#include "eeprom/chips.h"
#include "eeprom/eeprom_model.h"

namespace i2cdec::eeprom {

using bus::Survey;
using bus::TrafficSurvey;

// What the command line says of the chip; nothing where it says nothing.
struct PlanRequest {
  const Chip* chip = nullptr;
  std::optional<std::uint32_t> size, page;
  std::optional<int> addressBytes;
  std::optional<std::uint8_t> device;
  std::optional<std::uint32_t> startAddress;
};

// A plan that can't be made: what to give instead.
class PlanError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A base device with its count of acknowledged addressings.
using DeviceCount = std::pair<int, std::uint64_t>;

// The base devices with traffic, in address order: the addresses 0x50-0x57
// fold onto their base when the chip takes the bits of `deviceMask` of them
// for memory.
std::vector<DeviceCount> devicesSeen(const Survey& survey, int deviceMask);

// The EEPROM: `request.device` (checked against the traffic), else the base
// of 0x50-0x57 with the most acknowledged addressings.
int chooseDevice(const std::vector<DeviceCount>& seen,
                 const PlanRequest& request);

// Word address bytes: given, the chip's, or those of most of the device's
// random reads.  `warning` gets a doubt about the chip, `source` what the
// report says of a guess.
int chooseAddressBytes(const Survey& survey, int device, int deviceMask,
                       const PlanRequest& request, std::string& warning,
                       std::string& source);

// The smallest generic chip of `addressBytes` word address bytes (and no
// device address bits) that holds address `highest`; nullptr for none.
const Chip* smallestChipHolding(int addressBytes, std::uint32_t highest);

// The hint for devices above the EEPROM's that carry traffic too: a chip
// with block select bits answers at several addresses ("" for none).
std::string blockHint(int device, int deviceMask,
                      const std::vector<DeviceCount>& others);

// The page sizes tried where the capture reads back what it wrote, the
// smallest first: those of the chips of `size` bytes in the table.
std::vector<std::uint32_t> candidatePages(std::uint32_t size);

struct Plan {
  Geometry geometry;
  std::string chipText;  // "24C02", "24C02 by the addresses seen", ...
  bool pageGuessed = false;
  bool sizeGuessed = false;  // the smallest chip that holds the addresses
  std::vector<std::string> warnings;  // findings about the plan itself
  std::string blockHint;  // other EEPROM addresses that may be this chip
  // Devices at EEPROM addresses left out of the choice as no EEPROMs,
  // with what their traffic shows instead; where none is left, there is no
  // EEPROM and no image.
  std::vector<std::pair<int, std::string>> leftOut;
  bool noEeprom = false;
  // The whole file modelled with `geometry`, where the plan needed it.
  std::optional<EepromModel> model;
};

// A model of the whole control file with `geometry`: one pass over it.
EepromModel modelWith(const ControlSource& source, const Geometry& geometry);

// The plan for `source`; the report's lines on the device, the chip and the
// other devices go to `report`.  Throws PlanError where the traffic and the
// request leave the chip open or contradict it.
Plan makePlan(const PlanRequest& request, const ControlSource& source,
              std::string& report);

}  // namespace i2cdec::eeprom
