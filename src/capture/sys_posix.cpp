/*
 * Seeks with fseeko from the start of the file and asks isatty about standard error's descriptor.
 */
#include <sys/types.h>
#include <unistd.h>

#include "capture/sys.h"

namespace i2cdec::capture::sys {

bool seek(std::FILE* file, std::uint64_t offset) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace i2cdec::capture::sys
