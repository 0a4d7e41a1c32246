#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>

#include "import/sys.h"

namespace i2cdec::import::sys {

bool seek(std::FILE* file, std::uint64_t offset) {
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

std::FILE* createExclusive(const std::string& path) {
  const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                       _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
  return file;
}

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

// Ctrl+C ends a Windows console program without running destructors; the
// temporary file is then left behind, named so that it is plain what it is.
void removeOnSignal(const char*) {}

}  // namespace i2cdec::import::sys
