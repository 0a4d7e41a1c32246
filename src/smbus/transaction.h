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

}  // namespace i2cdec::smbus
