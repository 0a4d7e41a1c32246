#include "capture/reader.h"

#include <cstring>

#include "capture/capture_error.h"
#include "capture/channels.h"
#include "capture/container/zip_reader.h"

namespace i2cdec::capture {

std::unique_ptr<Reader> openReader(Input& input) {
  if (input.size() == 0) throw CaptureError("empty file");
  std::uint8_t head[512];
  const std::size_t n = input.read(0, head);
  if (n == 0) throw CaptureError("empty input");
  if (n >= 4 && std::memcmp(head, "PK", 2) == 0 &&
      ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6))) {
    if (!input.seekable())
      throw CaptureError(
          "a zip (sigrok or DSView session) is read from its end, which a "
          "pipe can't do: save it to a file first");
    const ZipReader zip(input);
    if (zip.find("header") != nullptr && zip.find("metadata") == nullptr)
      return openDsviewSession(input);
    return openSigrokSession(input);
  }
  std::size_t i = 0;
  if (n >= 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0) i = 3;
  while (i < n && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' ||
                   head[i] == '\n'))
    ++i;
  if (i < n && head[i] == '$') return openVcd(input);
  if (n >= 8 && std::memcmp(head, "<SALEAE>", 8) == 0)
    throw CaptureError(
        "a Saleae binary channel file, which is read beside the others of "
        "its export: give its folder or the file itself, not a pipe");
  // Text has no NUL, few control bytes and is UTF-8 or one of the 8-bit
  // code pages; bytes that are neither printable nor UTF-8 in numbers say
  // binary data.
  const std::string_view text(reinterpret_cast<const char*>(head), n);
  std::size_t odd = 0;
  bool nul = false;
  for (std::size_t k = 0; k < n;) {
    const std::uint8_t c = head[k];
    nul = nul || c == 0;
    if (c >= 0x80) {
      const std::size_t length = utf8Length(text, k);
      if (length == 0 && k + 4 < n) ++odd;  // not one cut off at the end
      k += length == 0 ? 1 : length;
      continue;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ++odd;
    ++k;
  }
  if (nul || odd * 8 > n)
    throw CaptureError(
        "binary data, not a capture the importer reads (a sigrok or DSView "
        "session, a Saleae binary export, a VCD or a CSV)");
  return openCsv(input);
}

}  // namespace i2cdec::capture
