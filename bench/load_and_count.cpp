// The floor for the whole run: what any program of the same design must do.
// It reads tmp_hurv.bin from the working directory with one read into one
// buffer that starts on a 2 MiB boundary and is advised for huge pages
// before the read, then makes one vector pass over every sample, counting
// the bus-level changes, and prints the count.
#include <sys/mman.h>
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
  constexpr std::size_t HugePage = 2u << 20;
  const std::size_t rounded = (size + HugePage - 1) / HugePage * HugePage;
  auto* words =
      static_cast<std::uint32_t*>(std::aligned_alloc(HugePage, rounded));
  if (words == nullptr) return 1;
  madvise(words, rounded, MADV_HUGEPAGE);
  if (std::fread(words, size, 1, file) != 1) return 1;
  std::fclose(file);
  std::printf("%zu\n", countChanges(words, size / 4));
  std::free(words);
  return 0;
}
