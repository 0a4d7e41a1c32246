#pragma once

// A zip entry sequence read as one stream of fixed-size samples, an entry
// in memory at a time: for reading two streams side by side (a sigrok
// session's logic chunks beside an analog channel's).  Where the build has
// threads, the next entry is inflated while this one is read.

#include <cstddef>
#include <cstdint>
#if defined(I2CDEC_IMPORT_THREADS)
#include <future>
#endif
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

  static constexpr std::uint64_t MaxEntry = std::uint64_t{1} << 28;

 private:
  // Entry `k`'s bytes.
  std::vector<std::uint8_t> inflate(std::size_t k);
  ZipReader& zip_;
  std::vector<const ZipEntry*> chunks_;
  std::size_t unit_;
  std::size_t next_ = 0;  // the entry to read next
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
  std::uint64_t compressedRead_ = 0;
#if defined(I2CDEC_IMPORT_THREADS)
  // Entry next_, inflating.  Last, so that it is destroyed first: an
  // std::async future waits for its thread, which reads the members above.
  std::future<std::vector<std::uint8_t>> ahead_;
#endif
};

}  // namespace i2cdec::capture
