#pragma once

// Inflates one raw deflate stream (a zip entry) block by block and keeps
// the CRC-32 of what it produced.  Two implementations: ISA-L's, where the
// build found it, and zlib's, everywhere.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace i2cdec::capture {

class Inflater {
 public:
  virtual ~Inflater() = default;

  // Gives the next input bytes; they stay the caller's and must remain
  // valid until inputLeft() is 0.
  virtual void feed(const std::uint8_t* data, std::size_t size) = 0;
  virtual std::size_t inputLeft() const = 0;

  struct Step {
    std::size_t produced;  // bytes written to the output block
    bool finished;         // the stream's last block is out
  };
  // Inflates into `out` until it is full, the input is used up or the
  // stream ends.  Throws CaptureError, with `what` in front, on damaged data.
  virtual Step inflate(std::uint8_t* out, std::size_t size,
                       const std::string& what) = 0;

  // The CRC-32 of every byte produced so far.
  virtual std::uint32_t crc() const = 0;

  const char* name() const { return name_; }

 protected:
  explicit Inflater(const char* name) : name_(name) {}

 private:
  const char* name_;
};

// The fastest inflater this build has.  I2CDEC_INFLATER=zlib in the
// environment asks for zlib's, so that both can be tested in one build.
std::unique_ptr<Inflater> makeInflater();
std::unique_ptr<Inflater> makeZlibInflater();
// nullptr when the build has no ISA-L.
std::unique_ptr<Inflater> makeIsalInflater();

// The CRC-32 of `size` more bytes (stored entries), with the same code the
// inflaters use.
std::uint32_t crc32Of(std::uint32_t crc, const std::uint8_t* data,
                      std::size_t size);

}  // namespace i2cdec::capture
