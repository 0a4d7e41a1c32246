#pragma once

// The traffic of a control file as the report's index shows it: each
// addressing with its device, direction, acknowledge and data bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "bus/event.h"

namespace i2cdec::report {

// One addressing and the data bytes after it, up to the next START or STOP.
struct Addressing {
  std::uint64_t line = 0;      // of its address line
  std::uint64_t transfer = 0;  // which transfer it is in, from 1
  int device = 0;              // 7-bit
  bool read = false;
  bool acknowledged = false;
  bool repeatedStart = false;  // it followed a repeated START
  std::uint64_t dataBytes = 0;
  std::string firstBytes;  // the first MaxShownBytes, "10 3F ..."
};

class TrafficLog {
 public:
  static constexpr std::size_t MaxListed = 500;
  static constexpr std::size_t MaxShownBytes = 8;

  void feed(const bus::Event& event);

  // The first MaxListed addressings, and how many there were in all.
  const std::vector<Addressing>& listed() const { return listed_; }
  std::uint64_t addressings() const { return total_; }
  // STARTs outside a transfer (the first, and those after a STOP).
  std::uint64_t transfers() const { return transfers_; }

 private:
  Addressing current_;
  bool open_ = false;         // current_ takes data bytes
  bool awaitingAck_ = false;  // the addressing's ACK or NACK comes next
  bool afterStart_ = false;   // a START came and no addressing yet
  bool repeated_ = false;     // that START came inside a transfer
  bool inTransfer_ = false;   // between a START and a STOP
  std::vector<Addressing> listed_;
  std::uint64_t total_ = 0;
  std::uint64_t transfers_ = 0;
};

}  // namespace i2cdec::report
