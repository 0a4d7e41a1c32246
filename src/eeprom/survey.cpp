#include "eeprom/survey.h"

namespace i2cdec::eeprom {

void TrafficSurvey::feed(const Event& event) {
  switch (event.kind) {
    case EventKind::Start:
      repeated_ = written_ >= 0;
      afterStart_ = true;
      awaitingAck_ = false;
      return;
    case EventKind::Stop:
      written_ = -1;
      afterStart_ = repeated_ = awaitingAck_ = false;
      return;
    case EventKind::Address: {
      const int device = event.value >> 1;
      if (!afterStart_) return;
      afterStart_ = false;
      ++survey_.addressings[device];
      const bool read = event.value & 1;
      if (read && repeated_ && device == writer_ && written_ >= 1 &&
          written_ <= 2)
        ++survey_.randomReads[device][written_ - 1];
      repeated_ = false;
      written_ = read ? -1 : 0;
      writer_ = device;
      awaitingAck_ = !read;
      return;
    }
    case EventKind::Ack:
      if (awaitingAck_) {
        awaitingAck_ = false;  // the write addressing was taken
      } else if (written_ >= 0) {
        ++written_;
      }
      return;
    case EventKind::Nack:
      written_ = -1;
      awaitingAck_ = false;
      return;
    case EventKind::Data:
      return;
  }
}

}  // namespace i2cdec::eeprom
