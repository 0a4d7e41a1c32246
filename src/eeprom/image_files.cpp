/*
 * Turns the model's memory into the contents of the output files, built as strings and left to the
 * caller to write. The bytes and their Known marks are parallel vectors, so both must have the
 * same length. The binary image covers every address and fills the unknown ones, while the HEX
 * text leaves them out.
 */
#include "eeprom/image_files.h"

#include <cstdio>

namespace i2cdec::eeprom {

// digits is a minimum, padded with zeros: 0x1F with 4 gives 0x001F, and a longer value is not cut.
std::string hexText(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits,
                static_cast<unsigned long long>(value));
  return text;
}

namespace {

// One record: ':', count, address, type, data, checksum, LF.
void record(std::string& out, std::uint16_t address, std::uint8_t type,
            const std::uint8_t* data, std::size_t count) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::uint8_t sum = 0;
  const auto put = [&](std::uint8_t byte) {
    out += Hex[byte >> 4];
    out += Hex[byte & 15];
    sum = static_cast<std::uint8_t>(sum + byte);
  };
  out += ':';
  put(static_cast<std::uint8_t>(count));
  put(static_cast<std::uint8_t>(address >> 8));
  put(static_cast<std::uint8_t>(address));
  put(type);
  for (std::size_t i = 0; i < count; ++i) put(data[i]);
  // Makes all the record's bytes add up to 0 modulo 256: the end record 00 00 00 01 gets FF.
  put(static_cast<std::uint8_t>(-sum));
  out += '\n';
}

}  // namespace

std::string binaryImage(const std::vector<std::uint8_t>& bytes,
                        const std::vector<Known>& known, std::uint8_t fill) {
  std::string image(bytes.size(), static_cast<char>(fill));
  for (std::size_t a = 0; a < bytes.size(); ++a)
    if (known[a] != Known::Unknown) image[a] = static_cast<char>(bytes[a]);
  return image;
}

std::string intelHex(const std::vector<std::uint8_t>& bytes,
                     const std::vector<Known>& known) {
  std::string out;
  // Zero is in force from the start, so a memory of up to 64 KiB needs no type 4 record.
  std::uint32_t segment = 0;  // the upper 16 bits in force
  std::size_t a = 0;
  while (a < bytes.size()) {
    if (known[a] == Known::Unknown) {
      ++a;
      continue;
    }
    // A record: up to 16 known bytes in a row, not across a segment.
    std::size_t end = a;
    // Known bytes from 0xFFF8 to 0x10007 give two records of 8.
    while (end < bytes.size() && end - a < 16 && known[end] != Known::Unknown &&
           (end >> 16) == (a >> 16))
      ++end;
    const auto upper = static_cast<std::uint32_t>(a >> 16);
    if (upper != segment) {
      const std::uint8_t base[2] = {static_cast<std::uint8_t>(upper >> 8),
                                    static_cast<std::uint8_t>(upper)};
      record(out, 0, 4, base, 2);
      segment = upper;
    }
    record(out, static_cast<std::uint16_t>(a & 0xffff), 0, &bytes[a], end - a);
    a = end;
  }
  // The end record is written even when no byte is known.
  record(out, 0, 1, nullptr, 0);
  return out;
}

}  // namespace i2cdec::eeprom
