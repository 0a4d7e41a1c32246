#pragma once

// A serial EEPROM of the 24Cxx kind, fed the control file's events one at a
// time: what it holds at each address, as far as the traffic shows it.
// It knows its geometry and nothing of files.
//
// The rules, as the chips behave:
// - Only transfers to the device's base address count; its
//   `deviceAddressBits` bits from `deviceBitsShift` up are the high bits of
//   the memory address.
// - A write: START, write addressing ACKed, the word address (ACKed bytes,
//   high byte first), data bytes, STOP.  Each ACKed data byte goes to the
//   next address, wrapping within its page.  Only the STOP commits; a START
//   before it, or the end of the capture, abandons the write.  After a
//   commit the internal address is the one after the last byte written
//   (within the page).  A word address alone sets the internal address (a
//   random read's first half, or the whole write of a "write the address,
//   STOP, then read" as i2c-dev tools do it).  A data byte the device NACKs
//   (its write control high) makes it write nothing of that transfer.
//   Bytes past the page's end wrap to its start, over the write's own
//   first bytes when it is longer than a page.  A read-only area takes its
//   bytes (acknowledged) and keeps what it held.
// - A read: each data byte is at the internal address, which then moves on,
//   wrapping from the chip's end to 0 (from a block's end to its start
//   where the blocks are apart); the last byte (NACKed by the master)
//   counts.  With the internal address unknown (the start of a capture, a
//   word address cut short), the bytes are not placed, unless the address
//   at the start is given.
// - A NACKed addressing does nothing: the device was busy or absent.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "bus/control_file.h"

namespace i2cdec::eeprom {

// The EEPROM tool takes the bus's events as the control file gives them.
using bus::ControlError;
using bus::ControlSource;
using bus::Event;
using bus::EventKind;
using bus::Events;
using bus::Run;

struct Geometry {
  std::uint32_t size = 256;        // bytes; addresses wrap at it
  std::uint32_t page = 8;          // a write wraps within its page
  int addressBytes = 1;            // word address bytes
  int deviceAddressBits = 0;       // memory address bits in the device address
  std::uint8_t device = 0x50;      // 7-bit base address
  std::uint32_t readOnlyFrom = 0;  // a read-only area from here on, 0: none
  // Where a current-address read at the start of the capture begins.
  std::optional<std::uint32_t> startAddress;
  int deviceBitsShift = 0;       // the lowest memory bit in the device address
  std::uint32_t blockBytes = 0;  // where blocks are apart, a block's bytes
};

// What is known of an address: its last evidence.  Mismatch is a read
// that returned another value than the address was known to hold.
enum class Known : std::uint8_t { Unknown, Read, Written, Mismatch };

enum class FindingKind : std::uint8_t {
  ReadMismatch,    // a read returned another value than the memory held
  AbandonedWrite,  // data bytes, then a START or the end instead of STOP
  RefusedWrite,    // NACK on the write addressing: busy in a write cycle
                   // (a run of such tries is one finding)
  UnplacedRead,    // current-address read with the address unknown
  RefusedData,     // a NACKed data byte: nothing of the write was written
  PageWrap,        // a write past its page's end wrapped to its start
  ReadOnlyWrite,   // bytes written to the read-only area, which kept its own
};
inline constexpr std::size_t FindingKinds = 7;

struct Finding {
  std::uint64_t line;  // of the byte, START or addressing it is about
  FindingKind kind;
  std::uint32_t address = 0;      // ReadMismatch, AbandonedWrite
  std::uint8_t expected = 0;      // ReadMismatch: what the memory held
  std::uint8_t actual = 0;        // ReadMismatch: what the read returned
  std::uint32_t count = 0;        // AbandonedWrite, UnplacedRead, PageWrap,
                                  // ReadOnlyWrite: bytes; RefusedWrite: tries
  std::uint32_t overwritten = 0;  // PageWrap: bytes of the same write
                                  // written over
  Known before = Known::Unknown;  // ReadMismatch: how the held value came
  bool operator==(const Finding&) const = default;
};

// What the reads show of the device, for the judgement whether it behaves
// as an EEPROM at all: its read transfers that gave bytes, those of a few
// bytes (a register block's), and those in which a byte disagreed with an
// earlier read of its address (`changed`: no write between) or with
// anything known of it (`moved`), before the read wrapped.
struct ReadShape {
  static constexpr std::uint32_t ShortRead = 8;  // bytes
  std::uint64_t reads = 0, shortReads = 0, changed = 0, moved = 0;
};

class EepromModel {
 public:
  explicit EepromModel(const Geometry& geometry);

  void feed(const Event& event);
  // Returns the events taken: all, unless the pages the model stands for
  // part at one (partingPage()), which it then leaves untaken.
  std::size_t feed(Events events);

  // A model may stand for every page from geometry().page to pageMax()
  // while the traffic places each byte alike on all of them (no write
  // wraps within the smallest, and no read takes the address that a write
  // ending at a page's end leaves).  At an event where they part, feed()
  // stops before it: the pages up to partingPage() each need a model of
  // their own from there, and those above one.  standFor() makes the model
  // (or a copy, before the event) stand for some of them.
  std::uint32_t pageMax() const { return pageMax_; }
  std::uint32_t partingPage() const { return partingPage_; }
  void standFor(std::uint32_t page, std::uint32_t pageMax);
  // Reads right after a write of just the word address.
  std::uint64_t randomReads() const { return randomReads_; }
  // The end of the capture at `line`, its last line.
  void finish(std::uint64_t line);

  const Geometry& geometry() const { return geometry_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  const std::vector<Known>& known() const { return known_; }
  // Per address: the control-file line of its last evidence, 0 for none.
  const std::vector<std::uint64_t>& lines() const { return lines_; }
  // The first MaxListed findings, in the order of their lines, and how
  // many there were of each kind in all.
  const std::vector<Finding>& findings() const { return findings_; }
  std::uint64_t findingCount(FindingKind kind) const {
    return counts_[static_cast<std::size_t>(kind)];
  }
  static constexpr std::size_t MaxListed = 1000;
  // Reads that disagreed with what a write had put there.
  std::uint64_t readsAgainstWrites() const { return readsAgainstWrites_; }
  std::uint64_t bytesRead() const { return bytesRead_; }
  std::uint64_t bytesWritten() const { return bytesWritten_; }
  // The highest address the traffic placed a byte at, if any.
  std::optional<std::uint32_t> highestAddress() const { return highest_; }
  const ReadShape& readShape() const { return shape_; }

  // After finish(): this model of a memory of 2^n bytes as the model of the
  // same traffic with `size` bytes (a divisor of it, above highestAddress())
  // would be.  Such traffic wrapped no address at `size`: a byte placed
  // beyond it would be the highest.  Only the memory beyond `size` and the
  // addresses of writes that placed nothing (AbandonedWrite, RefusedData)
  // differ, and those the smaller chip takes modulo its size.
  void narrowTo(std::uint32_t size);

 private:
  // Writing and Reading last: the phases of a transfer under way.
  enum class Phase : std::uint8_t {
    Idle,       // between transfers, or in one not for this device
    Addressed,  // START seen, the address byte comes next
    Acking,     // the device's addressing, its ACK or NACK comes next
    Writing,    // word address and data bytes of a write
    Reading,
  };

  // Ends the transfer under way; `byStop` when a STOP ended it.
  void endTransfer(std::uint64_t line, bool byStop);
  void writeByteAcked(std::uint8_t value);
  void placeRead(std::uint8_t value, std::uint64_t line);
  // The bytes of a read from `e` on, the address known; returns the first
  // event that is none of them (a START, STOP or addressing) or `end`.
  const Event* readPlaced(const Event* e, const Event* end);
  // A read of `value` at `address`, which held another.
  void mismatch(std::uint32_t address, std::uint8_t value, std::uint64_t line);
  // The address a sequential read goes on at after `address`.
  std::uint32_t nextRead(std::uint32_t address);
  void endRead();
  void note(std::uint32_t address, std::uint8_t value, Known how,
            std::uint64_t line);
  // Counts a finding of `kind`; true when it is to be listed, which the
  // caller then does, so that the many unlisted ones cost a count.
  bool counted(FindingKind kind) {
    ++counts_[static_cast<std::size_t>(kind)];
    lastListed_ = findings_.size() < MaxListed;
    return lastListed_;
  }
  void list(const Finding& finding);
  void report(const Finding& finding) {
    if (counted(finding.kind)) list(finding);
  }
  // Whether the pages part at `event`; sets partingPage_.
  bool parts(const Event& event);
  // The largest page, up to pageMax_, whose boundary a write of `count`
  // bytes from `start` reaches or crosses.
  std::uint32_t reach(std::uint32_t start, std::uint32_t count) const;
  // One event, for both feed()s; a pair as its two.
  void step(const Event& event);
  void stepOne(const Event& event);

  Geometry geometry_;
  std::uint8_t blockMask_;  // the device address bits that are memory bits
  // A sequential read wraps where the bits below this mask's are all 0.
  std::uint32_t readWrap_;
  std::vector<std::uint8_t> bytes_;
  std::vector<Known> known_;
  std::vector<std::uint64_t> lines_;
  std::vector<Finding> findings_;
  std::array<std::uint64_t, FindingKinds> counts_{};
  std::uint64_t readsAgainstWrites_ = 0;
  bool lastListed_ = false;  // the last finding reported is findings_.back()
  std::uint64_t bytesRead_ = 0, bytesWritten_ = 0;
  std::optional<std::uint32_t> highest_;

  Phase phase_ = Phase::Idle;
  bool reading_ = false;     // the addressing under ACK is a read
  bool refusing_ = false;    // the device's last addressing was a refused write
  std::uint32_t block_ = 0;  // memory bits from the device address
  std::optional<std::uint32_t> pointer_;  // the internal address
  // The write under way.
  int addressBytesSeen_ = 0;
  std::uint32_t wordAddress_ = 0;
  std::uint32_t writeStart_ = 0;
  std::vector<std::uint8_t> pending_;  // ACKed data bytes, in order
  bool refusedData_ = false;           // a data byte of it was NACKed
  std::uint64_t refusedLine_ = 0;
  std::uint32_t refusedBytes_ = 0;  // the NACKed data bytes
  bool haveByte_ = false;           // a byte waits for its ACK
  std::uint8_t byte_ = 0;
  // The read under way at an unknown address.
  std::uint32_t unplaced_ = 0;
  std::uint64_t unplacedLine_ = 0;
  // The read under way: bytesRead_ at its start, whether it wrapped, and
  // what its bytes disagreed with (MovedBit, ChangedBit).
  std::uint64_t readStart_ = 0;
  bool readWrapped_ = false;
  std::uint8_t readChange_ = 0;
  std::uint64_t lastWriteLine_ = 0;  // of the last write committed
  // The pages stood for, and where they part.
  std::uint32_t pageMax_;
  std::uint32_t partingPage_ = 0;
  // The last write ended at its page's end: the address is ambiguousEnd_
  // less the page on pages up to ambiguousReach_, ambiguousEnd_ above.
  bool ambiguous_ = false;
  std::uint32_t ambiguousEnd_ = 0, ambiguousReach_ = 0;
  bool addressOnly_ = false;  // the last write was the word address alone
  std::uint64_t randomReads_ = 0;
  static constexpr std::uint8_t MovedBit = 1, ChangedBit = 2;
  ReadShape shape_;
};

}  // namespace i2cdec::eeprom
