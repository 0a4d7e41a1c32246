/*
 * Supplies a control file's text to the event parser, in blocks or whole when the input can be
 * read only once. The constructor makes that choice. For a regular file, openBlocks starts each
 * pass and nextBlock is called until it returns false; both use one shared handle, so two passes
 * can't overlap. A line the parser refuses ends in badLine, which throws.
 */
#include "eeprom/control_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/host.h"

namespace i2cdec::eeprom {

namespace {

constexpr std::size_t BlockBytes = 1 << 20;

std::runtime_error readFailure(const char* what) {
  return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

ControlSource::ControlSource(std::string path) : path_(std::move(path)) {
  std::error_code error;
  // With an error code this doesn't throw: a missing path counts as not regular, and the open
  // below reports it.
  inMemory_ = !std::filesystem::is_regular_file(host::pathOf(path_), error);
  std::FILE* file = host::openFile(path_, "rb");
  if (file == nullptr) throw readFailure("can't open");
  // A regular file is read block by block by each pass, the first of which
  // counts its lines; anything else is read here, once.
  if (!inMemory_) {
    std::fclose(file);
    return;
  }
  std::uint64_t lines = 0;
  // True at first so that empty input has 0 lines; "ACK\nSTOP" has one line feed and an unfinished
  // line, which makes 2.
  bool endsInLineFeed = true;
  char block[1 << 16];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) {
    for (std::size_t i = 0; i < n; ++i) lines += block[i] == '\n';
    endsInLineFeed = block[n - 1] == '\n';
    if (inMemory_) text_.append(block, n);
  }
  const bool failed = std::ferror(file) != 0;
  const int savedErrno = errno;
  std::fclose(file);
  errno = savedErrno;
  if (failed) throw readFailure("can't read");
  lastLine_ = lines + (endsInLineFeed ? 0 : 1);
}

void ControlSource::openBlocks() const {
  // A handle is left over when a pass was cut short by an exception; the new pass starts again at
  // the file's beginning.
  if (file_ != nullptr) std::fclose(file_);
  file_ = host::openFile(path_, "rb");
  if (file_ == nullptr) throw readFailure("can't open");
}

bool ControlSource::nextBlock(std::string& block) const {
  block.resize(BlockBytes);
  const std::size_t n = std::fread(block.data(), 1, BlockBytes, file_);
  block.resize(n);
  if (n > 0) return true;
  const bool failed = std::ferror(file_) != 0;
  std::fclose(file_);
  // Cleared so that neither the destructor nor the next openBlocks closes it again.
  file_ = nullptr;
  if (failed) throw readFailure("can't read");
  return false;
}

}  // namespace i2cdec::eeprom

namespace i2cdec::eeprom::detail {

void badLine(std::uint64_t line, std::string_view text) {
  std::string shown;
  for (char c : text.substr(0, 40)) {
    // Unsigned, or a byte such as 0xE9 could print as a sign-extended negative number instead of
    // \xE9.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      shown += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
      shown += escaped;
    }
  }
  if (text.size() > 40) shown += "...";
  throw ControlError(line, "'" + shown + "' is not a line i2cdec writes");
}

}  // namespace i2cdec::eeprom::detail
