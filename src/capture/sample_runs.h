#pragma once

// Finding the runs of equal bus levels in logic samples, packed (sigrok's
// units of one or more little-endian bytes) or as bit planes (DSView's),
// and handing them to a consumer.  Several finders give the same words; the
// fastest one this machine has is the one used, the others stay for machines
// without it and for the tests that hold them to the plain one.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "capture/word_writer.h"

namespace i2cdec::capture {

// Where the two lines lie in a sample: bit N is bit N % 8 of byte N / 8.
struct SampleLayout {
  std::size_t unit;  // bytes per sample
  int sclBit;
  int sdaBit;
};

enum class RunFinder {
  Plain,  // one sample at a time, any unit
  Wide,   // eight bytes at a time; units of 1, 2 and 4, little-endian
  Sse2,   // 64 samples at a time; units of 1, 2 and 4
  // Eight samples' words at a time, written straight to the writer's
  // buffer; compact, 64 samples at a time, from the masks of the changes.
  // Units of 1, 2 and 4.
  Avx2,
};

// The finders this machine and build can run for `layout`, the plain one
// first and the fastest last.
std::vector<RunFinder> runFinders(const SampleLayout& layout);

// Hands the runs of the `n` samples at `p` to `writer`; a run that goes on
// from the samples before joins them there.
void findRuns(RunFinder finder, const SampleLayout& layout,
              const std::uint8_t* p, std::size_t n, RunConsumer& consumer);

// Packed samples that come in blocks of any size (as a zip member
// inflates): the whole units of each block go to the fastest finder, and a
// unit split between blocks is put together first.
class UnitStream {
 public:
  explicit UnitStream(const SampleLayout& layout);

  // The samples in `bytes`, up to `limit` samples in all; the units after
  // those are passed over.
  void take(std::span<const std::uint8_t> bytes, RunConsumer& consumer,
            std::uint64_t limit = ~std::uint64_t{0});

  std::uint64_t samples() const { return samples_; }
  // Bytes of a unit not yet whole.
  std::size_t partial() const { return partialSize_; }

 private:
  SampleLayout layout_;
  RunFinder finder_;
  std::vector<std::uint8_t> partial_;
  std::size_t partialSize_ = 0;
  std::uint64_t samples_ = 0;
};

// The same for samples as two bit planes (DSView's): sample i is bit i % 8
// of byte i / 8 of each.  The planes are read in whole 8-byte words, so
// each must hold (n + 63) / 64 * 8 bytes.  Plain and Avx2 are the finders
// (runFinders() of a one-byte layout says which this machine has); the others
// find the runs as Plain does.
void findPlaneRuns(RunFinder finder, const std::uint8_t* sclPlane,
                   const std::uint8_t* sdaPlane, std::size_t n,
                   RunConsumer& consumer);

}  // namespace i2cdec::capture
