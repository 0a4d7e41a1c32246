#include "eeprom/survey.h"

namespace i2cdec::eeprom {

void TrafficSurvey::feed(const Event& event) {
  const auto wordAddress = [](int bytes) { return bytes >= 1 && bytes <= 2; };
  switch (event.kind) {
    case EventKind::Start:
      repeated_ = written_ >= 0;
      afterStart_ = true;
      awaitingAck_ = false;
      return;
    case EventKind::Stop:
      // A write of just a word address, ended by STOP: the read that comes
      // next is a random read too (i2c-dev tools do it so).
      if (wordAddress(written_)) {
        stopped_ = written_;
        stoppedWriter_ = writer_;
      } else if (written_ > 2) {
        stopped_ = -1;
      }
      written_ = -1;
      afterStart_ = repeated_ = awaitingAck_ = false;
      return;
    case EventKind::Address:
      if (!afterStart_) return;
      afterStart_ = false;
      device_ = event.value >> 1;
      read_ = event.value & 1;
      awaitingAck_ = true;
      return;
    case EventKind::Ack:
      if (awaitingAck_) {
        // Only an addressing the device took counts.
        awaitingAck_ = false;
        ++survey_.addressings[device_];
        if (read_) {
          if (repeated_ && device_ == writer_ && wordAddress(written_))
            ++survey_.randomReads[device_][written_ - 1];
          else if (!repeated_ && device_ == stoppedWriter_ &&
                   wordAddress(stopped_))
            ++survey_.randomReads[device_][stopped_ - 1];
          written_ = stopped_ = -1;
        } else {
          written_ = 0;
          writer_ = device_;
          stopped_ = -1;
        }
        repeated_ = false;
      } else if (written_ >= 0) {
        ++written_;
      }
      return;
    case EventKind::Nack:
      // A refused addressing leaves the chip's address as it was.
      if (!awaitingAck_) written_ = -1;
      awaitingAck_ = false;
      return;
    case EventKind::Data:
      return;
  }
}

}  // namespace i2cdec::eeprom
