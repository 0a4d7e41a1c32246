#pragma once

// The bus's events as values, the one shape every tool takes them in: the
// decoder hands them over as it finds them (with the samples they span),
// the control-file parser as it reads them back (with their lines alone).

#include <cstdint>
#include <span>
#include <utility>

namespace i2cdec::bus {

// The events inside a transfer's bytes (Ack, Nack, Data and the pairs)
// come last, so that a consumer can take a run of them with one comparison.
// DataAck and DataNack are a data byte and the acknowledge on the line
// after it, as one event, where the parser is asked for pairs (the runs
// that the EEPROM tool takes): most of a capture is such pairs.  The
// control file writes a repeated START as it writes a START, so only the
// decoder tells them apart; read back, both are Start.
enum class EventKind : std::uint8_t {
  Start,
  RepeatedStart,
  Stop,
  Address,
  Ack,
  Nack,
  Data,
  DataAck,
  DataNack
};

struct Event {
  EventKind kind;
  std::uint8_t value;  // the address byte (R/W bit included) or data byte
  std::uint64_t line;  // in the control file, from 1
};

// An event as the decoder found it in a capture: from the first sample it
// took (a byte's first clock rise) to the one that ended it, both the same
// for a condition and an acknowledge.
struct SampledEvent : Event {
  std::uint64_t first;
  std::uint64_t last;
};

// Takes the decoder's events, in order.
class EventListener {
 public:
  virtual ~EventListener() = default;
  virtual void event(const SampledEvent& event) = 0;
};

// The data byte and the acknowledge a DataAck or DataNack stands for.
inline std::pair<Event, Event> unpaired(const Event& pair) {
  return {{EventKind::Data, pair.value, pair.line},
          {pair.kind == EventKind::DataAck ? EventKind::Ack : EventKind::Nack,
           0, pair.line + 1}};
}

// Events in the order of their lines, handed over a run at a time, so that
// each consumer goes through a run in a loop of its own.
using Events = std::span<const Event>;
struct Run {
  Events events;
  // Where its addressings are in `events`, for a consumer that looks for
  // those alone.
  std::span<const std::uint32_t> addressings;
};

}  // namespace i2cdec::bus
