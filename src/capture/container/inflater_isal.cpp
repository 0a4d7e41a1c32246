/*
 * Implements Inflater on ISA-L and supplies the matching crc32Of(). All progress lives in state_:
 * feed() points it at input, inflate() points it at an output block, and the CRC accumulates
 * inside it. inflater_zlib.cpp defines the same two free functions when I2CDEC_HAVE_ISAL is not
 * defined, so this file belongs only in builds that define it.
 */
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include "capture/capture_error.h"
#include "capture/container/inflater.h"

namespace i2cdec::capture {
namespace {

// ISA-L's inflate, which also keeps the gzip (zip) CRC-32 of its output.
class IsalInflater final : public Inflater {
 public:
  IsalInflater() : Inflater("ISA-L") {
    isal_inflate_init(&state_);
    // Must follow the init call, which resets the flag. It selects raw deflate without a gzip
    // header, with the CRC still computed.
    state_.crc_flag = ISAL_GZIP_NO_HDR;
  }

  void feed(const std::uint8_t* data, std::size_t size) override {
    state_.next_in = const_cast<std::uint8_t*>(data);
    state_.avail_in = static_cast<std::uint32_t>(size);
  }
  std::size_t inputLeft() const override { return state_.avail_in; }

  Step inflate(std::uint8_t* out, std::size_t size,
               const std::string& what) override {
    state_.next_out = out;
    state_.avail_out = static_cast<std::uint32_t>(size);
    const int status = isal_inflate(&state_);
    // Running out of input or output gives a positive status, which is no error.
    if (status < 0)
      throw CaptureError(what + ": damaged deflate data (ISA-L error " +
                         std::to_string(status) + ")");
    // The finish state is reached once all output has been handed over, not merely when the input
    // is decoded.
    return {size - state_.avail_out, state_.block_state == ISAL_BLOCK_FINISH};
  }

  std::uint32_t crc() const override { return state_.crc; }

 private:
  inflate_state state_{};
};

}  // namespace

std::unique_ptr<Inflater> makeIsalInflater() {
  return std::make_unique<IsalInflater>();
}

std::uint32_t crc32Of(std::uint32_t crc, const std::uint8_t* data,
                      std::size_t size) {
  return crc32_gzip_refl(crc, data, size);
}

}  // namespace i2cdec::capture
