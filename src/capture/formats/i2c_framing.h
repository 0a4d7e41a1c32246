#pragma once

// Whether two lines carry I2C, from their levels at each change: as SCL and
// SDA would be seen.  SDA changes with SCL high only
// as a START or a STOP, and between a START and the next START or STOP SCL
// rises 9 times a byte (once or twice more before a STOP or a repeated
// START).  Lines
// that are not the bus (another channel, SDA read as SCL) break that in
// nearly every transfer.

#include <cstdint>
#include <string>

#include "capture/run_consumer.h"

namespace i2cdec::capture {

class FramingJudge {
 public:
  // The lines' levels from here on (SCL in SclBit, SDA in SdaBit).
  void see(Word levels) {
    if (levels != last_) change(levels);
  }

  // Transfers from a START to the next START or STOP, by what their clock
  // showed: whole bytes, or not.
  std::uint64_t whole() const { return whole_; }
  std::uint64_t broken() const { return broken_; }
  // The lines frame as I2C: most transfers, and at least one, of whole
  // bytes.
  bool framed() const { return whole_ > 0 && whole_ >= 4 * broken_; }
  // "38 of 40 transfers between a START and a STOP clock whole bytes".
  std::string counts() const;

 private:
  void change(Word levels);
  void endTransfer();

  Word last_ = SclBit | SdaBit;  // a released bus
  bool inTransfer_ = false;
  std::uint64_t rises_ = 0;
  std::uint64_t whole_ = 0, broken_ = 0;
};

}  // namespace i2cdec::capture
