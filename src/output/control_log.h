#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "output/sink.h"

namespace i2cdec {

// Turns bus events into lines for the console and the control file.  Both
// receive the same bytes; an event whose code repeats the previous event's
// code is dropped.  Lines are gathered in one buffer and handed to both sinks
// in large blocks, so call flush() before anything else is written to the
// console and before the control file is closed.
class ControlLog {
 public:
  ControlLog(Sink& console, Sink& controlFile);

  // Writes `text` and a line feed unless `code` equals the previous code.
  void emit(int code, std::string_view text) {
    const bool repeated = code == lastCode_;
    lastCode_ = code;
    if (repeated) return;
    // Through a local pointer: the byte stores could otherwise alias end_
    // and force it to be read again.
    char* end = end_;
    if (static_cast<std::size_t>(limit_ - end) <= text.size()) {
      flush();
      if (Capacity <= text.size()) return writeThrough(text);
      end = end_;
    }
    std::memcpy(end, text.data(), text.size());
    end[text.size()] = '\n';
    end_ = end + text.size() + 1;
  }

  // Appends the first `length` bytes of `text`, whole lines of which the
  // last has `code`; all eight bytes of `text` are read and may be copied.
  // No check for a repeated code: the caller knows the first line's code
  // differs from the one before it.
  void appendLines(const char (&text)[8], std::size_t length, int code) {
    lastCode_ = code;
    char* end = end_;
    if (limit_ - end < 8) {
      flush();
      end = end_;
    }
    std::memcpy(end, text, 8);
    end_ = end + length;
  }

  // Hands every buffered line to the console, then to the control file.
  // Write errors are not reported here: the run checks the control file's
  // stream, and the console's errors are not looked at.
  void flush();

 private:
  static constexpr std::size_t Capacity = 64 * 1024;

  void writeThrough(std::string_view text);

  Sink& console_;
  Sink& controlFile_;
  std::unique_ptr<char[]> buffer_;
  char* end_;         // where the next line goes
  char* limit_;       // the end of the buffer
  int lastCode_ = 0;  // no event has code 0, so the first one is written
};

}  // namespace i2cdec
