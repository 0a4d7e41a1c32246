#pragma once

// Saleae Logic 2's analog binary export, analog_N.bin: "<SALEAE>", int32
// version 0, int32 type 1, double begin time, uint64 sample rate, uint64
// downsample, uint64 sample count, then the samples, little-endian floats
// of volts; sample k lies at begin + k * downsample / rate seconds.

#include <cstdint>
#include <span>

#include "capture/input.h"

namespace i2cdec::capture {

class SaleaeAnalogFile {
 public:
  // Reads the header; throws CaptureError when it is not an analog export
  // of version 0 or its samples are not all there.
  explicit SaleaeAnalogFile(Input& input);

  double begin() const { return begin_; }
  std::uint64_t rate() const { return rate_; }
  std::uint64_t downsample() const { return downsample_; }
  std::uint64_t count() const { return count_; }
  // Samples from `first` on into `out` (first + out.size() <= count()).
  void read(std::uint64_t first, std::span<float> out);

 private:
  Input& input_;
  double begin_ = 0;
  std::uint64_t rate_ = 0, downsample_ = 1, count_ = 0;
};

}  // namespace i2cdec::capture
