/*
 * Hands names through unchanged, since POSIX takes arguments and file names as plain bytes. Only
 * newTemporaryFile() has steps that can fail midway; it undoes them and sets `name` only on
 * success.
 */
#include <stdlib.h>
#include <unistd.h>

#include "host/host.h"

namespace i2cdec::host {

std::vector<std::string> arguments(int argc, char** argv) {
  // With argc 0 there is no program name to skip, and starting at 1 would pass the end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::filesystem::path pathOf(const std::string& name) { return name; }

std::string nameOf(const std::filesystem::path& path) { return path.string(); }

std::FILE* openFile(const std::string& name, const char* mode) {
  return std::fopen(name.c_str(), mode);
}

std::FILE* binaryStdin() { return stdin; }

std::FILE* newTemporaryFile(std::string& name) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) folder = "/tmp";
  std::string pattern = (folder / "i2cdec-XXXXXX").string();
  // mkstemp() writes the final name over the X's, hence the writable buffer, and creates the file
  // in the same step.
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    // Without a stream the descriptor is still ours to close, and the file already exists.
    close(fd);
    unlink(pattern.c_str());
    return nullptr;
  }
  name = pattern;
  return file;
}

}  // namespace i2cdec::host
