#pragma once

// The control file's words: the one line i2cdec writes for each bus event,
// START and STOP with an empty line before them.  Everything that writes
// or reads a control file takes its words from here.
//
//   (empty line)  START          (empty line)  STOP
//   SlaveADR A1 RD               the address byte, R/W bit included, and
//                                its direction, RD or WR
//   ACK  NACK
//   3F                           a data byte
//
// Hex digits are upper case; a line ends in LF (CR LF reads too).

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bus/event.h"

namespace i2cdec::bus::words {

inline constexpr std::string_view Start = "START";
inline constexpr std::string_view Stop = "STOP";
inline constexpr std::string_view Ack = "ACK";
inline constexpr std::string_view Nack = "NACK";
inline constexpr std::string_view Address = "SlaveADR";
inline constexpr std::string_view Read = "RD";
inline constexpr std::string_view Write = "WR";

inline constexpr char HexDigits[] = "0123456789ABCDEF";

// The lines of START and STOP, with the empty line before each.
inline constexpr std::string_view StartLines = "\nSTART";
inline constexpr std::string_view StopLines = "\nSTOP";

// An address line: the word, its byte's two digits at AddressHex and the
// direction at AddressDirection.
inline constexpr std::size_t AddressHex = Address.size() + 1;
inline constexpr std::size_t AddressDirection = AddressHex + 3;
inline constexpr std::size_t AddressLength = AddressDirection + Read.size();
static_assert(Read.size() == Write.size());

using AddressText = std::array<char, AddressLength>;

// The eight bytes of `text` from `at` as a word in this machine's order,
// for a memcpy that stores them.
template <std::size_t N>
constexpr std::uint64_t wordAt(const char (&text)[N], std::size_t at) {
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const auto byte = std::uint64_t{static_cast<unsigned char>(text[at + i])};
    w |= byte << (std::endian::native == std::endian::little ? 8 * i
                                                             : 56 - 8 * i);
  }
  return w;
}

// The address line of `value` (its R/W bit gives the direction).
constexpr AddressText addressLine(unsigned value) {
  AddressText text{};
  for (std::size_t i = 0; i < Address.size(); ++i) text[i] = Address[i];
  text[AddressHex - 1] = ' ';
  text[AddressHex] = HexDigits[value >> 4 & 0xfu];
  text[AddressHex + 1] = HexDigits[value & 0xfu];
  text[AddressDirection - 1] = ' ';
  const std::string_view direction = (value & 1u) != 0 ? Read : Write;
  text[AddressDirection] = direction[0];
  text[AddressDirection + 1] = direction[1];
  return text;
}

// The address line of 00 as a literal, its line end a NUL: the template
// the decoder fills in.
inline constexpr char AddressLineOf00[] = "SlaveADR 00 WR";
static_assert(std::string_view(AddressLineOf00) ==
              std::string_view(addressLine(0).data(), AddressLength));

// The control-file lines an event of `kind` takes (the empty line before
// START and STOP counts).
constexpr int linesOf(EventKind kind) {
  return kind == EventKind::Start || kind == EventKind::RepeatedStart ||
                 kind == EventKind::Stop
             ? 2
             : 1;
}

// An event's line, without its line end (nor the empty line before it); a
// pair's is its data byte's.
class LineText {
 public:
  explicit constexpr LineText(const Event& event) {
    std::string_view word;
    switch (event.kind) {
      case EventKind::Start:
      case EventKind::RepeatedStart:
        word = Start;
        break;
      case EventKind::Stop:
        word = Stop;
        break;
      case EventKind::Ack:
        word = Ack;
        break;
      case EventKind::Nack:
        word = Nack;
        break;
      case EventKind::Address:
        text_ = addressLine(event.value);
        length_ = AddressLength;
        return;
      case EventKind::Data:
      case EventKind::DataAck:
      case EventKind::DataNack:
        text_[0] = HexDigits[event.value >> 4];
        text_[1] = HexDigits[event.value & 0xfu];
        length_ = 2;
        return;
    }
    for (char c : word) text_[length_++] = c;
  }
  constexpr std::string_view view() const { return {text_.data(), length_}; }
  operator std::string_view() const { return view(); }

 private:
  AddressText text_{};
  std::size_t length_ = 0;
};

}  // namespace i2cdec::bus::words
