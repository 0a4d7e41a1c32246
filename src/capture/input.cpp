/*
 * Gives readers the bytes at an offset they name, from a regular file, a forward-only stream or
 * memory. openInput() looks at what kind of file stands behind a name and picks the class to read
 * it. The file and stream classes each track how far their FILE has been read, so one object can't
 * serve two threads at once. A short count from read() means the end of the input, while failures
 * come as CaptureError.
 */
#include "capture/input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "capture/capture_error.h"
#include "capture/sys.h"
#include "host/host.h"

namespace i2cdec::capture {

FileInput::FileInput(const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path path = host::pathOf(name);
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error) throw CaptureError("can't open: " + error.message());
  if (fs::is_directory(status)) throw CaptureError("is a directory");
  if (!fs::is_regular_file(status)) throw CaptureError("not a regular file");
  file_ = host::openFile(name, "rb");
  if (file_ == nullptr)
    throw CaptureError(std::string("can't open: ") + std::strerror(errno));
  // The destructor doesn't run when a constructor throws, so the failure path below has to close
  // the file itself.
  size_ = fs::file_size(path, error);
  if (error) {
    std::fclose(file_);
    throw CaptureError("can't read its size: " + error.message());
  }
}

FileInput::~FileInput() { std::fclose(file_); }

std::size_t FileInput::read(std::uint64_t offset,
                            std::span<std::uint8_t> buffer) {
  // This also keeps size_ - offset from wrapping round below.
  if (offset >= size_) return 0;
  // Reads that follow on from each other skip the seek and keep what stdio has buffered, so
  // position_ must match where the FILE stands.
  if (offset != position_ && !sys::seek(file_, offset))
    throw CaptureError("can't seek to byte " + std::to_string(offset));
  const std::size_t wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>(buffer.size(), size_ - offset));
  const std::size_t got = std::fread(buffer.data(), 1, wanted, file_);
  position_ = offset + got;
  if (got < wanted) {
    if (std::ferror(file_))
      throw CaptureError("read error at byte " + std::to_string(position_));
    // The file shrank while it was read: what is missing is missing.
    throw CaptureError("file ended at byte " + std::to_string(position_) +
                       ", before its size of " + std::to_string(size_));
  }
  return got;
}

StreamInput::StreamInput(std::FILE* file, bool owned)
    : file_(file), owned_(owned) {}

StreamInput::~StreamInput() {
  if (owned_) std::fclose(file_);
}

std::size_t StreamInput::read(std::uint64_t offset,
                              std::span<std::uint8_t> buffer) {
  constexpr std::size_t HeadKept = 4096;
  std::size_t n = 0;
  if (offset < head_.size()) {
    n = std::min<std::size_t>(buffer.size(),
                              head_.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer.data(), head_.data() + offset, n);
  }
  // True for an empty buffer too. The stream isn't touched, so a request that head_ answers in
  // full can't block on a pipe.
  if (n == buffer.size()) return n;
  // The rest can come only from where the stream stands. With 5000 bytes taken and 4096 kept, a
  // request for 4097 bytes at 0 gets n = 4096, and 4096 != 5000 throws.
  if (offset + n != position_)
    throw CaptureError(
        "this format needs to seek in its input, which a pipe can't do: "
        "save it to a file first");
  const std::size_t got =
      std::fread(buffer.data() + n, 1, buffer.size() - n, file_);
  if (got < buffer.size() - n && std::ferror(file_))
    throw CaptureError("read error at byte " + std::to_string(position_ + got));
  // head_ stays an unbroken prefix of the stream, as the lookup above needs: with 4000 bytes taken
  // and 2000 more read, 96 are added.
  if (position_ < HeadKept) {
    const std::size_t keep = std::min<std::size_t>(
        got, HeadKept - static_cast<std::size_t>(position_));
    head_.append(reinterpret_cast<const char*>(buffer.data() + n), keep);
  }
  position_ += got;
  return n + got;
}

std::unique_ptr<Input> openInput(const std::string& name) {
  // Standard input belongs to the process, so the stream must not close it.
  if (name == "-")
    return std::make_unique<StreamInput>(host::binaryStdin(), false);
  namespace fs = std::filesystem;
  std::error_code error;
  const auto status = fs::status(host::pathOf(name), error);
  if (error) throw CaptureError("can't open: " + error.message());
  if (fs::is_regular_file(status)) return std::make_unique<FileInput>(name);
  if (fs::is_directory(status)) throw CaptureError("is a directory");
  std::FILE* file = host::openFile(name, "rb");
  if (file == nullptr)
    throw CaptureError(std::string("can't open: ") + std::strerror(errno));
  return std::make_unique<StreamInput>(file, true);
}

std::size_t MemoryInput::read(std::uint64_t offset,
                              std::span<std::uint8_t> buffer) {
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (offset >= bytes_.size() || buffer.empty()) return 0;
  const std::size_t n =
      std::min<std::size_t>(buffer.size(), bytes_.size() - offset);
  std::memcpy(buffer.data(), bytes_.data() + offset, n);
  return n;
}

}  // namespace i2cdec::capture
