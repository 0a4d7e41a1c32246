/*
 * Holds the table of format records the inputs are offered to, and the check for a zip's first
 * bytes.
 */
#include "capture/formats/formats.h"

#include <cstring>

namespace i2cdec::capture {

std::span<const Format* const> formats() {
  static const Format* const table[] = {
      &SigrokSessionFormat, &DsviewSessionFormat, &SaleaeBinaryFormat,
      &VcdFormat,           &CsvFormat,           &ScopeCsvFormat,
      &SigrokTextFormat,    &Utf16TextFormat,     &CrLinesFormat,
      &GzipFormat,
  };
  return table;
}

bool isZip(std::span<const std::uint8_t> head) {
  // The size test comes first: memcmp and head[3] need four bytes.
  return head.size() >= 4 && std::memcmp(head.data(), "PK", 2) == 0 &&
         ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

}  // namespace i2cdec::capture
