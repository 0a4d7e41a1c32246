#pragma once

// Where a reader's bytes come from: a file on disk or bytes in memory (tests
// and fuzzing).  Readers pull bounded blocks; nothing holds the whole input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace i2cdec::import {

class Input {
 public:
  virtual ~Input() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to `buffer.size()` bytes at `offset`; returns how many were
  // read, fewer only at the end of the input.  Throws ImportError when the
  // system reports a read error.
  virtual std::size_t read(std::uint64_t offset,
                           std::span<std::uint8_t> buffer) = 0;
};

class FileInput final : public Input {
 public:
  // Throws ImportError when `path` can't be opened or is not a regular file.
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

class MemoryInput final : public Input {
 public:
  explicit MemoryInput(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t read(std::uint64_t offset,
                   std::span<std::uint8_t> buffer) override;

 private:
  std::string_view bytes_;
};

}  // namespace i2cdec::import
