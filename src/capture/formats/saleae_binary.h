#pragma once

// Saleae Logic 2's binary export: one file digital_N.bin per channel, each
// "<SALEAE>", int32 version, int32 type (0 digital, 1 analog), then
//  - version 0: uint32 initial state, double begin and end time, uint64
//    transition count, the transition times (doubles, seconds);
//  - version 1: uint64 chunk count, then chunks of uint32 initial state,
//    double sample rate, double begin and end time, uint64 count and the
//    times.  A gap between chunks is time without data; the level before
//    it is held.
// All little-endian.

#include <cstdint>
#include <memory>
#include <string>

#include "capture/input.h"
#include "capture/reader.h"

namespace i2cdec::capture {

// One channel's file, read forward: its level changes in time order.
class SaleaeChannel {
 public:
  // Reads the header; throws CaptureError when it is not a digital export.
  explicit SaleaeChannel(Input& input);

  bool initial() const { return initial_; }
  double begin() const { return begin_; }
  double end() const { return end_; }
  double sampleRate() const { return sampleRate_; }  // 0 when none (v0)

  // The next change: its time and the level from then on; false after the
  // last.
  bool next(double& time, bool& level);

 private:
  std::uint64_t u64();
  std::uint32_t u32();
  double f64();
  void read(void* out, std::size_t size);
  bool startChunk();

  Input& input_;
  std::uint64_t offset_ = 0;
  int version_ = 0;
  bool initial_ = true, level_ = true;
  double begin_ = 0, end_ = 0, sampleRate_ = 0;
  double lastTime_ = -1e300;   // times before a trigger are negative
  std::uint64_t left_ = 0;     // changes left in the chunk
  std::uint64_t chunks_ = 0;   // chunks left after this one (v1)
  bool pendingStart_ = false;  // a chunk's own start level comes next
  double chunkBegin_ = 0;
  bool chunkLevel_ = true;
};

// True when the first bytes are "<SALEAE>".
bool isSaleaeBinary(const std::string& path);

// The export in `directory` (or the directory of one of its files): its
// digital_N.bin files are the channels "0", "1", ...
std::unique_ptr<Reader> openSaleaeExport(const std::string& path);

}  // namespace i2cdec::capture
