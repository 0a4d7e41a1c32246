#pragma once

// The decoder's state machine: the action for one acting sample.
//
// Edge rules (the order of the steps for every sample n >= 1 is the decoder):
//  * Sample 0 only sets the previous SCL and SDA levels.
//  * A clock rise is SCL high in sample n and low in n-1; falling edges are
//    never used.
//  * START / STOP look only at SCL of sample n: SDA changing while SCL(n) is
//    high is a START (SDA now low) or STOP (SDA now high), tested before the
//    state's action and in every state.  So an SDA change in the very sample
//    in which SCL rises is a condition, not a data bit, and an SDA change in
//    the sample in which SCL falls is neither.
//  * A START anywhere restarts the address byte from zero bits and keeps the
//    transfer kind (repeated START); a STOP goes to Idle.
//  * Every sample handled in Idle resets the transfer kind, so a START in the
//    sample right after a STOP keeps the kind of the transfer before it.
//  * After every acknowledge bit a data byte is gathered, whatever the
//    acknowledge said.
//  * A byte cut short by a condition or by the end of the capture writes no
//    line.
//
// Included by i2c_decoder.cpp alone, whose kernels (acting_scan.h,
// busy_walk.h) step it: everything here has internal linkage so that the
// compiler sees the whole walk in one translation unit.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "bus/words.h"
#include "decode/i2c_decoder.h"
#include "output/control_log.h"
#include "output/rom_image.h"

namespace i2cdec {
namespace {

using bus::words::HexDigits;

// Only the samples that acts() (decode/sample.h) lets through do anything:
// in every other sample the active states wait, and Idle only resets the
// transfer kind, which the machine catches up on lazily (see
// Machine::step).

// The decoder's variables and its action for one acting sample.  `Log`
// takes the lines: the ControlLog, or the event stepper's typed events
// (a log with emit(code, kind, value)).
template <class Log>
class MachineOf {
 public:
  MachineOf(Log& log, RomImage& image) : log_(&log), image_(&image) {}

  // Sample `index` acts (clock rise or condition).  False when the ROM
  // image could not take a byte.
  bool step(std::size_t index, SampleWord current, SampleWord previous) {
    // The samples since the last STOP were handled in Idle, and each of them
    // reset the kind.  Only a START in the very next sample keeps it.
    if (state_ == DecoderState::Idle && index != stopIndex_ + 1) {
      kind_ = TransferKind::NoTransfer;
    }
    const bool sdaHigh = (current & SdaMask) != 0;
    // SCL is high here: an SDA change is a condition, anything else a rise.
    if (((current ^ previous) & SdaMask) != 0) {
      state_ = sdaHigh ? DecoderState::StopSeen : DecoderState::StartSeen;
    }
    switch (state_) {
      case DecoderState::Idle:
        kind_ = TransferKind::NoTransfer;
        break;
      case DecoderState::StartSeen:
        put(StartCode, bus::words::StartLines, bus::EventKind::Start);
        state_ = DecoderState::AddressByte;
        startByte();
        break;
      case DecoderState::StopSeen:
        put(StopCode, bus::words::StopLines, bus::EventKind::Stop);
        state_ = DecoderState::Idle;
        stopIndex_ = index;
        break;
      case DecoderState::AckBit:
        acknowledge(sdaHigh);
        break;
      case DecoderState::AddressByte:
        if (gatherBit(sdaHigh)) addressByte();
        break;
      case DecoderState::DataByte:
        if (gatherBit(sdaHigh)) return dataByte();
        break;
    }
    return true;
  }

  // In AddressByte and DataByte every clock rise is a data bit.
  bool gathering() const {
    return state_ == DecoderState::AddressByte ||
           state_ == DecoderState::DataByte;
  }
  unsigned bitsWanted() const { return 8 - bitCount_; }

  // A clock rise in AckBit: the acknowledge, then a data byte.
  bool acknowledging() const { return state_ == DecoderState::AckBit; }
  void acknowledge(bool sdaHigh) {
    state_ = DecoderState::DataByte;
    // Two calls, so that each copies a known length.
    if (sdaHigh) {
      put(AckCode, bus::words::Nack, bus::EventKind::Nack);
    } else {
      put(AckCode, bus::words::Ack, bus::EventKind::Ack);
    }
  }

  // In DataByte with no bit gathered: the byte's eight rises and the
  // acknowledge's may be taken together.  DataByte is entered only through
  // an acknowledge, so the log's last code is then AckCode.
  bool wantsWholeByte() const {
    return state_ == DecoderState::DataByte && bitCount_ == 0;
  }

  // When wantsWholeByte(): the next nine rises, none of them a condition,
  // gave the SDA levels in `levels`, the earliest in bit 0.  Does what nine
  // steps on them would do; false as step() is.
  bool takeByteAndAck(unsigned levels) {
    const DataAndAck& lines = DataAndAckLines[levels];
    if (kind_ == TransferKind::ReadAfterWrite &&
        !image_->writeByte(lines.value)) {
      // The walk stops after the byte's line, before its acknowledge.
      log_->appendLines(lines.text, 3, DataCode);
      return false;
    }
    // A data line never follows a data line, nor ACK an ACK: neither of
    // the two lines repeats the code before it.
    log_->appendLines(lines.text, lines.length, AckCode);
    return true;
  }

  // While gathering: the next `count` rises (1..bitsWanted()), none of them
  // a condition, gave the SDA levels in `bits`, the earliest in bit 0.  Does
  // what `count` steps on them would do; false as step() is.
  bool takeBits(unsigned bits, unsigned count) {
    shiftValue_ = shiftValue_ << count | ReversedBytes[bits] >> (8 - count);
    bitCount_ += count;
    if (bitCount_ != 8) return true;
    if (state_ == DecoderState::AddressByte) {
      addressByte();
      return true;
    }
    return dataByte();
  }

 private:
  // ReversedBytes[b]: b with its eight bits in the opposite order.
  static constexpr auto ReversedBytes = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
      unsigned r = 0;
      for (unsigned bit = 0; bit < 8; ++bit) r |= (b >> bit & 1u) << (7 - bit);
      table[b] = static_cast<std::uint8_t>(r);
    }
    return table;
  }();

  // For the nine SDA levels of a data byte and its acknowledge, earliest
  // in bit 0: the byte, and its line and the acknowledge's line.
  struct DataAndAck {
    char text[8];  // "HH\nACK\n" or "HH\nNACK\n"; the eighth byte is spare
    std::uint8_t length;
    std::uint8_t value;
  };
  static constexpr auto DataAndAckLines = [] {
    std::array<DataAndAck, 512> table{};
    for (unsigned levels = 0; levels < 512; ++levels) {
      DataAndAck& entry = table[levels];
      entry.value = ReversedBytes[levels & 0xffu];
      entry.text[0] = HexDigits[entry.value >> 4];
      entry.text[1] = HexDigits[entry.value & 0xfu];
      const std::string_view ack =
          levels >> 8 != 0 ? bus::words::Nack : bus::words::Ack;
      std::uint8_t length = 2;
      entry.text[length++] = '\n';
      for (const char c : ack) entry.text[length++] = c;
      entry.text[length++] = '\n';
      entry.length = length;
    }
    return table;
  }();

  // The event to the log: its line for the control log, else its kind and
  // value (the words are for the control log alone).
  void put(int code, std::string_view line, bus::EventKind kind,
           unsigned value = 0) {
    if constexpr (std::is_same_v<Log, ControlLog>) {
      log_->emit(code, line);
    } else {
      log_->emit(code, kind, static_cast<std::uint8_t>(value));
    }
  }

  void startByte() {
    bitCount_ = 0;
    shiftValue_ = 0;
  }

  // True once the eighth bit is in; the first bit ends up the highest.
  bool gatherBit(bool sdaHigh) {
    shiftValue_ = shiftValue_ << 1 | static_cast<unsigned>(sdaHigh);
    return ++bitCount_ == 8;
  }

  void addressByte() {
    const bool read = (shiftValue_ & 1u) != 0;
    using namespace bus::words;
    // The line of 00 as two words known when compiling: stored as
    // immediates, as a literal's bytes would be.
    static_assert(AddressLength + 1 <= 16);
    constexpr std::uint64_t Head = wordAt(AddressLineOf00, 0);
    constexpr std::uint64_t Tail = wordAt(AddressLineOf00, AddressLength - 7);
    char text[AddressLength + 1];
    std::memcpy(text, &Head, 8);
    std::memcpy(text + AddressLength - 7, &Tail, 8);
    text[AddressHex] = HexDigits[shiftValue_ >> 4];
    text[AddressHex + 1] = HexDigits[shiftValue_ & 0xfu];
    std::memcpy(text + AddressDirection, (read ? Read : Write).data(), 2);
    if (!read) {
      kind_ = TransferKind::WriteAddressed;
    } else if (kind_ == TransferKind::WriteAddressed) {
      kind_ = TransferKind::ReadAfterWrite;
    }
    put(AddressCode, {text, AddressLength}, bus::EventKind::Address,
        shiftValue_);
    state_ = DecoderState::AckBit;
    startByte();
  }

  bool dataByte() {
    const char text[] = {HexDigits[shiftValue_ >> 4],
                         HexDigits[shiftValue_ & 0xfu]};
    put(DataCode, {text, 2}, bus::EventKind::Data, shiftValue_);
    if (kind_ == TransferKind::ReadAfterWrite &&
        !image_->writeByte(static_cast<std::uint8_t>(shiftValue_))) {
      return false;
    }
    state_ = DecoderState::AckBit;
    startByte();
    return true;
  }

  Log* log_;
  RomImage* image_;
  DecoderState state_ = DecoderState::Idle;
  TransferKind kind_ = TransferKind::NoTransfer;
  unsigned bitCount_ = 0;
  unsigned shiftValue_ = 0;
  std::size_t stopIndex_ = 0;
};

// The walk's machine, writing the control log.
using Machine = MachineOf<ControlLog>;

}  // namespace
}  // namespace i2cdec
