/*
 * Presents the numbered entries of a zip as one continuous run of fixed-size samples, even where a
 * sample straddles two entries. numberedEntries() puts the entries in order, and the cursor then
 * inflates them, on a thread of its own through a block pipe where it can, otherwise one whole
 * entry at a time. The caller alternates available(), which refills the buffer when no whole
 * sample is left, with take(), which moves past samples already there. Bytes from at_ to the end
 * of bytes_ are the unread ones.
 */
#include "capture/container/chunk_cursor.h"

#include <charconv>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "capture/capture_error.h"
#if defined(I2CDEC_IMPORT_THREADS)
#include <thread>

#include "capture/container/block_pipe.h"
#endif

namespace i2cdec::capture {

// The result points into zip.entries(), so the reader must outlive it and keep its entries in
// place. It is empty when no entry matches.
std::vector<const ZipEntry*> numberedEntries(const ZipReader& zip,
                                             const std::string& prefix) {
  // Keyed by number, so that chunk 10 comes after chunk 2 and not before it as it would by name.
  std::map<std::uint64_t, const ZipEntry*> numbered;
  for (const ZipEntry& entry : zip.entries()) {
    // Requires at least one character after the prefix, which the test of *first below relies on.
    if (entry.name.size() <= prefix.size() ||
        entry.name.compare(0, prefix.size(), prefix) != 0)
      continue;
    std::uint64_t n = 0;
    const char* first = entry.name.data() + prefix.size();
    const char* last = entry.name.data() + entry.name.size();
    const auto [end, error] = std::from_chars(first, last, n);
    // The whole rest of the name must be a number from 1 up without leading zeros; other names are
    // skipped, not reported.
    if (error == std::errc() && end == last && n > 0 && *first != '0')
      numbered.emplace(n, &entry);
  }
  std::vector<const ZipEntry*> entries;
  for (const auto& [n, entry] : numbered) {
    // Numbers must run from 1 without a gap: with 1, 2 and 4, two entries are stored when 4 comes
    // up, so chunk 3 is reported missing.
    if (n != entries.size() + 1)
      throw CaptureError("chunk " + prefix +
                         std::to_string(entries.size() + 1) +
                         " is missing (the next is " + entry->name + ")");
    entries.push_back(entry);
  }
  return entries;
}

#if defined(I2CDEC_IMPORT_THREADS)
struct ChunkCursor::Ahead {
  BlockPipe pipe{BlockSize, AheadBlocks};
  std::thread thread;
  // Cancelling comes before joining, because the thread may be waiting in free() for a block that
  // nobody will read any more.
  ~Ahead() {
    pipe.cancel();
    if (thread.joinable()) thread.join();
  }
};
#else
struct ChunkCursor::Ahead {};
#endif

ChunkCursor::ChunkCursor(ZipReader& zip, std::vector<const ZipEntry*> chunks,
                         std::size_t unit)
    : zip_(zip), chunks_(std::move(chunks)), unit_(unit) {
#if defined(I2CDEC_IMPORT_THREADS)
  try {
    auto ahead = std::make_unique<Ahead>();
    BlockPipe& pipe = ahead->pipe;
    // The thread uses this cursor's chunks_ and zip_, so both must stay in place while it runs.
    // The pipe is captured by reference and keeps its address when the unique_ptr is moved into
    // ahead_.
    ahead->thread = std::thread([this, &pipe] {
      try {
        for (const ZipEntry* chunk : chunks_) {
          zip_.stream(
              *chunk,
              [&](std::span<const std::uint8_t> bytes) {
                pipe.publish(bytes.size(), 0);
              },
              {}, [&] { return pipe.free(); });
          // An entry's end, with its compressed size.
          pipe.free();
          // The free() before this waits for an empty slot, which publish() does not do itself;
          // size 0 marks the block as an end mark for refill().
          pipe.publish(0, chunk->compressedSize);
        }
        pipe.finish(nullptr);
      } catch (const BlockPipe::Cancelled&) {
        pipe.finish(nullptr);
      } catch (...) {
        // The reader meets this error in refill(), after the blocks inflated before it.
        pipe.finish(std::current_exception());
      }
    });
    ahead_ = std::move(ahead);
    return;
  } catch (const std::system_error&) {
    // No thread to be had: each entry is inflated whole when it is due.
  }
#endif
  // Reached only without a thread; whole entries are then held in memory, so their size is limited
  // before any is inflated.
  for (const ZipEntry* chunk : chunks_)
    if (chunk->size > MaxEntry)
      throw CaptureError(chunk->name + " holds " + std::to_string(chunk->size) +
                         " bytes, more than the " +
                         std::to_string(MaxEntry >> 20) +
                         " MiB a chunk read beside another may hold");
}

ChunkCursor::~ChunkCursor() = default;

std::vector<std::uint8_t> ChunkCursor::inflate(std::size_t k) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(chunks_[k]->size));
  zip_.stream(*chunks_[k], [&](std::span<const std::uint8_t> block) {
    bytes.insert(bytes.end(), block.begin(), block.end());
  });
  return bytes;
}

// Moves the unread bytes to the front, which invalidates spans that take() returned earlier. False
// means that no input is left.
bool ChunkCursor::refill() {
  // What is left of a sample is kept, the rest read goes.
  bytes_.erase(bytes_.begin(),
               bytes_.begin() + static_cast<std::ptrdiff_t>(at_));
  at_ = 0;
#if defined(I2CDEC_IMPORT_THREADS)
  if (ahead_) {
    for (BlockPipe::Block block; ahead_->pipe.next(block);) {
      // An end mark only adds to the compressed count; the loop goes on until it has bytes or the
      // pipe ends.
      if (block.items.empty()) {
        compressedRead_ += block.progress;
        continue;
      }
      // Copied, because the block is valid only until the next call of next().
      bytes_.insert(bytes_.end(), block.items.begin(), block.items.end());
      return true;
    }
    return false;
  }
#endif
  if (next_ == chunks_.size()) return false;
  std::vector<std::uint8_t> entry = inflate(next_);
  compressedRead_ += chunks_[next_]->compressedSize;
  ++next_;
  if (bytes_.empty())
    bytes_ = std::move(entry);
  else
    bytes_.insert(bytes_.end(), entry.begin(), entry.end());
  return true;
}

// Returns 0 only at the end of the input. With a unit of 2, a 5-byte entry gives 2 samples, and
// its last byte waits for the first byte of the next entry. The loop also passes over empty
// entries.
std::size_t ChunkCursor::available() {
  while ((bytes_.size() - at_) / unit_ == 0)
    if (!refill()) break;
  const std::size_t left = (bytes_.size() - at_) / unit_;
  if (left == 0 && bytes_.size() != at_)
    throw CaptureError(chunks_.back()->name + " ends with " +
                       std::to_string(bytes_.size() - at_) +
                       " bytes, less than a sample of " +
                       std::to_string(unit_));
  return left;
}

// `n` must not exceed what available() last returned, as nothing is checked here. The span holds
// until a later available() refills.
std::span<const std::uint8_t> ChunkCursor::take(std::size_t n) {
  const std::span<const std::uint8_t> out(bytes_.data() + at_, n * unit_);
  at_ += n * unit_;
  return out;
}

// Sizes are summed before dividing, since samples may cross entries: two 3-byte entries with a
// unit of 2 make 3 samples, not 2.
std::uint64_t ChunkCursor::total() const {
  std::uint64_t bytes = 0;
  for (const ZipEntry* chunk : chunks_) bytes += chunk->size;
  return bytes / unit_;
}

}  // namespace i2cdec::capture
