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
  std::string comment = "";  // the central directory entry's comment
  // Bytes of an unknown extra field in the local header only, so that its
  // extra length differs from the central one.
  std::size_t localPadding = 0;
};

// How the archive around the entries is laid out.
enum class Zip64 {
  None,
  // Every size and offset field of every entry sits in its Zip64 extra
  // field, and the end record points to a Zip64 end record.
  Everywhere,
  // The entries are plain and the entry count is in the end record; only
  // its directory size, or only its directory offset, is all ones and
  // found in the Zip64 end record.
  DirectorySize,
  DirectoryOffset,
};
struct ZipLayout {
  Zip64 zip64 = Zip64::None;
  std::string comment = "";  // the archive comment after the end record
};

// `data` deflated without a wrapper, as a zip entry holds it.
std::string rawDeflate(const std::string& data);

// A zip of `entries` laid out as `layout` says.
std::string makeZip(const std::vector<ZipFileEntry>& entries,
                    const ZipLayout& layout = {});

// A sigrok session: "version", "metadata" from `metadata` (the lines of the
// [device 1] section) and the logic data in `chunks` (logic-1-1 ... for
// version 2, or one entry logic-1 for version 1).
std::string makeSession(const std::vector<std::string>& metadata,
                        const std::vector<std::string>& chunks,
                        int version = 2);

}  // namespace i2cdec::testing
