// The floor of importing a sigrok session: every member of the zip
// inflated and CRC-checked with the importer's own inflater, the bytes
// thrown away.  bench/run.sh sets the import's time against it.
//   inflate_floor SESSION.sr
#include <cstdio>
#include <exception>

#include "capture/container/zip_reader.h"
#include "capture/input.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: inflate_floor SESSION.sr\n");
    return 2;
  }
  try {
    i2cdec::capture::FileInput input(argv[1]);
    i2cdec::capture::ZipReader zip(input);
    unsigned long long bytes = 0;
    for (const auto& entry : zip.entries())
      zip.stream(entry,
                 [&](std::span<const std::uint8_t> b) { bytes += b.size(); });
    std::printf("%llu bytes inflated\n", bytes);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "inflate_floor: %s\n", error.what());
    return 1;
  }
  return 0;
}
