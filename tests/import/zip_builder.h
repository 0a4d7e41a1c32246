#pragma once

// Builds zip files and sigrok sessions in memory for the importer's tests.

#include <cstdint>
#include <string>
#include <vector>

namespace i2cdec::testing {

struct ZipFileEntry {
  std::string name;
  std::string data;
  bool deflate = true;
  std::uint16_t method = 0;  // overrides the method field when non-zero
  bool badCrc = false;       // stores a CRC that does not match
};

// A zip of `entries`; with `zip64`, the end record points to a Zip64 end
// record and every size and offset field sits in the Zip64 extra field.
std::string makeZip(const std::vector<ZipFileEntry>& entries,
                    bool zip64 = false);

// A sigrok session: "version", "metadata" from `metadata` (the lines of the
// [device 1] section) and the logic data in `chunks` (logic-1-1 ... for
// version 2, or one entry logic-1 for version 1).
std::string makeSession(const std::vector<std::string>& metadata,
                        const std::vector<std::string>& chunks,
                        int version = 2);

}  // namespace i2cdec::testing
