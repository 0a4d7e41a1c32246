#include "capture/formats/i2c_framing.h"

#include <string>

namespace i2cdec::capture {

void FramingJudge::change(Word levels) {
  const Word flipped = levels ^ last_;
  const bool sclHigh = (levels & SclBit) != 0;
  last_ = levels;
  // SDA changing in the sample SCL changes in is taken as data: sampled
  // slowly, it follows a fall or leads a rise by less than a sample.
  if ((flipped & SclBit) != 0) {
    rises_ += sclHigh ? 1 : 0;
    return;
  }
  if (!sclHigh) return;  // data: SDA changes while SCL is low
  endTransfer();
  if ((levels & SdaBit) == 0) {  // a START
    inTransfer_ = true;
    rises_ = 0;
  }
}

void FramingJudge::endTransfer() {
  if (!inTransfer_) return;
  inTransfer_ = false;
  // 9 rises a byte, one more before a STOP or a repeated START, and one
  // more some masters give after a NACK.
  if (rises_ >= 9 && rises_ % 9 <= 2)
    ++whole_;
  else
    ++broken_;
}

std::string FramingJudge::counts() const {
  return std::to_string(whole_) + " of " + std::to_string(whole_ + broken_) +
         " transfers between a START and the next START or STOP clock whole "
         "bytes";
}

}  // namespace i2cdec::capture
