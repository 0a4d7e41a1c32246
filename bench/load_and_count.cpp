// Baseline for the whole run: reads tmp_hurv.bin from the working directory
// with one read into one buffer, counts the bus-level changes and prints the
// count.  i2cdec does at least this much work on the same file.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "count_changes.h"

int main() {
  std::FILE* file = std::fopen("tmp_hurv.bin", "rb");
  if (file == nullptr) return 1;
  struct stat status;
  if (fstat(fileno(file), &status) != 0 || status.st_size <= 0) return 1;
  const auto size = static_cast<std::size_t>(status.st_size);
  auto* words = static_cast<std::uint32_t*>(std::malloc(size + 4));
  if (words == nullptr || std::fread(words, size, 1, file) != 1) return 1;
  std::fclose(file);
  std::printf("%zu\n", countChanges(words, size / 4));
  std::free(words);
  return 0;
}
