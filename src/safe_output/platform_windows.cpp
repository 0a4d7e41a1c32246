#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "host/host.h"
#include "safe_output/platform.h"

namespace i2cdec::safe_output::platform {

std::filesystem::path pathOf(const std::string& name) {
  return host::pathOf(name);
}

std::FILE* openToWrite(const std::filesystem::path& path) {
  return _wfopen(path.c_str(), L"wb");
}

std::FILE* createExclusive(const std::filesystem::path& path) {
  const int fd =
      _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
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
