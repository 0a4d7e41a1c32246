#include "smbus/transaction.h"

namespace i2cdec::smbus {

std::string_view checkName(int bit) {
  static constexpr std::string_view Names[CheckCount] = {
      "pec_wrong",    "pec_missing", "count_mismatch", "address_nack",
      "command_nack", "data_nack",   "pec_nack",       "last_read_acked",
      "cut_by_start", "cut_by_end",  "timeout"};
  return Names[bit];
}

void Gatherer::begin(std::uint64_t line, std::uint64_t sample) {
  current_.clear();
  current_.line = line;
  current_.sample = sample;
  open_ = true;
  awaitingAck_ = false;
}

void Gatherer::end() {
  if (!current_.segments.empty()) onTransaction_(current_);
  open_ = false;
  awaitingAck_ = false;
}

bool Gatherer::cutShort() const {
  if (awaitingAck_) return true;
  if (current_.segments.empty()) return false;
  const Segment& last = current_.segments.back();
  return last.read() && last.size() > 0 &&
         current_.acks.back() == Acknowledge::Ack;
}

void Gatherer::feed(BusKind kind, std::uint8_t value, std::uint64_t line,
                    std::uint64_t sample) {
  switch (kind) {
    case BusKind::Start:
      if (open_ && cutShort()) {
        current_.checks |= CutByStart;
        end();
      }
      if (!open_) begin(line, sample);
      return;
    case BusKind::Stop:
      if (open_) end();
      return;
    case BusKind::Address:
      if (!open_) return;  // before the capture's first START
      {
        Segment segment;
        segment.address = value;
        segment.begin = segment.end =
            static_cast<std::uint32_t>(current_.bytes.size());
        current_.segments.push_back(segment);
      }
      awaitingAck_ = true;
      return;
    case BusKind::Ack:
    case BusKind::Nack: {
      if (!open_ || !awaitingAck_ || current_.segments.empty()) return;
      awaitingAck_ = false;
      const Acknowledge ack =
          kind == BusKind::Ack ? Acknowledge::Ack : Acknowledge::Nack;
      Segment& segment = current_.segments.back();
      if (segment.size() == 0 && segment.addressAck == Acknowledge::None)
        segment.addressAck = ack;
      else
        current_.acks.back() = ack;
      return;
    }
    case BusKind::Data:
      if (!open_ || current_.segments.empty()) return;
      current_.bytes.push_back(value);
      current_.acks.push_back(Acknowledge::None);
      ++current_.segments.back().end;
      awaitingAck_ = true;
      return;
  }
}

void Gatherer::finish() {
  if (!open_) return;
  current_.checks |= CutByEnd;
  end();
}

}  // namespace i2cdec::smbus
