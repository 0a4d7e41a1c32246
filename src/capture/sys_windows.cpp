/*
 * Seeks with _fseeki64, since long, and with it fseek's offset, has only 32 bits on Windows.
 */
#include <io.h>

#include <cstdio>

#include "capture/sys.h"

namespace i2cdec::capture::sys {

bool seek(std::FILE* file, std::uint64_t offset) {
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace i2cdec::capture::sys
