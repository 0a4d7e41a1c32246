#pragma once

// SMBus transactions as the bus carried them and as the tool names them.
// The gatherer takes the bus's events in order (START, address, data,
// acknowledges, STOP) and hands on each transaction, START to STOP with its
// repeated STARTs inside, as segments: one per addressing, with the bytes
// after it and who acknowledged them.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bus/event.h"

namespace i2cdec::smbus {

// The acknowledge after a byte: none where the transaction was cut first.
enum class Acknowledge : std::uint8_t { Ack, Nack, None };

struct Segment {
  std::uint8_t address = 0;  // the address byte, R/W bit included
  Acknowledge addressAck = Acknowledge::None;
  std::uint32_t begin = 0, end = 0;  // its bytes in RawTransaction::bytes
  bool read() const { return (address & 1) != 0; }
  std::uint32_t size() const { return end - begin; }
};

// What the bytes show is wrong with a transaction, as bits of a mask.
enum Check : std::uint32_t {
  PecWrong = 1u << 0,
  PecMissing = 1u << 1,     // --pec on, and the transaction has none
  CountMismatch = 1u << 2,  // a block's count is not its length
  AddressNack = 1u << 3,    // no device answered
  CommandNack = 1u << 4,    // the device refused the command byte
  DataNack = 1u << 5,       // a data byte refused (or a read ended early)
  PecNack = 1u << 6,        // the device refused the PEC
  LastReadAcked = 1u << 7,  // the host acknowledged the last byte it read
  CutByStart = 1u << 8,     // a START came where a byte or its ACK was due
  CutByEnd = 1u << 9,       // the input ended inside the transaction
  Timeout = 1u << 10,       // SCL low longer than tTIMEOUT (25 ms)
};
inline constexpr int CheckCount = 11;
// The check's name in every output: "pec_wrong", "address_nack".
std::string_view checkName(int bit);

struct RawTransaction {
  std::uint64_t line = 0;    // of its START in the control file
  std::uint64_t sample = 0;  // of its START, from a capture
  std::vector<Segment> segments;
  std::vector<std::uint8_t> bytes;
  std::vector<Acknowledge> acks;  // one per byte
  std::uint32_t checks = 0;       // CutByStart, CutByEnd, Timeout

  std::span<const std::uint8_t> bytesOf(const Segment& segment) const {
    return {bytes.data() + segment.begin, segment.size()};
  }
  void clear() {
    segments.clear();
    bytes.clear();
    acks.clear();
    checks = 0;
  }
};

// Events in, transactions out, one call of `onTransaction` each.
class Gatherer {
 public:
  using OnTransaction = std::function<void(const RawTransaction&)>;
  explicit Gatherer(OnTransaction onTransaction)
      : onTransaction_(std::move(onTransaction)) {}

  // `sample`: where the event began, in a capture (0 for a control file).
  void feed(const bus::Event& event, std::uint64_t sample = 0);
  // SCL stayed low past tTIMEOUT: the open transaction, if any, says so.
  void timedOut() {
    if (open_) current_.checks |= Timeout;
  }
  // The end of the input: an open transaction is handed on as cut.
  void finish();

 private:
  void begin(std::uint64_t line, std::uint64_t sample);
  void acknowledge(bool ack);
  void data(std::uint8_t value);
  void end();
  // True when the last byte or address still waits for its acknowledge, or
  // a read was left acknowledged (the host wanted more).
  bool cutShort() const;

  OnTransaction onTransaction_;
  RawTransaction current_;
  bool open_ = false;         // between a START and its STOP
  bool awaitingAck_ = false;  // the last address or byte has none yet
};

// The gatherer's steps are here, to be inlined in the loops that feed it:
// each event of a capture or control file goes through one.

inline void Gatherer::acknowledge(bool ack) {
  if (!open_ || !awaitingAck_ || current_.segments.empty()) return;
  awaitingAck_ = false;
  const Acknowledge value = ack ? Acknowledge::Ack : Acknowledge::Nack;
  Segment& segment = current_.segments.back();
  if (segment.size() == 0 && segment.addressAck == Acknowledge::None)
    segment.addressAck = value;
  else
    current_.acks.back() = value;
}

inline void Gatherer::data(std::uint8_t value) {
  if (!open_ || current_.segments.empty()) return;
  current_.bytes.push_back(value);
  current_.acks.push_back(Acknowledge::None);
  ++current_.segments.back().end;
  awaitingAck_ = true;
}

inline void Gatherer::feed(const bus::Event& event, std::uint64_t sample) {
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
      // data() then acknowledge() in one step: the byte comes with its
      // acknowledge.
      if (!open_ || current_.segments.empty()) return;
      current_.bytes.push_back(event.value);
      current_.acks.push_back(event.kind == Kind::DataAck ? Acknowledge::Ack
                                                          : Acknowledge::Nack);
      ++current_.segments.back().end;
      awaitingAck_ = false;
      return;
  }
}

}  // namespace i2cdec::smbus
