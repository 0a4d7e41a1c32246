#pragma once

// One reading of a capture into two consumers (the word file and the
// control file's lines, the words and the timing).

#include <cstdint>

#include "capture/run_consumer.h"

namespace i2cdec::capture {

// Hands every run to both consumers; the word writer's bulk entry is not
// offered, so that both see each run.
class Tee final : public RunConsumer {
 public:
  Tee(RunConsumer& first, RunConsumer& second)
      : first_(first), second_(second) {}
  void timeBase(const TimeBase& base) override {
    first_.timeBase(base);
    second_.timeBase(base);
  }
  void run(Word levels, std::uint64_t count) override {
    first_.run(levels, count);
    second_.run(levels, count);
  }
  void finish() override {
    first_.finish();
    second_.finish();
  }
  std::uint64_t samples() const override { return first_.samples(); }

 private:
  RunConsumer& first_;
  RunConsumer& second_;
};

}  // namespace i2cdec::capture
