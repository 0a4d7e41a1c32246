/*
 * Folds bus events, fed in bus order, into a bounded list of addressings and running totals. START
 * and STOP set the transfer state, an address opens an entry, and the acknowledge and data after
 * it complete that entry.
 */
#include "report/traffic.h"

#include <cstdio>

namespace i2cdec::report {

void TrafficLog::feed(const bus::Event& event) {
  using Kind = bus::EventKind;
  switch (event.kind) {
    case Kind::Start:
    case Kind::RepeatedStart:
      open_ = false;
      awaitingAck_ = false;
      afterStart_ = true;
      repeated_ = inTransfer_;
      // Has to come before inTransfer_ is set: START, repeated START, STOP, START counts two
      // transfers.
      transfers_ += !inTransfer_;
      inTransfer_ = true;
      return;
    case Kind::Stop:
      open_ = false;
      awaitingAck_ = false;
      afterStart_ = false;
      inTransfer_ = false;
      return;
    case Kind::Address:
      current_ = {};
      current_.line = event.line;
      current_.transfer = transfers_;
      // The low bit is the direction: 0xA1 is a read from device 0x50.
      current_.device = event.value >> 1;
      current_.read = (event.value & 1) != 0;
      current_.repeatedStart = afterStart_ && repeated_;
      afterStart_ = false;
      awaitingAck_ = true;
      open_ = true;
      ++total_;
      if (listed_.size() < MaxListed) listed_.push_back(current_);
      return;
    case Kind::Ack:
    case Kind::Nack:
      if (awaitingAck_) {
        awaitingAck_ = false;
        // Past MaxListed the last entry is an older addressing; comparing lines keeps this
        // acknowledge off it.
        if (!listed_.empty() && listed_.back().line == current_.line)
          listed_.back().acknowledged = event.kind == Kind::Ack;
      }
      return;
    case Kind::Data:
      if (!open_ || listed_.empty() || listed_.back().line != current_.line)
        return;
      {
        Addressing& a = listed_.back();
        // Only the text is capped: ten bytes give dataBytes 10 and eight hex pairs.
        if (a.dataBytes < MaxShownBytes) {
          char hex[4];
          std::snprintf(hex, sizeof hex, "%02X", event.value);
          if (!a.firstBytes.empty()) a.firstBytes += ' ';
          a.firstBytes += hex;
        }
        ++a.dataBytes;
      }
      return;
    case Kind::DataAck:
    case Kind::DataNack: {
      const auto [data, acknowledge] = bus::unpaired(event);
      feed(data);
      feed(acknowledge);
      return;
    }
  }
}

}  // namespace i2cdec::report
