/*
 * Gathers a zip's numbered entries and plays them back as one run of fixed-size samples. A caller
 * asks available(), which inflates entries until a whole sample is in memory, then take(), which
 * moves at_ over bytes already there. Bytes taken are dropped when available() next loads an
 * entry. With I2CDEC_IMPORT_THREADS, ahead_ holds the entry at next_, and its result is collected
 * before another is started.
 */
#include "capture/container/chunk_cursor.h"

#include <charconv>
#include <map>
#include <string>
#include <system_error>

#include "capture/capture_error.h"

namespace i2cdec::capture {

std::vector<const ZipEntry*> numberedEntries(const ZipReader& zip,
                                             const std::string& prefix) {
  // The map puts the entries in number order; emplace keeps the first one where two have the same
  // number.
  std::map<std::uint64_t, const ZipEntry*> numbered;
  for (const ZipEntry& entry : zip.entries()) {
    if (entry.name.size() <= prefix.size() ||
        entry.name.compare(0, prefix.size(), prefix) != 0)
      continue;
    std::uint64_t n = 0;
    const char* first = entry.name.data() + prefix.size();
    const char* last = entry.name.data() + entry.name.size();
    const auto [end, error] = std::from_chars(first, last, n);
    // All that follows the prefix must be a number from 1 without leading zeros: after "logic-1-",
    // "2" counts, while "02", "2x" and "0" are passed over.
    if (error == std::errc() && end == last && n > 0 && *first != '0')
      numbered.emplace(n, &entry);
  }
  std::vector<const ZipEntry*> entries;
  for (const auto& [n, entry] : numbered) {
    // The number due is one more than the entries kept: with 1, 2 and 4 present, 4 arrives when 3
    // is due.
    if (n != entries.size() + 1)
      throw CaptureError("chunk " + prefix +
                         std::to_string(entries.size() + 1) +
                         " is missing (the next is " + entry->name + ")");
    entries.push_back(entry);
  }
  return entries;
}

ChunkCursor::ChunkCursor(ZipReader& zip, std::vector<const ZipEntry*> chunks,
                         std::size_t unit)
    : zip_(zip), chunks_(std::move(chunks)), unit_(unit) {
  for (const ZipEntry* chunk : chunks_)
    if (chunk->size > MaxEntry)
      throw CaptureError(chunk->name + " holds " + std::to_string(chunk->size) +
                         " bytes, more than the " +
                         std::to_string(MaxEntry >> 20) +
                         " MiB a chunk read beside another may hold");
}

std::vector<std::uint8_t> ChunkCursor::inflate(std::size_t k) {
  std::vector<std::uint8_t> bytes;
  // The constructor has held each size to MaxEntry (256 MiB), which bounds this reservation.
  bytes.reserve(static_cast<std::size_t>(chunks_[k]->size));
  zip_.stream(*chunks_[k], [&](std::span<const std::uint8_t> block) {
    bytes.insert(bytes.end(), block.begin(), block.end());
  });
  return bytes;
}

std::size_t ChunkCursor::available() {
  // Loops because an entry may be empty or add too little for a sample. With 4-byte samples, 10
  // bytes leave 2 after two samples are taken; those 2 move to the front and the next entry is
  // appended.
  while ((bytes_.size() - at_) / unit_ == 0 && next_ < chunks_.size()) {
    std::vector<std::uint8_t> entry;
#if defined(I2CDEC_IMPORT_THREADS)
    if (ahead_.valid()) {
      entry = ahead_.get();  // an error in it comes out here
    } else {
      entry = inflate(next_);
    }
#else
    entry = inflate(next_);
#endif
    compressedRead_ += chunks_[next_]->compressedSize;
    ++next_;
#if defined(I2CDEC_IMPORT_THREADS)
    if (next_ < chunks_.size()) {
      try {
        ahead_ = std::async(std::launch::async,
                            [this, k = next_] { return inflate(k); });
      } catch (const std::system_error&) {
        // No thread to be had: the next entry is inflated when it is due.
      }
    }
#endif
    // A sample split between two entries is joined.
    bytes_.erase(bytes_.begin(),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ = 0;
    if (bytes_.empty()) {
      bytes_ = std::move(entry);
    } else {
      bytes_.insert(bytes_.end(), entry.begin(), entry.end());
    }
  }
  const std::size_t left = (bytes_.size() - at_) / unit_;
  // No entry is left to complete these bytes.
  if (left == 0 && bytes_.size() != at_)
    throw CaptureError(chunks_.back()->name + " ends with " +
                       std::to_string(bytes_.size() - at_) +
                       " bytes, less than a sample of " +
                       std::to_string(unit_));
  return left;
}

std::span<const std::uint8_t> ChunkCursor::take(std::size_t n) {
  const std::span<const std::uint8_t> out(bytes_.data() + at_, n * unit_);
  at_ += n * unit_;
  return out;
}

std::uint64_t ChunkCursor::total() const {
  std::uint64_t bytes = 0;
  for (const ZipEntry* chunk : chunks_) bytes += chunk->size;
  // Dividing the sum, not each size, counts a sample split between entries: 10 and 6 bytes hold 4
  // samples of 4.
  return bytes / unit_;
}

}  // namespace i2cdec::capture
