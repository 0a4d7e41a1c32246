/*
 * Finds an analog channel's logic twin by name, then measures how late the analog line follows it.
 * Each pair of samples updates the twin's level first and the analog one second, so a change of
 * both in one sample is a lag of 0. A twin's change waits in pending_, one slot for each
 * direction, until the analog line goes the same way.
 */
#include "capture/analog_skew.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace i2cdec::capture {

namespace {

std::string lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Changes further apart than this are not the same change.
constexpr std::uint64_t MaxLag = 1024;

}  // namespace

std::optional<LineChoice> logicTwin(const CaptureInfo& info, int analog) {
  std::string name =
      lower(info.channels[static_cast<std::size_t>(analog)].name);
  for (const char* suffix : {" (analog)", " analog", "_analog", "-analog"}) {
    const std::string s(suffix);
    if (name.size() > s.size() &&
        name.compare(name.size() - s.size(), s.size(), s) == 0) {
      name.resize(name.size() - s.size());
      break;
    }
  }
  for (std::size_t c = 0; c < info.channels.size(); ++c)
    if (!info.channels[c].analog && lower(info.channels[c].name) == name)
      return LineChoice{static_cast<int>(c), 0};
  return std::nullopt;
}

void SkewMeter::values(std::span<const float> analog,
                       std::span<const float> logic) {
  const std::size_t n = std::min(analog.size(), logic.size());
  for (std::size_t k = 0; k < n; ++k, ++next_) {
    const bool twin = logic[k] > 0.5f;
    bool level = analogLevel_;
    if (!started_) {
      started_ = true;
      logicLevel_ = twin;
      analogLevel_ = analog[k] >= (low_ + high_) / 2;
      continue;
    }
    // Between the thresholds the level holds: with 0.99 and 2.31 V, a high line stays high at 1.5
    // V.
    if (level ? analog[k] < low_ : analog[k] >= high_) level = !level;
    if (twin != logicLevel_) {
      logicLevel_ = twin;
      pending_[twin ? 1 : 0] = next_;
    }
    if (level != analogLevel_) {
      analogLevel_ = level;
      auto& from = pending_[level ? 1 : 0];
      if (from && next_ - *from <= MaxLag)
        lags_.push_back(static_cast<std::int64_t>(next_ - *from));
      // Emptied even when the lag was too long, so no later crossing is paired with the same
      // change.
      from.reset();
    }
  }
}

std::optional<std::int64_t> SkewMeter::lag() {
  if (lags_.empty()) return std::nullopt;
  // Of an even number of lags this is the upper middle one, not a mean of two.
  auto middle = lags_.begin() + static_cast<std::ptrdiff_t>(lags_.size() / 2);
  std::nth_element(lags_.begin(), middle, lags_.end());
  return *middle;
}

}  // namespace i2cdec::capture
