#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace i2cdec {

// Where the log and the ROM image put their bytes.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all of `bytes`; false when the destination took fewer.
  virtual bool write(std::string_view bytes) = 0;
};

// A standard stream owned by the caller; errors also stay in its error state.
class FileSink final : public Sink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  bool write(std::string_view bytes) override {
    return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
  }

 private:
  std::FILE* file_;
};

// Collects everything in memory (tests, fuzzing, benchmarks).
class StringSink final : public Sink {
 public:
  bool write(std::string_view bytes) override {
    text.append(bytes);
    return true;
  }
  std::string text;
};

// Swallows everything.
class NullSink final : public Sink {
 public:
  bool write(std::string_view) override { return true; }
};

}  // namespace i2cdec
