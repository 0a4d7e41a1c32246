#pragma once

// The memory as a page for people: one self-contained HTML file (inline
// CSS, no script, nothing fetched) with the chip's bytes as a grid coloured
// by their last evidence, a legend, the counts and the findings linked to
// their cells.  Each row is an element with data-addr (its first address,
// decimal) and each shown address in it a cell of class r, w, m or u
// (read, written, mismatch, unknown), short since a 24M02 has 262144 of
// them; a run of whole unknown rows is one element with data-addr,
// data-count and data-state="unknown".

#include <cstdint>
#include <string>
#include <vector>

#include "eeprom/eeprom_model.h"

namespace i2cdec::eeprom {

struct MapPage {
  std::string heading;  // the device, the chip, its size and page
  std::string control;  // the control file's name
  std::string counts;   // bytes read and written, addresses known
  struct Item {
    std::uint64_t line;
    bool hasAddress;
    std::uint32_t address;
    std::string text;
  };
  std::vector<Item> findings;
  std::uint64_t moreFindings = 0;  // beyond those listed
};

std::string mapPage(const MapPage& page, const EepromModel& model);

}  // namespace i2cdec::eeprom
