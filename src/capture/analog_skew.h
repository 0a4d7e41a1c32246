#pragma once

// An instrument's analog input may lag its logic probes.  Where a capture
// holds the analog line's logic twin too ("SCL analog" beside "SCL"), the
// lag is measured: the median, over the line's changes, of how many
// samples the analog line's level (through its thresholds) changes after
// its twin's.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "capture/analog.h"
#include "capture/channels.h"

namespace i2cdec::capture {

// The logic channel that records the same line as analog channel
// `analog`: named as it is, or as it is without " analog" ("SCL analog",
// "SCL_analog", "SCL (analog)"); nothing where none is.
std::optional<LineChoice> logicTwin(const CaptureInfo& info, int analog);

// Takes the analog line as SCL's values and its twin as SDA's.
class SkewMeter final : public ValueConsumer {
 public:
  explicit SkewMeter(const AnalogLevels& levels)
      : low_(static_cast<float>(levels.low)),
        high_(static_cast<float>(levels.high)) {}
  void values(std::span<const float> analog,
              std::span<const float> logic) override;
  std::uint64_t samples() const override { return next_; }
  // The lag in samples; nothing where the analog line never changes
  // within 1024 samples after its twin.
  std::optional<std::int64_t> lag();

 private:
  float low_, high_;
  bool started_ = false;
  bool analogLevel_ = false, logicLevel_ = false;
  std::uint64_t next_ = 0;
  // The twin's last change not yet met by the analog line's, by way.
  std::array<std::optional<std::uint64_t>, 2> pending_{};
  std::vector<std::int64_t> lags_;
};

}  // namespace i2cdec::capture
