#include "host/host.h"

namespace i2cdec::host {

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::filesystem::path pathOf(const std::string& name) { return name; }

std::string nameOf(const std::filesystem::path& path) { return path.string(); }

std::FILE* openFile(const std::string& name, const char* mode) {
  return std::fopen(name.c_str(), mode);
}

std::FILE* binaryStdin() { return stdin; }

}  // namespace i2cdec::host
