#pragma once

// A transaction's name from its shape: the writes before a repeated START,
// the reads after it, their byte counts, a block's count byte and where the
// PEC is.  What fits no SMBus protocol is "I2C" with all its bytes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "smbus/transaction.h"

namespace i2cdec::smbus {

enum class Protocol : std::uint8_t {
  QuickCommand,
  SendByte,
  ReceiveByte,
  WriteByte,
  WriteWord,
  ReadByte,
  ReadWord,
  Write32,
  Read32,
  Write64,
  Read64,
  ProcessCall,
  BlockWrite,
  BlockRead,
  BlockProcessCall,  // Block Write-Block Read Process Call
  HostNotify,
  I2c,
};
// As the SMBus specification names it: "Write Word", "I2C".
std::string_view protocolName(Protocol protocol);

// A set of protocols, one bit each.
using ProtocolSet = std::uint32_t;
constexpr ProtocolSet bit(Protocol protocol) {
  return ProtocolSet{1} << static_cast<int>(protocol);
}
// Not a protocol: the command is a prefix, a second command byte follows it,
// and the pair takes the extended forms of Read and Write Byte and Word.
constexpr ProtocolSet ExtendedCommand = ProtocolSet{1} << 31;

enum class PecMode : std::uint8_t { Auto, On, Off };
enum class PecState : std::uint8_t { None, Ok, Wrong };

// A transaction with its name, command and payload.
struct Named {
  std::uint64_t line = 0, sample = 0;
  int address = 0;  // 7-bit, of its first addressing
  Protocol protocol = Protocol::I2c;
  std::optional<std::uint8_t> command;
  // The second command byte after an extended command's prefix.
  std::optional<std::uint8_t> commandExt;
  // The payload in bus order, no command, count or PEC; its read bytes
  // begin at readFrom (a Process Call's written word, then its read word).
  std::vector<std::uint8_t> data;
  std::size_t readFrom = 0;
  PecState pec = PecState::None;
  std::uint8_t pecExpected = 0;  // where the PEC is wrong
  bool pecByMatch = false;       // the PEC's match decided that it is one
  bool group = false;            // one device's part of a Group Command
  std::uint32_t checks = 0;
};

// The protocols a device's command is meant for, 0 where nothing is known
// (plain SMBus): with --protocol pmbus or sbs, the command's length decides
// between shapes that the bytes alone leave open.  With ExtendedCommand in
// the set, the command's own shapes are those of the extended forms.
using CommandRule =
    std::function<ProtocolSet(int address, std::uint8_t command)>;

// Names segments [first, first + count) of `raw` into `out`.
void classify(const RawTransaction& raw, std::size_t first, std::size_t count,
              PecMode mode, const CommandRule& rule, Named& out);

// True where all segments are writes with bytes, two or more of them: a
// PMBus Group Command, whose segments are each a device's transaction.
bool isGroupCommand(const RawTransaction& raw);

}  // namespace i2cdec::smbus
