/*
 * Picks the reader from at most the first 512 bytes; only a zip is opened further, since its
 * member names tell the two session kinds apart.
 */
#include "import/reader.h"

#include <cstring>

#include "import/import_error.h"
#include "import/zip_reader.h"

namespace i2cdec::import {

std::unique_ptr<Reader> openReader(Input& input) {
  if (input.size() == 0) throw ImportError("empty file");
  std::uint8_t head[512];
  const std::size_t n = input.read(0, head);
  if (n == 0) throw ImportError("empty input");
  // Bytes 3 and 4 begin a zip's first entry; 5 and 6 begin its end record, which comes first in a
  // zip without entries.
  if (n >= 4 && std::memcmp(head, "PK", 2) == 0 &&
      ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6))) {
    if (!input.seekable())
      throw ImportError(
          "a zip (sigrok or DSView session) is read from its end, which a "
          "pipe can't do: save it to a file first");
    const ZipReader zip(input);
    if (zip.find("header") != nullptr && zip.find("metadata") == nullptr)
      return openDsviewSession(input);
    return openSigrokSession(input);
  }
  std::size_t i = 0;
  // The UTF-8 byte order mark, like leading blanks, must not hide a VCD's '$'.
  if (n >= 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0) i = 3;
  while (i < n && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' ||
                   head[i] == '\n'))
    ++i;
  if (i < n && head[i] == '$') return openVcd(input);
  return openCsv(input);
}

}  // namespace i2cdec::import
