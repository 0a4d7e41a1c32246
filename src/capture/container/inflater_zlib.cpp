#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "capture/capture_error.h"
#include "capture/container/inflater.h"

namespace i2cdec::capture {
namespace {

class ZlibInflater final : public Inflater {
 public:
  ZlibInflater() : Inflater("zlib") {
    // Negative window bits mean raw deflate, without zlib's header and checksum, as zip entries
    // store it. zlib's state points back to z_, so the object must stay where it was built.
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK)
      throw CaptureError("zlib could not start");
  }
  ~ZlibInflater() override { inflateEnd(&z_); }

  void feed(const std::uint8_t* data, std::size_t size) override {
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(size);
  }
  std::size_t inputLeft() const override { return z_.avail_in; }

  Step inflate(std::uint8_t* out, std::size_t size,
               const std::string& what) override {
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(size);
    const int status = ::inflate(&z_, Z_NO_FLUSH);
    // Z_BUF_ERROR only says that no progress was possible; the caller sees it as 0 bytes produced
    // and can feed more.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
      throw CaptureError(what + ": damaged deflate data (" +
                         (z_.msg != nullptr ? z_.msg : "zlib error") + ")");
    const std::size_t produced = size - z_.avail_out;
    // zlib computes no CRC for raw deflate, so it is carried on here over just the bytes produced.
    crc_ = crc32_z(crc_, out, produced);
    return {produced, status == Z_STREAM_END};
  }

  std::uint32_t crc() const override {
    return static_cast<std::uint32_t>(crc_);
  }

 private:
  z_stream z_{};
  uLong crc_ = crc32(0, nullptr, 0);
};

}  // namespace

std::unique_ptr<Inflater> makeZlibInflater() {
  return std::make_unique<ZlibInflater>();
}

std::unique_ptr<Inflater> makeInflater() {
  const char* wanted = std::getenv("I2CDEC_INFLATER");
  // Only the exact value "zlib" skips ISA-L; an unset or different value does not.
  if (wanted == nullptr || std::strcmp(wanted, "zlib") != 0)
    if (auto isal = makeIsalInflater()) return isal;
  return makeZlibInflater();
}

#ifndef I2CDEC_HAVE_ISAL
std::unique_ptr<Inflater> makeIsalInflater() { return nullptr; }

std::uint32_t crc32Of(std::uint32_t crc, const std::uint8_t* data,
                      std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}
#endif

}  // namespace i2cdec::capture
