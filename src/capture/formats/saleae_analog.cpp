/*
 * Checks the 48-byte header once, on construction, and then serves samples by position. Every read
 * works out its own offset, so blocks may be fetched in any order. The input is kept by reference
 * and must outlive the object.
 */
#include "capture/formats/saleae_analog.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "capture/capture_error.h"

namespace i2cdec::capture {
namespace {

// Goes from the last byte to the first, so the host's byte order doesn't matter: bytes 2C 01 give
// 0x012C, 300.
std::uint64_t little(const std::uint8_t* b, int n) {
  std::uint64_t v = 0;
  for (int i = n; i-- > 0;) v = v << 8 | b[i];
  return v;
}

}  // namespace

SaleaeAnalogFile::SaleaeAnalogFile(Input& input) : input_(input) {
  std::uint8_t header[48] = {};
  if (input.read(0, header) != sizeof header ||
      std::memcmp(header, "<SALEAE>", 8) != 0)
    throw CaptureError("not a Saleae binary export (no '<SALEAE>' header)");
  const std::uint64_t version = little(header + 8, 4);
  if (little(header + 12, 4) != 1) throw CaptureError("not an analog channel");
  if (version != 0)
    throw CaptureError("analog export version " + std::to_string(version) +
                       " is not read (version 0 is)");
  begin_ = std::bit_cast<double>(little(header + 16, 8));
  rate_ = little(header + 24, 8);
  downsample_ = little(header + 32, 8);
  count_ = little(header + 40, 8);
  // The whole-number quotient must be at least 1, so rate 1 with downsample 2 is refused.
  if (!std::isfinite(begin_) || rate_ == 0 || downsample_ == 0 ||
      rate_ / downsample_ == 0)
    throw CaptureError("the header names no sample rate (rate " +
                       std::to_string(rate_) + ", downsample " +
                       std::to_string(downsample_) + ")");
  const std::uint64_t bytes = input.size() - sizeof header;
  // Divides the file's size instead of multiplying the count, which could overflow for a huge
  // count.
  if (count_ > bytes / 4)
    throw CaptureError("the header names " + std::to_string(count_) +
                       " samples, and the file holds " +
                       std::to_string(bytes / 4));
}

void SaleaeAnalogFile::read(std::uint64_t first, std::span<float> out) {
  std::vector<std::uint8_t> bytes(out.size() * 4);
  if (input_.read(48 + 4 * first, bytes) != bytes.size())
    throw CaptureError("the samples end early");
  for (std::size_t k = 0; k < out.size(); ++k)
    out[k] = std::bit_cast<float>(
        static_cast<std::uint32_t>(little(bytes.data() + 4 * k, 4)));
}

}  // namespace i2cdec::capture
