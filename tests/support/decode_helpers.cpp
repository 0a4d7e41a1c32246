#include "support/decode_helpers.h"

#include "decode/i2c_decoder.h"
#include "output/control_log.h"
#include "output/rom_image.h"
#include "output/sink.h"
#include "support/reference_walk.h"

namespace i2cdec::testing {
namespace {

template <typename Walk>
Decoded run(std::span<const std::uint32_t> words, Walk walk) {
  StringSink console, control, data;
  ControlLog log(console, control);
  RomImage image(data, true);
  Decoded decoded;
  decoded.completed = walk(words, log, image);
  log.flush();
  image.flush();
  decoded.lines = control.text;
  decoded.console = console.text;
  decoded.image = data.text;
  return decoded;
}

}  // namespace

Decoded decode(std::span<const std::uint32_t> words, ScanKernel kernel) {
  return run(words, [kernel](const auto& w, ControlLog& log, RomImage& image) {
    return I2cDecoder{kernel}.walk(w, log, image);
  });
}

std::vector<ScanKernel> supportedKernels() {
  std::vector<ScanKernel> kernels;
  for (ScanKernel kernel :
       {ScanKernel::Portable, ScanKernel::Sse2, ScanKernel::Avx2}) {
    if (I2cDecoder::supports(kernel)) kernels.push_back(kernel);
  }
  return kernels;
}

Decoded decodeWithReference(std::span<const std::uint32_t> words) {
  return run(words, [](const auto& w, ControlLog& log, RomImage& image) {
    return referenceWalk(w, log, image);
  });
}

}  // namespace i2cdec::testing
