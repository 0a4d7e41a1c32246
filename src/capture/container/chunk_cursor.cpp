#include "capture/container/chunk_cursor.h"

#include <charconv>
#include <map>
#include <string>
#include <system_error>

#include "capture/capture_error.h"

namespace i2cdec::capture {

std::vector<const ZipEntry*> numberedEntries(const ZipReader& zip,
                                             const std::string& prefix) {
  std::map<std::uint64_t, const ZipEntry*> numbered;
  for (const ZipEntry& entry : zip.entries()) {
    if (entry.name.size() <= prefix.size() ||
        entry.name.compare(0, prefix.size(), prefix) != 0)
      continue;
    std::uint64_t n = 0;
    const char* first = entry.name.data() + prefix.size();
    const char* last = entry.name.data() + entry.name.size();
    const auto [end, error] = std::from_chars(first, last, n);
    if (error == std::errc() && end == last && n > 0 && *first != '0')
      numbered.emplace(n, &entry);
  }
  std::vector<const ZipEntry*> entries;
  for (const auto& [n, entry] : numbered) {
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

std::size_t ChunkCursor::available() {
  while ((bytes_.size() - at_) / unit_ == 0 && next_ < chunks_.size()) {
    // A sample split between two entries is joined.
    bytes_.erase(bytes_.begin(),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ = 0;
    const ZipEntry& entry = *chunks_[next_++];
    bytes_.reserve(bytes_.size() + static_cast<std::size_t>(entry.size));
    zip_.stream(entry, [&](std::span<const std::uint8_t> block) {
      bytes_.insert(bytes_.end(), block.begin(), block.end());
    });
    compressedRead_ += entry.compressedSize;
  }
  const std::size_t left = (bytes_.size() - at_) / unit_;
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
  return bytes / unit_;
}

}  // namespace i2cdec::capture
