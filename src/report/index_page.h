#pragma once

// index.html of a report folder: what the capture holds at a glance (the
// devices and their traffic, the transfers, the timing verdict and the
// EEPROM's), and a link to every file beside it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "report/traffic.h"

namespace i2cdec::report {

struct IndexFacts {
  std::string capture;  // as given on the command line
  std::string format;   // the reader's
  std::uint64_t samples = 0;
  std::uint64_t controlLines = 0;
  std::uint64_t transfers = 0;
  // 7-bit addresses with their acknowledged addressings, in address order.
  std::vector<std::pair<int, std::uint64_t>> devices;
  std::vector<Addressing> addressings;  // the first ones
  std::uint64_t addressingCount = 0;    // all of them
  std::string timingMode;  // "Standard-mode", with how it was chosen
  std::uint64_t violations = 0;
  bool timed = true;   // else timingMode says why nothing was measured
  std::string eeprom;  // the EEPROM's verdict, or why there is none
  bool haveEeprom = false;
  // The files of the folder with what each holds, in the order shown.
  std::vector<std::pair<std::string, std::string>> files;
};

// The text every index page begins with, and no other page: a folder that
// holds such an index.html is a report's, to be replaced by the next run.
inline constexpr char IndexMarker[] = "<title>I2C report: ";

std::string indexPage(const IndexFacts& facts);

}  // namespace i2cdec::report
