#pragma once

#include <cstdint>
#include <string>

namespace i2cdec::capture {

// The "percent of the input read" line on standard error, under the name of
// the program that reads: shown only when standard error is a terminal and
// the input is large, erased at the end.
class Progress {
 public:
  Progress(std::uint64_t total, bool show, std::string program);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void update(std::uint64_t done) {
    if (show_ && done >= next_) draw(done);
  }

 private:
  void draw(std::uint64_t done);

  std::uint64_t total_;
  bool show_;
  std::uint64_t next_ = 0;  // the byte count at which the percent changes
  bool drawn_ = false;
  std::string program_;
};

// Inputs from this size on get a progress line.
inline constexpr std::uint64_t ProgressThreshold = 64ull << 20;

}  // namespace i2cdec::capture
