#pragma once

// Where a reader's bytes come from: a file on disk or bytes in memory (tests
// and fuzzing).  Readers pull bounded blocks; nothing holds the whole input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace i2cdec::capture {

class Input {
 public:
  // size() of a stream whose end is not known before it comes.
  static constexpr std::uint64_t UnknownSize = ~std::uint64_t{0};

  virtual ~Input() = default;
  virtual std::uint64_t size() const = 0;
  // False for a pipe: it reads forward only.
  virtual bool seekable() const { return true; }
  // Reads up to `buffer.size()` bytes at `offset`; returns how many were
  // read, fewer only at the end of the input.  Throws CaptureError when the
  // system reports a read error.
  virtual std::size_t read(std::uint64_t offset,
                           std::span<std::uint8_t> buffer) = 0;
};

class FileInput final : public Input {
 public:
  // Throws CaptureError when `path` can't be opened or is not a regular file.
  explicit FileInput(const std::string& path);
  ~FileInput() override;
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  std::uint64_t size() const override { return size_; }
  std::size_t read(std::uint64_t offset,
                   std::span<std::uint8_t> buffer) override;

 private:
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

// A pipe, a FIFO or a terminal: read forward once.  The first bytes are
// kept, so that the format can be told from them and then read from the
// start; any other step back is an error that says the input must be a
// file.
class StreamInput final : public Input {
 public:
  // `file` is closed at the end when `owned`.
  StreamInput(std::FILE* file, bool owned);
  ~StreamInput() override;
  StreamInput(const StreamInput&) = delete;
  StreamInput& operator=(const StreamInput&) = delete;

  std::uint64_t size() const override { return UnknownSize; }
  bool seekable() const override { return false; }
  std::size_t read(std::uint64_t offset,
                   std::span<std::uint8_t> buffer) override;

 private:
  std::FILE* file_;
  bool owned_;
  std::uint64_t position_ = 0;  // bytes taken from the stream
  std::string head_;            // the first of them
};

// The input a command line names: "-" is standard input; a regular file is
// read as a file, a FIFO or a device (/dev/stdin, /dev/fd/N) as a stream.
// Throws CaptureError when it can't be opened or is a directory.
std::unique_ptr<Input> openInput(const std::string& path);

class MemoryInput final : public Input {
 public:
  explicit MemoryInput(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t read(std::uint64_t offset,
                   std::span<std::uint8_t> buffer) override;

 private:
  std::string_view bytes_;
};

}  // namespace i2cdec::capture
