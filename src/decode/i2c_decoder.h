#pragma once

// The I2C decoder: samples in, bus events out.  Its edge rules (which
// sample counts, what a START in the middle of a byte does) head
// machine.h, the state machine; acting_scan.h finds the samples that can
// act, busy_walk.h takes a byte's clock rises together.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "bus/event.h"
#include "decode/sample.h"

namespace i2cdec {

class ControlLog;
class RomImage;

// The number of a state is also the event code of the line it writes.
enum class DecoderState : std::uint8_t {
  Idle = 0,
  StartSeen = 1,
  StopSeen = 2,
  AckBit = 3,
  AddressByte = 4,
  DataByte = 5,
};

enum class TransferKind : std::uint8_t {
  NoTransfer = 0,
  WriteAddressed = 1,  // the last address byte of this transfer asked to write
  ReadAfterWrite = 2,  // a read addressing followed a write addressing
};

// Event codes handed to ControlLog::emit.
inline constexpr int StartCode = static_cast<int>(DecoderState::StartSeen);
inline constexpr int StopCode = static_cast<int>(DecoderState::StopSeen);
inline constexpr int AckCode = static_cast<int>(DecoderState::AckBit);
inline constexpr int AddressCode = static_cast<int>(DecoderState::AddressByte);
inline constexpr int DataCode = static_cast<int>(DecoderState::DataByte);

// The code that finds the samples worth looking at.  Every kernel gives the
// same events.  Bmi2 scans as Avx2 does and takes the clock rises of a byte
// in one go (pext); it is offered only where pext is fast.  Best runs the
// widest scan this processor has and, where Bmi2 is offered, switches to it
// for stretches of busy traffic and back for sparse ones.
enum class ScanKernel : std::uint8_t { Portable, Sse2, Avx2, Bmi2, Best };

class I2cDecoder {
 public:
  explicit I2cDecoder(ScanKernel kernel = ScanKernel::Best);

  // True when `kernel` is built in and this processor can run it.
  static bool supports(ScanKernel kernel);

  // Walks every sample once, reporting events to `log` and the data bytes of
  // ReadAfterWrite transfers to `image`.  Returns false when `image` could not
  // write a byte; the walk stops at that byte.
  bool walk(std::span<const SampleWord> samples, ControlLog& log,
            RomImage& image);

 private:
  ScanKernel kernel_;
};

// The same machine fed one sample at a time, for callers that place each
// event in time (the timing analyser): what it emits during step() belongs
// to that sample.  A sequence of step() calls gives the lines and bytes
// that walk() gives for the same samples.
class SampleStepper {
 public:
  SampleStepper(ControlLog& log, RomImage& image);
  ~SampleStepper();
  SampleStepper(const SampleStepper&) = delete;
  SampleStepper& operator=(const SampleStepper&) = delete;

  // The next sample; false as walk() is, when `image` could not take a byte
  // (no sample after that one may follow).
  bool step(SampleWord sample);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The same machine, one sample at a time, handing each event as a value
// instead of a line of text: the events of the control file, line for
// line (an event that repeats the previous event's code is dropped, as the
// control log drops its line), each with its line and the samples (of
// those stepped) it spans.  A START inside a transfer is a RepeatedStart.
class EventStepper {
 public:
  EventStepper(bus::EventListener& listener, RomImage& image);
  ~EventStepper();
  EventStepper(const EventStepper&) = delete;
  EventStepper& operator=(const EventStepper&) = delete;

  // The next sample; false as SampleStepper::step().  Most samples only
  // set the levels (a clock fall, a level held): they are taken here, and
  // only one that acts goes to the machine.
  bool step(SampleWord sample) {
    const std::size_t index = index_++;
    const SampleWord previous = previous_;
    previous_ = sample;
    if (index == 0 || !acts(sample, previous)) return true;
    return act(index, sample, previous);
  }
  // `count` more samples with the last one's levels (none of them acts).
  void hold(std::uint64_t count) { index_ += count; }
  // A sample that acts (acts(sample, previous)) found by the caller, at
  // its index: a caller that finds them itself steps only those, and
  // neither step() nor hold() the samples between.
  bool stepActing(std::size_t index, SampleWord sample, SampleWord previous) {
    return act(index, sample, previous);
  }

 private:
  bool act(std::size_t index, SampleWord sample, SampleWord previous);

  struct State;
  std::unique_ptr<State> state_;
  SampleWord previous_ = 0;
  std::size_t index_ = 0;  // of the next sample
};

}  // namespace i2cdec
