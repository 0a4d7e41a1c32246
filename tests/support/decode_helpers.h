#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decode/i2c_decoder.h"

namespace i2cdec::testing {

// What one walk produced, as comparable values.
struct Decoded {
  std::string lines;    // the control file's text
  std::string console;  // what the console received
  std::string image;    // the ROM image's bytes (ROM-image mode on)
  bool completed = true;
};

Decoded decode(std::span<const std::uint32_t> words,
               ScanKernel kernel = ScanKernel::Best);
Decoded decodeWithReference(std::span<const std::uint32_t> words);

// "" when `kernel` and the reference walk give the same lines and bytes;
// otherwise where they first part: the first differing line of each and the
// first sample after which the outputs differ.  Short, whatever the sizes.
std::string differenceFromReference(std::span<const std::uint32_t> words,
                                    ScanKernel kernel);

// The kernels this machine can run, Portable first.
std::vector<ScanKernel> supportedKernels();

}  // namespace i2cdec::testing
