/*
 * Hands the gathered lines to both sinks, one block each.
 */
#include "output/control_log.h"

namespace i2cdec {

ControlLog::ControlLog(Sink& console, Sink& controlFile)
    : console_(console),
      controlFile_(controlFile),
      buffer_(std::make_unique<char[]>(Capacity)),
      end_(buffer_.get()),
      limit_(buffer_.get() + Capacity) {}

void ControlLog::flush() {
  if (end_ == buffer_.get()) return;
  const std::string_view lines(buffer_.get(),
                               static_cast<std::size_t>(end_ - buffer_.get()));
  console_.write(lines);
  controlFile_.write(lines);
  end_ = buffer_.get();
}

// emit() comes here only after flush(), so a text too long for the buffer still lands behind the
// lines that came before it.
void ControlLog::writeThrough(std::string_view text) {
  for (Sink* sink : {&console_, &controlFile_}) {
    sink->write(text);
    sink->write("\n");
  }
}

}  // namespace i2cdec
