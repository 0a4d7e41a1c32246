#pragma once

// The decoder's events as values, for tools that place each one in time:
// the event's code, the sample it came in and its control-file line.  Text
// is made from them at the edge (the control log writes the same lines).

#include <cstdint>
#include <string_view>

namespace i2cdec {

struct BusEvent {
  std::uint64_t sample;   // of the samples stepped, the one it came in
  int code;               // StartCode ... DataCode (i2c_decoder.h)
  std::string_view text;  // its line: "START", "ACK", "SlaveADR A0 WR", "12"
  int lines;  // control-file lines it takes: START and STOP have an empty
              // line before them
};

// Takes the events of an EventStepper, in order.
class BusEventListener {
 public:
  virtual ~BusEventListener() = default;
  virtual void event(const BusEvent& event) = 0;
};

}  // namespace i2cdec
