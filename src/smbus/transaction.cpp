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

void Gatherer::acknowledge(bool ack) {
  if (!open_ || !awaitingAck_ || current_.segments.empty()) return;
  awaitingAck_ = false;
  const Acknowledge value = ack ? Acknowledge::Ack : Acknowledge::Nack;
  Segment& segment = current_.segments.back();
  if (segment.size() == 0 && segment.addressAck == Acknowledge::None)
    segment.addressAck = value;
  else
    current_.acks.back() = value;
}

void Gatherer::data(std::uint8_t value) {
  if (!open_ || current_.segments.empty()) return;
  current_.bytes.push_back(value);
  current_.acks.push_back(Acknowledge::None);
  ++current_.segments.back().end;
  awaitingAck_ = true;
}

void Gatherer::feed(const bus::Event& event, std::uint64_t sample) {
  using Kind = bus::EventKind;
  switch (event.kind) {
    case Kind::Start:
    case Kind::RepeatedStart:
      if (open_ && cutShort()) {
        current_.checks |= CutByStart;
        end();
      }
      if (!open_) begin(event.line, sample);
      return;
    case Kind::Stop:
      if (open_) end();
      return;
    case Kind::Address:
      if (!open_) return;  // before the capture's first START
      {
        Segment segment;
        segment.address = event.value;
        segment.begin = segment.end =
            static_cast<std::uint32_t>(current_.bytes.size());
        current_.segments.push_back(segment);
      }
      awaitingAck_ = true;
      return;
    case Kind::Ack:
    case Kind::Nack:
      acknowledge(event.kind == Kind::Ack);
      return;
    case Kind::Data:
      data(event.value);
      return;
    case Kind::DataAck:
    case Kind::DataNack:
      data(event.value);
      acknowledge(event.kind == Kind::DataAck);
      return;
  }
}

void Gatherer::finish() {
  if (!open_) return;
  current_.checks |= CutByEnd;
  end();
}

}  // namespace i2cdec::smbus
