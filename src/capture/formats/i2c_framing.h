#pragma once

// Whether two lines carry I2C: a consumer that passes the runs on and
// watches them as SCL and SDA would be seen.  SDA changes with SCL high only
// as a START or a STOP, and between a START and the next START or STOP SCL
// rises 9 times a byte (once or twice more before a STOP or a repeated
// START).  Lines
// that are not the bus (another channel, SDA read as SCL) break that in
// nearly every transfer.

#include <cstdint>
#include <string>

#include "capture/run_consumer.h"

namespace i2cdec::capture {

class FramingJudge final : public RunConsumer {
 public:
  explicit FramingJudge(RunConsumer& next) : next_(next) {}

  void timeBase(const TimeBase& base) override { next_.timeBase(base); }
  void run(Word levels, std::uint64_t count) override {
    next_.run(levels, count);
    if (levels != last_) see(levels);
  }
  void finish() override { next_.finish(); }
  std::uint64_t samples() const override { return next_.samples(); }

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
  void see(Word levels);
  void endTransfer();

  RunConsumer& next_;
  Word last_ = SclBit | SdaBit;  // a released bus
  bool inTransfer_ = false;
  std::uint64_t rises_ = 0;
  std::uint64_t whole_ = 0, broken_ = 0;
};

}  // namespace i2cdec::capture
