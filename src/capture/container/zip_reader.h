#pragma once

// A small zip reader for sigrok sessions: the central directory (with
// Zip64), stored and deflated entries, each entry's CRC-32 checked.
// Entries are streamed through a fixed buffer, never held whole.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "capture/input.h"

namespace i2cdec::capture {

struct ZipEntry {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t localHeader = 0;
};

class ZipReader {
 public:
  // Reads the central directory; throws CaptureError when there is none or
  // it is damaged.
  explicit ZipReader(Input& input);

  const std::vector<ZipEntry>& entries() const { return entries_; }
  const ZipEntry* find(const std::string& name) const;

  // Hands the entry's bytes to `consume` in blocks, then checks its size
  // and CRC.  `read` reports the input bytes read so far of this entry.
  // The bytes are put in the blocks `blocks` gives, when given (each block
  // handed to `consume` is one it gave), else in a block of the reader's.
  using Blocks = std::function<std::span<std::uint8_t>()>;
  void stream(const ZipEntry& entry,
              const std::function<void(std::span<const std::uint8_t>)>& consume,
              const std::function<void(std::uint64_t)>& read = {},
              const Blocks& blocks = {});

  // A small entry whole (metadata, version); throws when over `limit`.
  std::string readSmall(const ZipEntry& entry, std::size_t limit = 1 << 20);

 private:
  std::uint64_t dataOffset(const ZipEntry& entry);

  Input& input_;
  std::vector<ZipEntry> entries_;
};

}  // namespace i2cdec::capture
