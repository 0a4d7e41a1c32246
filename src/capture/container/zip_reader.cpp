/*
 * Reads a zip's central directory into entries_ and streams single entries out of it. The
 * constructor finds the end record, follows it to the directory and checks each entry's bounds.
 * stream() then locates an entry's data through its local header, copies or inflates it block by
 * block, and checks size and CRC against the directory. readSmall() is stream() collected into a
 * string. The Input is held by reference and must outlive the reader.
 */
#include "capture/container/zip_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "capture/capture_error.h"
#include "capture/container/inflater.h"

namespace i2cdec::capture {
namespace {

// Signatures as u32() reads them, low byte first: 0x04034b50 is "PK" followed by 3 and 4 in the
// file.
constexpr std::uint32_t LocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t CentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t Zip64EndSignature = 0x06064b50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;
// Sizes of the records' fixed parts; names, extra fields and comments come on top.
constexpr std::size_t EndSize = 22;
constexpr std::size_t CentralHeaderSize = 46;
constexpr std::size_t LocalHeaderSize = 30;
constexpr std::size_t Zip64EndSize = 56;
constexpr std::size_t Zip64LocatorSize = 20;

std::uint16_t u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t u32(const std::uint8_t* p) {
  // Each byte is widened first, so that the shift by 24 cannot run into an int's sign bit.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
         std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint64_t u64(const std::uint8_t* p) {
  return std::uint64_t{u32(p)} | std::uint64_t{u32(p + 4)} << 32;
}

// Reads exactly `buffer.size()` bytes at `offset` or fails with `what`.
void readExactly(Input& input, std::uint64_t offset,
                 std::span<std::uint8_t> buffer, const std::string& what) {
  // The offset is compared first, so the subtraction cannot wrap; a short read fails too.
  if (offset > input.size() || input.size() - offset < buffer.size() ||
      input.read(offset, buffer) != buffer.size())
    throw CaptureError("truncated zip: " + what + " lies past the end");
}

}  // namespace

ZipReader::ZipReader(Input& input) : input_(input) {
  // The end-of-central-directory record: the last 22 bytes, unless a
  // comment of up to 65535 bytes follows it.  The comment may itself hold
  // the record's signature, so the record is the one whose comment ends
  // exactly at the end of the file; failing that (bytes appended after the
  // archive), the last one whose comment fits.
  const std::uint64_t size = input.size();
  // At most 22 + 65535 = 65557 bytes, or the whole file if it is smaller.
  const std::size_t tail =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, EndSize + 0xffff));
  std::vector<std::uint8_t> end(tail);
  readExactly(input, size - tail, end, "the end record");
  std::size_t at = tail, fitting = tail;
  // Runs backwards from the last place a whole record fits. In a tail of 100 bytes, i starts at 79
  // and the first pass sees 78; below 22 bytes there is no pass. The value `tail` in `at` and
  // `fitting` means not found.
  for (std::size_t i = tail >= EndSize ? tail - EndSize + 1 : 0; i-- > 0;) {
    if (u32(&end[i]) != EndSignature) continue;
    const std::size_t commentEnd = i + EndSize + u16(&end[i + 20]);
    if (commentEnd == tail) {
      at = i;
      break;
    }
    // Keeps only the first fit met, which is the last in the file.
    if (commentEnd < tail && fitting == tail) fitting = i;
  }
  if (at == tail) at = fitting;
  if (at == tail)
    throw CaptureError(
        "not a zip, or a truncated one: no end-of-central-directory record");
  const std::uint8_t* record = &end[at];
  // `at` counts from the start of the tail; this is the record's place in the file.
  const std::uint64_t endOffset = size - tail + at;
  std::uint64_t count = u16(record + 10);
  std::uint64_t directorySize = u32(record + 12);
  std::uint64_t directoryOffset = u32(record + 16);

  // A field of all ones says that the real value is in the Zip64 end record. The locator lies
  // directly before the ordinary end record and holds that record's offset at byte 8.
  if (count == 0xffff || directorySize == 0xffffffff ||
      directoryOffset == 0xffffffff) {
    if (endOffset < Zip64LocatorSize)
      throw CaptureError("damaged zip: Zip64 locator missing");
    std::uint8_t locator[Zip64LocatorSize];
    readExactly(input, endOffset - Zip64LocatorSize, locator,
                "the Zip64 locator");
    if (u32(locator) != Zip64LocatorSignature)
      throw CaptureError("damaged zip: Zip64 locator missing");
    std::uint8_t zip64[Zip64EndSize];
    readExactly(input, u64(locator + 8), zip64, "the Zip64 end record");
    if (u32(zip64) != Zip64EndSignature)
      throw CaptureError("damaged zip: no Zip64 end record where it points");
    count = u64(zip64 + 32);
    directorySize = u64(zip64 + 40);
    directoryOffset = u64(zip64 + 48);
  }
  // Written without a sum, which could wrap on 64-bit values from the file. Once it passes,
  // directoryOffset + directorySize is at most the file's size.
  if (directoryOffset > size || size - directoryOffset < directorySize)
    throw CaptureError(
        "truncated zip: the central directory lies past the end");

  // Entries one at a time, through a small window.
  std::uint64_t offset = directoryOffset;
  const std::uint64_t directoryEnd = directoryOffset + directorySize;
  std::vector<std::uint8_t> header(CentralHeaderSize);
  std::vector<std::uint8_t> variable;
  for (std::uint64_t n = 0; n < count; ++n) {
    const std::string place =
        "central directory entry " + std::to_string(n + 1);
    // offset never passes directoryEnd, because both checks in this loop come before it advances;
    // the subtraction therefore cannot wrap. A count that is too high ends here when the directory
    // is used up.
    if (directoryEnd - offset < CentralHeaderSize)
      throw CaptureError("damaged zip: " + place + " runs past the directory");
    readExactly(input, offset, header, place);
    if (u32(header.data()) != CentralHeaderSignature)
      throw CaptureError("damaged zip: " + place + " has no signature");
    const std::size_t nameLength = u16(&header[28]);
    const std::size_t extraLength = u16(&header[30]);
    const std::size_t commentLength = u16(&header[32]);
    const std::size_t rest = nameLength + extraLength + commentLength;
    if (directoryEnd - offset - CentralHeaderSize < rest)
      throw CaptureError("damaged zip: " + place + " runs past the directory");
    // The comment's length counts in `rest`, to reach the next entry, but its bytes are not read.
    variable.resize(nameLength + extraLength);
    readExactly(input, offset + CentralHeaderSize, variable, place);

    ZipEntry entry;
    entry.flags = u16(&header[8]);
    entry.method = u16(&header[10]);
    // CRC and sizes come from the directory, since a local header may leave them zero when the
    // archive was written as a stream.
    entry.crc = u32(&header[16]);
    entry.compressedSize = u32(&header[20]);
    entry.size = u32(&header[24]);
    entry.localHeader = u32(&header[42]);
    entry.name.assign(variable.begin(), variable.begin() + nameLength);
    // Zip64 extended information: the fields that are all ones, in order.
    const std::uint8_t* extra = variable.data() + nameLength;
    for (std::size_t i = 0; i + 4 <= extraLength;) {
      const std::uint16_t id = u16(extra + i);
      const std::size_t length = u16(extra + i + 2);
      // A field that claims more than the extra data holds ends the search without an error.
      if (i + 4 + length > extraLength) break;
      if (id == 0x0001) {
        const std::uint8_t* field = extra + i + 4;
        std::size_t left = length;
        for (std::uint64_t* value :
             {&entry.size, &entry.compressedSize, &entry.localHeader}) {
          // Only fields of all ones have a value here, so the position depends on which they are:
          // if size and localHeader are all ones and compressedSize is not, the first 8 bytes are
          // size and the next 8 localHeader.
          if (*value != 0xffffffff) continue;
          if (left < 8)
            throw CaptureError("damaged zip: " + place +
                               " has a short Zip64 field");
          *value = u64(field);
          field += 8;
          left -= 8;
        }
      }
      i += 4 + length;
    }
    entries_.push_back(std::move(entry));
    offset += CentralHeaderSize + rest;
  }
}

// Searches in directory order, so the first of two equal names is found; nullptr if there is none.
// The pointer leads into entries_ and lives no longer than the reader.
const ZipEntry* ZipReader::find(const std::string& name) const {
  for (const ZipEntry& entry : entries_)
    if (entry.name == name) return &entry;
  return nullptr;
}

std::uint64_t ZipReader::dataOffset(const ZipEntry& entry) {
  std::uint8_t local[LocalHeaderSize];
  readExactly(input_, entry.localHeader, local, entry.name + "'s header");
  if (u32(local) != LocalHeaderSignature)
    throw CaptureError(entry.name +
                       ": no local header where the directory "
                       "points");
  // The name and extra lengths are taken from the local header, as its extra field may differ in
  // length from the directory's.
  const std::uint64_t start =
      entry.localHeader + LocalHeaderSize + u16(local + 26) + u16(local + 28);
  // After this check, all compressedSize bytes from `start` lie within the input.
  if (start > input_.size() || input_.size() - start < entry.compressedSize)
    throw CaptureError("truncated zip: " + entry.name + " runs past the end");
  return start;
}

// Blocks reach `consume` before the size and CRC are checked at the end, so a consumer must be
// ready to discard what it got if this throws. `read` gets the running count of compressed bytes.
// Blocks given by `blocks` must not be empty, or the loops would not advance.
void ZipReader::stream(
    const ZipEntry& entry,
    const std::function<void(std::span<const std::uint8_t>)>& consume,
    const std::function<void(std::uint64_t)>& read, const Blocks& blocks) {
  // Bit 0 of the flags marks an encrypted entry.
  if (entry.flags & 1) throw CaptureError(entry.name + ": encrypted");
  if (entry.method != 0 && entry.method != 8)
    throw CaptureError(entry.name + ": unsupported compression method " +
                       std::to_string(entry.method) +
                       " (stored and deflate are read)");
  const std::uint64_t start = dataOffset(entry);
  constexpr std::size_t InBlock = 1 << 16;
  constexpr std::size_t OutBlock = 1 << 18;
  std::vector<std::uint8_t> in(InBlock);
  std::vector<std::uint8_t> own;  // the output block, unless `blocks` gives
  const auto block = [&]() -> std::span<std::uint8_t> {
    if (blocks) return blocks();
    // Allocated on first use, so a caller with its own blocks does not pay for this one.
    if (own.empty()) own.resize(OutBlock);
    return own;
  };
  std::uint64_t done = 0;  // compressed bytes read
  std::uint64_t produced = 0;
  const auto deliver = [&](const std::uint8_t* data, std::size_t n) {
    if (n == 0) return;
    produced += n;
    // Tested before the data is handed on, so a consumer never gets more than entry.size bytes.
    // The limit in readSmall() and the reservation in ChunkCursor::inflate() rest on this.
    if (produced > entry.size)
      throw CaptureError(entry.name + ": more data than the directory says (" +
                         std::to_string(entry.size) + " bytes)");
    consume({data, n});
  };

  std::uint32_t crc = 0;
  if (entry.method == 0) {
    if (entry.compressedSize != entry.size)
      throw CaptureError(entry.name + ": stored entry with two sizes");
    // An empty stored entry skips the loop and keeps crc at 0, which is the CRC-32 of no bytes.
    while (done < entry.compressedSize) {
      const std::span<std::uint8_t> out = block();
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(out.size(), entry.compressedSize - done));
      input_.read(start + done, out.first(n));
      done += n;
      crc = crc32Of(crc, out.data(), n);
      if (read) read(done);
      deliver(out.data(), n);
    }
  } else {
    const auto inflater = makeInflater();
    // Overwrites `in`, which the inflater reads from directly, so it may run only when inputLeft()
    // is 0.
    const auto feedMore = [&] {
      if (done == entry.compressedSize)
        throw CaptureError(entry.name + ": the compressed data ends early");
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(InBlock, entry.compressedSize - done));
      input_.read(start + done, std::span(in.data(), n));
      done += n;
      inflater->feed(in.data(), n);
      if (read) read(done);
    };
    // Even an empty file has some deflate data, so a compressed size of 0 fails here.
    feedMore();
    for (bool finished = false; !finished;) {
      const std::size_t before = inflater->inputLeft();
      const std::span<std::uint8_t> out = block();
      const auto step = inflater->inflate(out.data(), out.size(), entry.name);
      finished = step.finished;
      // For 600000 bytes in blocks of 262144, two full blocks can come out before one of 75712;
      // after a full one, the loop goes round without feeding.
      deliver(out.data(), step.produced);
      // A full block may leave output inside the inflater, whatever input
      // is left; only a block it could not fill asks for more input.
      if (finished || step.produced == out.size()) continue;
      if (inflater->inputLeft() == 0) {
        // The stream has not finished, so running out of compressed bytes here is an error.
        feedMore();
      } else if (step.produced == 0 && inflater->inputLeft() == before) {
        // Input left, a block with room, nothing produced and nothing consumed: another round
        // would be the same, forever.
        throw CaptureError(entry.name + ": damaged deflate data (no progress)");
      }
    }
    crc = inflater->crc();
  }
  // deliver() has caught too much data; this catches too little.
  if (produced != entry.size)
    throw CaptureError(entry.name + ": " + std::to_string(produced) +
                       " bytes where the directory says " +
                       std::to_string(entry.size));
  if (crc != entry.crc) {
    char text[64];
    // The text takes 34 characters and its terminator, within the 64 bytes.
    std::snprintf(text, sizeof text, "stored %08X, computed %08X",
                  static_cast<unsigned>(entry.crc), static_cast<unsigned>(crc));
    throw CaptureError(entry.name + ": CRC mismatch (" + text + ")");
  }
}

std::string ZipReader::readSmall(const ZipEntry& entry, std::size_t limit) {
  // Refuses by the directory's size before anything is inflated.
  if (entry.size > limit)
    throw CaptureError(entry.name + ": " + std::to_string(entry.size) +
                       " bytes, more than a " + entry.name + " can be");
  std::string text;
  stream(entry, [&](std::span<const std::uint8_t> bytes) {
    text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });
  return text;
}

}  // namespace i2cdec::capture
