#pragma once

// A capture's runs through the decoder into a session, each event with its
// control-file line and sample, and SCL held low past tTIMEOUT (25 ms)
// inside a transaction said as such.
//
// The work is split in two, on two threads where the build has them: this
// one follows the runs (the compact words' samples, where SCL went low)
// and picks out the samples that act; the other steps the decoder through
// those and runs the session.  A capture whose levels change every few
// samples costs each half about as much as finding its runs.

#include <cstdint>
#include <memory>
#include <span>

#include "capture/run_consumer.h"
#include "smbus/session.h"
#include "smbus/writers.h"

namespace i2cdec::smbus {

class CaptureEvents final : public capture::BatchedRunConsumer {
 public:
  // `timeline` takes the capture's clock once its time base is known.
  CaptureEvents(Session& session, Timeline& timeline);
  // Waits for the samples handed on so far.
  ~CaptureEvents() override;
  CaptureEvents(const CaptureEvents&) = delete;
  CaptureEvents& operator=(const CaptureEvents&) = delete;

  void timeBase(const capture::TimeBase& base) override;

  // A sample that acts, as the decoder takes it, or the open transaction's
  // timeout.
  struct Acting {
    // The sample's index among the compact words' samples, with its levels
    // and the ones before it in the top bits; all ones for a timeout.
    std::uint64_t index;
    std::uint64_t tick;  // where it lies in the capture
  };

 private:
  // What the session throws comes out of a later batch or finish().
  void runs(std::span<const Run> runs) override;
  void finishRuns() override;
  void put(const Acting& acting) {
    if (used_ == size_) handOn();
    block_[used_++] = acting;
  }
  void handOn();

  struct Taker;
  std::unique_ptr<Taker> taker_;
  Timeline& timeline_;
  Acting* block_ = nullptr;
  std::size_t used_ = 0, size_ = 0;
  std::uint64_t tick_ = 0;          // the next run's first sample
  std::uint64_t index_ = 0;         // its compact sample
  std::uint64_t timeoutTicks_ = 0;  // 0: no time, no timeout
  std::uint64_t lowSince_ = 0;      // where SCL went low
  bool low_ = false, timedOut_ = false;
  capture::Word levels_ = 0;  // of the last run
  // The samples of the last run the decoder has had: 1 or 2 (0: none yet).
  std::uint8_t compact_ = 0;
};

}  // namespace i2cdec::smbus
