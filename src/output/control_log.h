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
    if (Capacity - used_ <= text.size()) {
      flush();
      if (Capacity <= text.size()) return writeThrough(text);
    }
    std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
    buffer_[used_++] = '\n';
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
  std::size_t used_ = 0;
  int lastCode_ = 0;  // no event has code 0, so the first one is written
};

}  // namespace i2cdec
