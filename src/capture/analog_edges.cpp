// An edge's crossings of the thresholds, fitted over its samples: noise
// makes a line cross a threshold several times, and the outermost
// crossings lie inside the edge by about twice the noise over the slope,
// at any sample rate.  A straight line through the samples about each
// crossing (as wide as six times the noise over the slope) places it
// where the edge itself passes the threshold.
#include <algorithm>
#include <cmath>

#include "capture/analog.h"

namespace i2cdec::capture {

namespace {

struct Fitted {
  double at;     // the crossing, in samples
  double slope;  // volts a sample there
};

// Where the samples about `guess` cross `threshold`, for a line with
// `noise` (rms volts) whose edge rises (slope > 0) or falls at about
// `slope`.  `ring` holds sample s at s & mask, from `first` to `last`.
Fitted fitCrossing(const std::vector<float>& ring, std::uint64_t first,
                   std::uint64_t last, double guess, double threshold,
                   double noise, double slope) {
  const std::uint64_t mask = ring.size() - 1;
  const double widest = static_cast<double>(ring.size() / 8);
  Fitted fitted{guess, slope};
  for (int pass = 0; pass < 3; ++pass) {
    const double half = std::min(widest, 6 * noise / std::abs(fitted.slope));
    // Where noise can't move the crossing by a sample, it is where the
    // two samples about it put it.
    if (!(half >= 1)) break;
    const double from =
        std::max(static_cast<double>(first), std::floor(fitted.at - half));
    const double to =
        std::min(static_cast<double>(last), std::ceil(fitted.at + half));
    if (to < from + 2) break;
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (auto s = static_cast<std::uint64_t>(from);
         s <= static_cast<std::uint64_t>(to); ++s) {
      const double x = static_cast<double>(s) - fitted.at;
      const double y = ring[s & mask];
      n += 1;
      sx += x;
      sy += y;
      sxx += x * x;
      sxy += x * y;
    }
    const double denominator = n * sxx - sx * sx;
    if (!(denominator > 0)) break;
    const double beta = (n * sxy - sx * sy) / denominator;
    const double alpha = (sy - beta * sx) / n;
    if (!(beta * slope > 0)) break;  // no edge of that way here
    const double at =
        std::clamp(fitted.at + (threshold - alpha) / beta, from, to);
    fitted = {at, beta};
  }
  return fitted;
}

}  // namespace

void AnalogFront::edgeFound(Line& line, const AnalogEdge& edge) {
  if (line.readyAt != NonePending) settle(line);
  if (!edge.measured || line.ring.empty()) {
    observer_->edge(edge);
    return;
  }
  line.pending = edge;
  // The samples past the second crossing its fit takes: six times the
  // noise over the slope, with the slope there as little as half the
  // edge's mean.
  const double mean = static_cast<double>(line.high - line.low) /
                      std::max(0.5, edge.end - edge.start);
  const double after =
      std::min(static_cast<double>(Ring / 4), 12 * line.noise / mean + 2);
  line.readyAt = static_cast<std::uint64_t>(std::ceil(edge.end + after));
}

void AnalogFront::settle(Line& line) {
  AnalogEdge edge = line.pending;
  line.readyAt = NonePending;
  const std::uint64_t last = current_;
  const std::uint64_t first = last + 1 >= Ring ? last + 1 - Ring : 0;
  const double from = edge.rising ? line.low : line.high;
  const double to = edge.rising ? line.high : line.low;
  const double slope = (to - from) / std::max(0.5, edge.end - edge.start);
  const Fitted start =
      fitCrossing(line.ring, first, last, edge.start, from, line.noise, slope);
  const Fitted end =
      fitCrossing(line.ring, first, last, edge.end, to, line.noise, slope);
  if (end.at > start.at) {
    edge.start = start.at;
    edge.end = end.at;
  }
  // The spread of each crossing, as far as noise moves a single sample's
  // crossing (twice its rms over the slope), and how far an error in VDD
  // moves the two thresholds' crossings apart.
  const double vddShare =
      std::abs(to / std::abs(end.slope) - from / std::abs(start.slope)) /
      (line.vdd > 0 ? line.vdd : 1);
  edge.spread = 2 * std::hypot(line.noise / std::abs(start.slope),
                               line.noise / std::abs(end.slope)) +
                line.vddError * vddShare;
  observer_->edge(edge);
}

}  // namespace i2cdec::capture
