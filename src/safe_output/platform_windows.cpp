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

long processId() { return static_cast<long>(GetCurrentProcessId()); }

bool processRunning(long id) {
  if (id <= 0) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                               static_cast<DWORD>(id));
  // No such process; one we may not look at is running.
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD status = 0;
  const bool running =
      GetExitCodeProcess(process, &status) == 0 || status == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

// Windows has no exchange of two folders: the caller moves them one by one.
bool exchangeFolders(const std::filesystem::path&, const std::filesystem::path&,
                     std::error_code& error) {
  error = std::make_error_code(std::errc::function_not_supported);
  return false;
}

bool moveFolder(const std::filesystem::path& from,
                const std::filesystem::path& to, std::error_code& error) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
    return true;
  error.assign(static_cast<int>(GetLastError()), std::system_category());
  return false;
}

// A Windows console program ends on Ctrl+C without running destructors,
// with its files still open: the staging folder is left, named for the
// process, and the next run of the same folder removes it.
void removeFolderOnSignal(const std::filesystem::path&) {}
void removeInFolderOnSignal(const std::string&) {}
void forgetFolderRemoval() {}
HeldSignals::HeldSignals() {}
HeldSignals::~HeldSignals() {}

}  // namespace i2cdec::safe_output::platform
