#pragma once

// For captures sampled too slowly for their bus: where SCL rises in the same
// sample as SDA changes, the order of the two is lost and the decoder reads
// a START or STOP.  This consumer moves SDA's new level one sample earlier,
// under SCL's old level, so that the change is read as data, the way
// analysers that take SDA at the clock's edge read it.  It assumes that on
// this bus SDA changes only while SCL is low, as data does: a real START or
// STOP that fell in one sample with a clock rise is read as data too.

#include <cstdint>

#include "capture/run_consumer.h"

namespace i2cdec::capture {

class SdaFirstConsumer final : public RunConsumer {
 public:
  explicit SdaFirstConsumer(RunConsumer& out) : out_(out) {}

  void timeBase(const TimeBase& base) override { out_.timeBase(base); }
  void run(Word levels, std::uint64_t count) override {
    if (held_ != 0 && levels != held_levels_) {
      if ((held_levels_ & SclBit) == 0 && (levels & SclBit) != 0 &&
          ((held_levels_ ^ levels) & SdaBit) != 0) {
        if (held_ > 1) out_.run(held_levels_, held_ - 1);
        out_.run((held_levels_ & ~SdaBit) | (levels & SdaBit), 1);
        ++moved_;
      } else {
        out_.run(held_levels_, held_);
      }
      held_ = 0;
    }
    if (held_ == 0) held_levels_ = levels;
    held_ += count;
  }
  void finish() override {
    if (held_ != 0) out_.run(held_levels_, held_);
    held_ = 0;
    out_.finish();
  }
  std::uint64_t samples() const override { return out_.samples() + held_; }
  // The SDA changes moved so far.
  std::uint64_t moved() const { return moved_; }

 private:
  RunConsumer& out_;
  Word held_levels_ = 0;
  std::uint64_t held_ = 0;  // samples of held_levels_ not yet passed on
  std::uint64_t moved_ = 0;
};

}  // namespace i2cdec::capture
