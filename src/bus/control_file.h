#pragma once

// The lines of a control file as events, one per line that i2cdec writes
// (bus/words.h); empty lines are skipped.  LF and CR LF line ends both read.

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "bus/event.h"
#include "bus/words.h"

namespace i2cdec::bus {

// A line that i2cdec does not write.
class ControlError : public std::runtime_error {
 public:
  ControlError(std::uint64_t line, const std::string& what)
      : std::runtime_error(what), line_(line) {}
  std::uint64_t line() const { return line_; }

 private:
  std::uint64_t line_;
};

// The error as one line names it: "I2C_ctl.txt: line 7: what".
std::string placed(const ControlError& error, const std::string& file);

namespace detail {

// Each byte's value as an upper-case hex digit (i2cdec writes no other),
// -1 for none: looked up, as the digits of data bytes are random and a
// comparison's branch would be guessed wrong half the time.
inline constexpr auto HexDigits = [] {
  std::array<std::int8_t, 256> digits{};
  for (int c = 0; c < 256; ++c)
    digits[static_cast<std::size_t>(c)] =
        static_cast<std::int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                 : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                        : -1);
  return digits;
}();

// Two upper-case hex digits at `p`; -1 when they are not.
inline int hexByte(const char* p) {
  const int high = HexDigits[static_cast<unsigned char>(p[0])];
  const int low = HexDigits[static_cast<unsigned char>(p[1])];
  return (high | low) < 0 ? -1 : high << 4 | low;
}

[[noreturn]] void badLine(std::uint64_t line, std::string_view text);

// The bytes of `text` (up to 8) as a little-endian word.
constexpr std::uint64_t word(std::string_view text) {
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    w |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
  return w;
}

// A word's line, its LF included, as a little-endian word.
constexpr std::uint64_t lineWord(std::string_view text) {
  return word(text) | std::uint64_t{'\n'} << (8 * text.size());
}

static_assert(words::Address.size() == 8 && words::AddressLength == 14 &&
                  words::Start.size() == 5 && words::Stop.size() == 4 &&
                  words::Ack.size() == 3 && words::Nack.size() == 4,
              "the fast path below reads these lengths in place");

}  // namespace detail

// Whether `line` (its end left off) is one of the kinds i2cdec writes, as
// far as telling a control file from a capture by its first line goes: an
// address line is known by its word alone.
inline bool looksLikeControlLine(std::string_view line) {
  if (line == words::Start || line == words::Stop || line == words::Ack ||
      line == words::Nack)
    return true;
  if (line.size() == 2) return detail::hexByte(line.data()) >= 0;
  return line.size() > words::Address.size() &&
         line.substr(0, words::Address.size()) == words::Address &&
         line[words::Address.size()] == ' ';
}

// Calls `onEvent(const Event&)` for each event of `text` in order; throws
// ControlError at the first line that is not one i2cdec writes.
// `firstLine` numbers the first line of `text` (a block of a longer file).
// Returns the number of the last line of `text` (firstLine - 1 for none).
// With `Pairs`, a data byte with its acknowledge on the next line is one
// DataAck or DataNack where the two lines are read in place.
template <bool Pairs = false, typename OnEvent>
std::uint64_t forEachEvent(std::string_view text, OnEvent&& onEvent,
                           std::uint64_t firstLine = 1) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::uint64_t line = firstLine - 1;
  while (p < end) {
    ++line;
    // The lines nearly every file is made of, with LF, read in place from
    // eight bytes at a time; anything else, and every error, below.
    if (end - p >= 16) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t Lf = '\n';
        if ((w >> 16 & 0xff) == Lf) {  // "12\n"
          const int value = detail::hexByte(p);
          if (value >= 0) {
            const auto byte = static_cast<std::uint8_t>(value);
            if constexpr (Pairs) {
              if ((w >> 24 & 0xffffffff) == detail::lineWord(words::Ack)) {
                onEvent(Event{EventKind::DataAck, byte, line++});
                p += 7;
                continue;
              }
              if ((w >> 24) == detail::lineWord(words::Nack)) {
                onEvent(Event{EventKind::DataNack, byte, line++});
                p += 8;
                continue;
              }
            }
            onEvent(Event{EventKind::Data, byte, line});
            p += 3;
            continue;
          }
        } else if ((w & 0xffffffff) == detail::lineWord(words::Ack)) {
          onEvent(Event{EventKind::Ack, 0, line});
          p += 4;
          continue;
        } else if ((w & 0xffffffffff) == detail::lineWord(words::Nack)) {
          onEvent(Event{EventKind::Nack, 0, line});
          p += 5;
          continue;
        } else if ((w & 0xff) == Lf) {  // the empty line before START, STOP
          // and the START or STOP after it, read with it.
          if ((w >> 8 & 0xffffffffffff) == detail::lineWord(words::Start)) {
            onEvent(Event{EventKind::Start, 0, ++line});
            p += 7;
          } else if ((w >> 8 & 0xffffffffff) == detail::lineWord(words::Stop)) {
            onEvent(Event{EventKind::Stop, 0, ++line});
            p += 6;
          } else {
            p += 1;
          }
          continue;
        } else if ((w & 0xffffffffffff) == detail::lineWord(words::Start)) {
          onEvent(Event{EventKind::Start, 0, line});
          p += 6;
          continue;
        } else if ((w & 0xffffffffff) == detail::lineWord(words::Stop)) {
          onEvent(Event{EventKind::Stop, 0, line});
          p += 5;
          continue;
        } else if (w == detail::word(words::Address) && p[8] == ' ' &&
                   p[11] == ' ' && p[14] == '\n') {  // an address line
          const int value = detail::hexByte(p + 9);
          if (value >= 0 &&
              std::memcmp(p + 12,
                          (value & 1 ? words::Read : words::Write).data(),
                          2) == 0) {
            onEvent(Event{EventKind::Address, static_cast<std::uint8_t>(value),
                          line});
            p += 15;
            continue;
          }
        }
      }
    }
    // Lines are short: their end is looked for byte by byte, and only a
    // long one (no line i2cdec writes) goes to memchr.
    const char* stop = p;
    const char* const near = end - p > 16 ? p + 16 : end;
    while (stop < near && *stop != '\n') ++stop;
    if (stop == near && near != end)
      stop = static_cast<const char*>(
          std::memchr(stop, '\n', static_cast<std::size_t>(end - stop)));
    const char* next = stop == nullptr || stop == end ? end : stop + 1;
    if (stop == nullptr) stop = end;
    if (stop > p && stop[-1] == '\r') --stop;
    const std::size_t length = static_cast<std::size_t>(stop - p);
    const std::string_view l(p, length);
    Event event{EventKind::Data, 0, line};
    bool known = true;
    switch (length) {
      case 0:
        known = false;
        break;
      case 2: {
        const int value = detail::hexByte(p);
        if (value < 0) detail::badLine(line, l);
        event.value = static_cast<std::uint8_t>(value);
        break;
      }
      case 3:
        if (l != words::Ack) detail::badLine(line, l);
        event.kind = EventKind::Ack;
        break;
      case 4:
        if (l == words::Nack) {
          event.kind = EventKind::Nack;
        } else if (l == words::Stop) {
          event.kind = EventKind::Stop;
        } else {
          detail::badLine(line, l);
        }
        break;
      case 5:
        if (l != words::Start) detail::badLine(line, l);
        event.kind = EventKind::Start;
        break;
      case 14: {
        // An address line: the direction word must match the R/W bit.
        const int value = detail::hexByte(p + 9);
        if (value < 0 || l.substr(0, 8) != words::Address || p[8] != ' ' ||
            p[11] != ' ' ||
            l.substr(12) != (value & 1 ? words::Read : words::Write))
          detail::badLine(line, l);
        event.kind = EventKind::Address;
        event.value = static_cast<std::uint8_t>(value);
        break;
      }
      default:
        detail::badLine(line, l);
    }
    if (known) onEvent(event);
    p = next;
  }
  return line;
}

// A control file read as many times as the tool needs to: a regular file
// block by block each time, so that memory does not grow with it; anything
// else (a pipe, standard input as "-") once, into memory, or block by
// block for a caller that reads it once.  A UTF-8 byte order mark at its
// start (editors on Windows write one) is read past.
class ControlSource {
 public:
  // What becomes of input that is no regular file (a pipe, a FIFO, "-"
  // for standard input): read into memory at once, for callers that read
  // it more than once, or parsed block by block as it comes, once.
  enum class Streams { InMemory, ReadOnce };
  // Throws std::runtime_error when it can't be opened or read.
  explicit ControlSource(std::string path, Streams streams = Streams::InMemory);
  ~ControlSource() {
    if (file_ != nullptr && file_ != stdin) std::fclose(file_);
  }
  ControlSource(const ControlSource&) = delete;
  ControlSource& operator=(const ControlSource&) = delete;

  // Calls `onEvent` for every event, in order; throws ControlError at a
  // line that i2cdec does not write.
  template <bool Pairs = false, typename OnEvent>
  void each(OnEvent&& onEvent) const {
    eachBlock([&](std::string_view lines, std::uint64_t firstLine) {
      return forEachEvent<Pairs>(lines, onEvent, firstLine);
    });
  }

  // The same events, in order, as runs of up to RunEvents: `onRun(Run)`,
  // with DataAck and DataNack pairs.
  // Where there are threads, the file is read and parsed on one of its
  // own, a few runs ahead of `onRun`.
  static constexpr std::size_t RunEvents = 32768;
  using OnRun = std::function<void(const Run&)>;
  void eachRun(const OnRun& onRun) const;

  // The number of the file's last line; known once each() has read it.
  std::uint64_t lastLine() const { return lastLine_; }
  // Whether a second pass can read it again (not a stream read once).
  bool rereadable() const { return !stream_ || inMemory_; }

 private:
  // Hands whole lines, a block at a time, with the number of the first;
  // `onBlock` returns the number of the last.
  template <typename OnBlock>
  void eachBlock(OnBlock&& onBlock) const;
  void openBlocks() const;
  bool nextBlock(std::string& block) const;

  std::string path_;
  bool stream_ = false;               // no regular file
  bool inMemory_ = false;             // a stream read into text_
  mutable bool streamTaken_ = false;  // a stream read once: its pass began
  std::string text_;  // the whole input, when it is not a regular file
  mutable std::uint64_t lastLine_ = 0;
  mutable std::FILE* file_ = nullptr;
};

template <typename OnBlock>
void ControlSource::eachBlock(OnBlock&& onBlock) const {
  std::string_view bom = "\xEF\xBB\xBF";
  if (inMemory_) {
    std::string_view text = text_;
    if (text.substr(0, 3) == bom) text.remove_prefix(3);
    onBlock(text, 1);
    return;
  }
  openBlocks();
  std::string carry, block;
  std::uint64_t line = 1;  // of the first line in carry
  bool first = true;
  while (nextBlock(block)) {
    if (first && block.substr(0, 3) == bom) block.erase(0, 3);
    first = false;
    // Whole lines go on from the block itself; only the piece of a line
    // cut at a block's end is carried, and completed with the next
    // block's first line.
    const auto last = block.rfind('\n');
    if (last == std::string::npos) {
      carry += block;
      // No line i2cdec writes is this long: said at once, not gathered.
      if (carry.size() > 4096) onBlock(carry, line);
      continue;
    }
    std::string_view whole(block.data(), last + 1);
    if (!carry.empty()) {
      const auto firstEnd = whole.find('\n');
      carry.append(whole.substr(0, firstEnd + 1));
      line = onBlock(carry, line) + 1;
      whole.remove_prefix(firstEnd + 1);
    }
    if (!whole.empty()) line = onBlock(whole, line) + 1;
    carry.assign(block, last + 1);
  }
  lastLine_ = line - 1;
  if (!carry.empty()) lastLine_ = onBlock(carry, line);
}

}  // namespace i2cdec::bus
