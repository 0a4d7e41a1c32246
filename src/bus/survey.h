#pragma once

// What a control file shows before it is modelled: which devices were
// addressed, and how long the word addresses of their random reads were.

#include <array>
#include <cstdint>

#include "bus/event.h"

namespace i2cdec::bus {

struct Survey {
  // Per 7-bit device address: addressings it acknowledged.
  std::array<std::uint64_t, 128> addressings{};
  // Per 7-bit device address: random reads whose word address had 1 or 2
  // bytes (a write addressing, its ACKed bytes, a repeated START or a STOP
  // and a START, a read addressing of the same device, all acknowledged).
  std::array<std::array<std::uint64_t, 2>, 128> randomReads{};
};

class TrafficSurvey {
 public:
  // Inline: it is fed every event of a capture, in a loop over each run.
  void feed(const Event& event);
  const Survey& survey() const { return survey_; }

 private:
  Survey survey_;
  int written_ = -1;          // ACKed bytes of the write, -1 when none
  int writer_ = -1;           // its device
  int stopped_ = -1;          // bytes of the word address a STOP ended
  int stoppedWriter_ = -1;    // its device
  bool afterStart_ = false;   // the next address byte opens a transfer
  bool repeated_ = false;     // that START followed a write's bytes
  bool awaitingAck_ = false;  // the addressing waits for its ACK
  int device_ = 0;            // of that addressing
  bool read_ = false;
};

inline void TrafficSurvey::feed(const Event& event) {
  const auto wordAddress = [](int bytes) { return bytes >= 1 && bytes <= 2; };
  switch (event.kind) {
    case EventKind::Start:
    case EventKind::RepeatedStart:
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
    case EventKind::DataAck:  // the data byte changes nothing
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
    case EventKind::DataNack:
      // A refused addressing leaves the chip's address as it was.
      if (!awaitingAck_) written_ = -1;
      awaitingAck_ = false;
      return;
    case EventKind::Data:
      return;
  }
}

}  // namespace i2cdec::bus
