/*
 * Builds ZIP archives in memory, byte by byte, with options for ZIP64 records, padding, mismatched
 * checksums and overridden method numbers. Each entry adds a local header and body to one string
 * and a matching directory header to a second; the directory is then appended, followed by the end
 * records that point back to it. Offsets are read from the growing string's length, so the order
 * of appends decides every recorded position. The session builder assembles metadata and logic
 * chunks as entries and passes them through the same path.
 */
#include "import/zip_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace i2cdec::testing {
namespace {

// Writes the low byte first, as ZIP requires, and drops bits above the lowest 16. Through put32,
// 0x04034b50 becomes the bytes 50 4b 03 04.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8 & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

std::string rawDeflate(const std::string& data) {
  z_stream z{};
  // Negative window bits give a bare deflate stream without zlib header or checksum, the form ZIP
  // entries hold.
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound needs the initialised stream; its worst-case size lets a single Z_FINISH call
  // complete, so any result but Z_STREAM_END is an error.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END)
    throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string makeZip(const std::vector<ZipFileEntry>& entries,
                    const ZipLayout& layout) {
  const bool zip64 = layout.zip64 == Zip64::Everywhere;
  const bool zip64End = layout.zip64 != Zip64::None;
  std::string file, directory;
  for (const ZipFileEntry& entry : entries) {
    const std::string body =
        entry.deflate ? rawDeflate(entry.data) : entry.data;
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
              static_cast<uInt>(entry.data.size())));
    // Flipping one bit guarantees a mismatch with the data, while both headers still agree with
    // each other.
    if (entry.badCrc) crc ^= 1;
    // A nonzero override changes only the recorded method; the body still follows entry.deflate.
    const std::uint16_t method = entry.method != 0 ? entry.method
                                 : entry.deflate   ? 8
                                                   : 0;
    // Must be taken before the local header is appended, since the directory points to that
    // header's first byte.
    const std::uint64_t offset = file.size();
    std::string extra;
    if (zip64) {
      put16(extra, 0x0001);
      // Three 8-byte values follow: uncompressed size, compressed size, offset.
      put16(extra, 24);
      put64(extra, entry.data.size());
      put64(extra, body.size());
      put64(extra, offset);
    }
    // All ones tells a reader to take the real value from the ZIP64 extra field.
    const auto sizeField = [&](std::uint64_t v) {
      return zip64 ? 0xffffffffu : static_cast<std::uint32_t>(v);
    };
    // Local header.
    put32(file, 0x04034b50);
    put16(file, zip64 ? 45 : 20);
    put16(file, 0);
    put16(file, method);
    put32(file, 0);
    put32(file, crc);
    put32(file, sizeField(body.size()));
    put32(file, sizeField(entry.data.size()));
    std::string localExtra = extra;
    // The padding includes its own 4-byte tag and length, so 10 gives 6 filler bytes and values
    // below 4 add nothing. It goes only into the local header, making the two extra lengths
    // differ.
    if (entry.localPadding >= 4) {
      put16(localExtra, 0xcafe);
      put16(localExtra, static_cast<std::uint32_t>(entry.localPadding - 4));
      localExtra.append(entry.localPadding - 4, 'p');
    }
    put16(file, static_cast<std::uint32_t>(entry.name.size()));
    put16(file, static_cast<std::uint32_t>(localExtra.size()));
    file += entry.name;
    file += localExtra;
    file += body;
    // Central directory header.
    put32(directory, 0x02014b50);
    put16(directory, zip64 ? 45 : 20);
    put16(directory, zip64 ? 45 : 20);
    put16(directory, 0);
    put16(directory, method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, sizeField(body.size()));
    put32(directory, sizeField(entry.data.size()));
    put16(directory, static_cast<std::uint32_t>(entry.name.size()));
    put16(directory, static_cast<std::uint32_t>(extra.size()));
    put16(directory, static_cast<std::uint32_t>(entry.comment.size()));
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, sizeField(offset));
    directory += entry.name;
    directory += extra;
    directory += entry.comment;
  }
  const std::uint64_t directoryOffset = file.size();
  file += directory;
  if (zip64End) {
    const std::uint64_t recordOffset = file.size();
    put32(file, 0x06064b50);
    // Counts the bytes after this size field: 2+2+4+4 plus four 8-byte values.
    put64(file, 44);
    put16(file, 45);
    put16(file, 45);
    put32(file, 0);
    put32(file, 0);
    put64(file, entries.size());
    put64(file, entries.size());
    put64(file, directory.size());
    put64(file, directoryOffset);
    // The locator gives the position of the record above, which is why recordOffset was saved
    // before writing it.
    put32(file, 0x07064b50);
    put32(file, 0);
    put64(file, recordOffset);
    put32(file, 1);
  }
  put32(file, 0x06054b50);
  put16(file, 0);
  put16(file, 0);
  put16(file, zip64 ? 0xffff : static_cast<std::uint32_t>(entries.size()));
  put16(file, zip64 ? 0xffff : static_cast<std::uint32_t>(entries.size()));
  // The DirectorySize and DirectoryOffset layouts mask one field each and keep the real entry
  // counts; Everywhere masks all four.
  const bool sizeAllOnes = zip64 || layout.zip64 == Zip64::DirectorySize;
  const bool offsetAllOnes = zip64 || layout.zip64 == Zip64::DirectoryOffset;
  put32(file, sizeAllOnes ? 0xffffffffu
                          : static_cast<std::uint32_t>(directory.size()));
  put32(file, offsetAllOnes ? 0xffffffffu
                            : static_cast<std::uint32_t>(directoryOffset));
  put16(file, static_cast<std::uint32_t>(layout.comment.size()));
  file += layout.comment;
  return file;
}

std::string makeSession(const std::vector<std::string>& metadata,
                        const std::vector<std::string>& chunks, int version) {
  std::string text = "[global]\nsigrok version=0.5.2\n\n[device 1]\n";
  for (const auto& line : metadata) text += line + "\n";
  std::vector<ZipFileEntry> entries = {
      {"version", std::to_string(version), false}, {"metadata", text}};
  if (version == 1) {
    // Version 1 uses a single unnumbered entry: chunks after the first are ignored, and no chunks
    // gives an empty entry.
    entries.push_back({"logic-1", chunks.empty() ? "" : chunks[0]});
  } else {
    // Chunk names count from 1, so two chunks become logic-1-1 and logic-1-2; no chunks adds no
    // logic entry.
    for (std::size_t i = 0; i < chunks.size(); ++i)
      entries.push_back({"logic-1-" + std::to_string(i + 1), chunks[i]});
  }
  return makeZip(entries);
}

}  // namespace i2cdec::testing
