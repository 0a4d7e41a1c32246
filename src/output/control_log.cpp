#include "output/control_log.h"

namespace i2cdec {

ControlLog::ControlLog(Sink& console, Sink& controlFile)
    : console_(console),
      controlFile_(controlFile),
      buffer_(std::make_unique<char[]>(Capacity)) {}

void ControlLog::flush() {
  if (used_ == 0) return;
  const std::string_view lines(buffer_.get(), used_);
  console_.write(lines);
  controlFile_.write(lines);
  used_ = 0;
}

void ControlLog::writeThrough(std::string_view text) {
  for (Sink* sink : {&console_, &controlFile_}) {
    sink->write(text);
    sink->write("\n");
  }
}

}  // namespace i2cdec
