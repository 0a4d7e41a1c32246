#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>

#include "safe_output/platform.h"

namespace i2cdec::safe_output::platform {

std::FILE* createExclusive(const std::string& path) {
  const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                       _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
  return file;
}

// Ctrl+C ends a Windows console program without running destructors; the
// temporary file is then left behind, named so that it is plain what it is.
int removeOnSignal(const std::string&) { return -1; }
void forgetRemoval(int) {}

std::FILE* binaryStdout() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
  return stdout;
}

}  // namespace i2cdec::safe_output::platform
