#pragma once

// A zip entry sequence read as one stream of fixed-size samples: for
// reading two streams side by side (a sigrok session's logic chunks beside
// an analog channel's).  Where the build has threads, a thread of the
// cursor's own inflates the entries in blocks ahead of the reading, a few
// blocks at most, so that an entry of any size is never held whole;
// without, an entry is held whole while it is read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "capture/container/zip_reader.h"

namespace i2cdec::capture {

// The entries named `prefix` and a number from 1 ("logic-1-1" ...), in the
// order of their numbers ("logic-1-10" sorts before "logic-1-2" as text);
// throws CaptureError where a number is missing.
std::vector<const ZipEntry*> numberedEntries(const ZipReader& zip,
                                             const std::string& prefix);

class ChunkCursor {
 public:
  // The entries `chunks` in order, in samples of `unit` bytes.  Throws
  // CaptureError where an entry is over MaxEntry bytes.
  ChunkCursor(ZipReader& zip, std::vector<const ZipEntry*> chunks,
              std::size_t unit);
  ~ChunkCursor();
  ChunkCursor(const ChunkCursor&) = delete;
  ChunkCursor& operator=(const ChunkCursor&) = delete;

  // The samples left in the entry in memory, reading the next entry when
  // it is used up; 0 after the last.  Throws CaptureError where the last
  // entry ends inside a sample.
  std::size_t available();
  // The next `n` (<= available()) samples' bytes; they stay valid until the
  // next call.
  std::span<const std::uint8_t> take(std::size_t n);
  // Every sample of every entry, by their sizes.
  std::uint64_t total() const;
  // The compressed bytes of the entries read so far.
  std::uint64_t compressedRead() const { return compressedRead_; }

  // An entry's most bytes where entries are held whole.
  static constexpr std::uint64_t MaxEntry = std::uint64_t{1} << 28;
  // The blocks inflated ahead of the reading, and their size.
  static constexpr std::size_t AheadBlocks = 4, BlockSize = 1 << 20;

 private:
  // Entry `k`'s bytes, whole.
  std::vector<std::uint8_t> inflate(std::size_t k);
  // More bytes into bytes_ (from the inflating thread's next block, else
  // the next entry whole); false after the last.
  bool refill();
  ZipReader& zip_;
  std::vector<const ZipEntry*> chunks_;
  std::size_t unit_;
  std::size_t next_ = 0;  // the entry to read next, where held whole
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
  std::uint64_t compressedRead_ = 0;
  // The inflating thread's side, where it runs.
  struct Ahead;
  std::unique_ptr<Ahead> ahead_;
};

}  // namespace i2cdec::capture
