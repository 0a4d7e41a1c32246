#pragma once

// What a control file shows before it is modelled: which devices were
// addressed, and how long the word addresses of their random reads were.

#include <array>
#include <cstdint>

#include "eeprom/control_file.h"

namespace i2cdec::eeprom {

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

}  // namespace i2cdec::eeprom
