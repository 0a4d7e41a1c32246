#pragma once

// The lines of a control file as events, one per line that i2cdec writes:
// "START", "STOP", "SlaveADR HH RD|WR", "ACK", "NACK", "HH"; empty lines
// are skipped.  LF and CR LF line ends both read.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace i2cdec::eeprom {

enum class EventKind : std::uint8_t { Start, Stop, Address, Ack, Nack, Data };

struct Event {
  EventKind kind;
  std::uint8_t value;  // the address byte (R/W bit included) or data byte
  std::uint64_t line;  // in the control file, from 1
};

// A line that i2cdec does not write.
class ControlError : public std::runtime_error {
 public:
  ControlError(std::uint64_t line, const std::string& what)
      : std::runtime_error(what), line_(line) {}
  std::uint64_t line() const { return line_; }

 private:
  std::uint64_t line_;
};

namespace detail {

inline int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // i2cdec writes upper case only
}

// Two upper-case hex digits at `p`; -1 when they are not.
inline int hexByte(const char* p) {
  const int high = hexDigit(p[0]), low = hexDigit(p[1]);
  return high < 0 || low < 0 ? -1 : high << 4 | low;
}

[[noreturn]] void badLine(std::uint64_t line, std::string_view text);

}  // namespace detail

// Calls `onEvent(const Event&)` for each event of `text` in order; throws
// ControlError at the first line that is not one i2cdec writes.
// `firstLine` numbers the first line of `text` (a block of a longer file).
template <typename OnEvent>
void forEachEvent(std::string_view text, OnEvent&& onEvent,
                  std::uint64_t firstLine = 1) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::uint64_t line = firstLine - 1;
  while (p < end) {
    ++line;
    const char* stop = static_cast<const char*>(
        std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* next = stop == nullptr ? end : stop + 1;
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
        if (l != "ACK") detail::badLine(line, l);
        event.kind = EventKind::Ack;
        break;
      case 4:
        if (l == "NACK") {
          event.kind = EventKind::Nack;
        } else if (l == "STOP") {
          event.kind = EventKind::Stop;
        } else {
          detail::badLine(line, l);
        }
        break;
      case 5:
        if (l != "START") detail::badLine(line, l);
        event.kind = EventKind::Start;
        break;
      case 14: {
        // "SlaveADR A1 RD": the direction word must match the R/W bit.
        const int value = detail::hexByte(p + 9);
        if (value < 0 || l.substr(0, 9) != "SlaveADR " || p[11] != ' ' ||
            l.substr(12) != (value & 1 ? "RD" : "WR"))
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
}

// A control file read as many times as the tool needs to: a regular file
// block by block each time, so that memory does not grow with it; anything
// else (a pipe) once, into memory.  A UTF-8 byte order mark at its start
// (editors on Windows write one) is read past.
class ControlSource {
 public:
  // Throws std::runtime_error when it can't be opened or read.
  explicit ControlSource(std::string path);
  ~ControlSource() {
    if (file_ != nullptr) std::fclose(file_);
  }
  ControlSource(const ControlSource&) = delete;
  ControlSource& operator=(const ControlSource&) = delete;

  // Calls `onEvent` for every event, in order; throws ControlError at a
  // line that i2cdec does not write.
  template <typename OnEvent>
  void each(OnEvent&& onEvent) const {
    eachBlock([&](std::string_view lines, std::uint64_t firstLine) {
      forEachEvent(lines, onEvent, firstLine);
    });
  }

  // The number of the file's last line.
  std::uint64_t lastLine() const { return lastLine_; }

 private:
  // Hands whole lines, a block at a time, with the number of the first.
  template <typename OnBlock>
  void eachBlock(OnBlock&& onBlock) const;
  void openBlocks() const;
  bool nextBlock(std::string& block) const;

  std::string path_;
  bool inMemory_ = false;
  std::string text_;  // the whole input, when it is not a regular file
  std::uint64_t lastLine_ = 0;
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
  std::uint64_t line = 1;
  bool first = true;
  while (nextBlock(block)) {
    if (first && block.substr(0, 3) == bom) block.erase(0, 3);
    first = false;
    carry += block;
    const auto last = carry.rfind('\n');
    if (last == std::string::npos) {
      // No line i2cdec writes is this long: said at once, not gathered.
      if (carry.size() > 4096) onBlock(carry, line);
      continue;
    }
    const std::string_view lines(carry.data(), last + 1);
    onBlock(lines, line);
    for (char c : lines) line += c == '\n';
    carry.erase(0, last + 1);
  }
  if (!carry.empty()) onBlock(carry, line);
}

}  // namespace i2cdec::eeprom
