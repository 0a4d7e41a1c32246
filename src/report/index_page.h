#pragma once

// index.html of a report folder: what the capture holds at a glance (the
// devices and their addressings, the transfers, the timing verdict with the
// parameters most violated and the EEPROM's with its findings by kind), and
// a link to every file beside it.  The other pages of the folder link back.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "eeprom/eeprom_model.h"
#include "report/traffic.h"
#include "timing/timing_report.h"

namespace i2cdec::report {

// A parameter and how often it was violated.
struct Tally {
  std::string what;  // "tLOW", "tr SDA"
  std::uint64_t count = 0;
};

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
  // What to give on the command line to change it or to have a timing at
  // all ("(--mode to choose)"): for the console's summary, not the page.
  std::string timingHint;
  std::uint64_t violations = 0;
  std::vector<Tally> mostViolated;  // mostViolated(): the worst first
  bool timed = true;       // else timingMode says why nothing was measured
  std::string eeprom;      // the EEPROM's verdict, or why there is none
  std::string eepromHint;  // the console's, as timingHint
  bool haveEeprom = false;
  std::vector<std::string> eepromFindings;  // findingsByKind()
  std::string smbus;  // the SMBus transactions' counts, with --protocol
  // The files of the folder with what each holds, in the order shown.
  std::vector<std::pair<std::string, std::string>> files;
};

// The text every index page begins with, and no other page: a folder that
// holds such an index.html is a report's, to be replaced by the next run.
inline constexpr char IndexMarker[] = "<title>I2C report: ";

std::string indexPage(const IndexFacts& facts);

// The `most` parameters violated most often in the model's mode, logic and
// analog ones alike, the most first (of equal counts, in table order).
std::vector<Tally> mostViolated(const timing::ReportModel& model,
                                std::size_t most = 3);

// The EEPROM's findings by kind, the most first: "2 writes that wrapped
// within their page".
std::vector<std::string> findingsByKind(const eeprom::EepromModel& model);

// `page` (another page of the folder) with a link back to index.html at the
// top of its body.
std::string withLinkBack(std::string page);

}  // namespace i2cdec::report
