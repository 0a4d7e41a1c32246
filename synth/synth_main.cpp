// Writes a synthesised capture file:
//   i2cdec-synth random-read|mixed OUTPUT
//   i2cdec-synth realistic|idle|dense SAMPLES OUTPUT
//   i2cdec-synth random SEED OUTPUT   (a few thousand samples)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture_synth.h"

namespace {

// A bad command line gives exit status 2, while a failed write makes main return 1.
int usage() {
  std::fputs(
      "usage: i2cdec-synth random-read|mixed OUTPUT\n"
      "       i2cdec-synth realistic|idle|dense SAMPLES OUTPUT\n"
      "       i2cdec-synth random SEED OUTPUT\n",
      stderr);
  return 2;
}

bool writeFile(const char* path, const std::string& bytes) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool written =
      std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The close stands first in the condition, so a short write can't leave the file open. Buffered
  // bytes may be written out only at the close, so its result counts as well.
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace i2cdec::synth;
  if (argc < 3) return usage();
  const std::string kind = argv[1];
  std::string bytes;
  const char* output = argv[argc - 1];
  if (argc == 3 && kind == "random-read") {
    bytes = eepromRandomRead().fileBytes();
  } else if (argc == 3 && kind == "mixed") {
    bytes = mixedTraffic().fileBytes();
  } else if (argc == 4) {
    // Base 0 takes decimal, 0x hex and octal with a leading 0, so 010 means 8. Text that is no
    // number gives 0.
    const std::size_t samples = std::strtoull(argv[2], nullptr, 0);
    if (kind == "random") {
      bytes =
          toFileBytes(randomCapture(static_cast<std::uint32_t>(samples), 2000));
    } else if (kind == "realistic") {
      bytes = toFileBytes(realisticCapture(samples, 1));
    } else if (kind == "idle") {
      bytes = toFileBytes(idleCapture(samples, 2));
    } else if (kind == "dense") {
      bytes = toFileBytes(denseCapture(samples, 3));
    } else {
      return usage();
    }
  } else {
    return usage();
  }
  // The output is opened only after the bytes are built, so a rejected command line leaves an
  // existing file alone.
  if (!writeFile(output, bytes)) {
    std::perror(output);
    return 1;
  }
  return 0;
}
